// Why an attachment did not upload, in words for the chip and in one line for the program's log.
import { ApiError, writeProgramLog } from "../../queries/chat";

/** Reading a picked file from disk failed; keeps the original error. */
export class FileReadError extends Error {
  readonly original: unknown;
  constructor(original: unknown) {
    super(original instanceof Error ? original.message : String(original));
    this.name = "FileReadError";
    this.original = original;
  }
}

/** The user did not allow the folder of a picked file; the refusal is shown as it is. */
export class FolderRefusedError extends FileReadError {
  constructor(original: unknown) {
    super(original);
    this.name = "FolderRefusedError";
  }
}

export type UploadFailureClass = "file-read" | "server" | "transport" | "prepare";

const TRANSPORT = /failed to fetch|load failed|network request failed|networkerror/i;

export function failureClass(e: unknown): UploadFailureClass {
  if (e instanceof FileReadError) return "file-read";
  if (e instanceof ApiError) return "server";
  if (e instanceof TypeError && TRANSPORT.test(e.message)) return "transport";
  return "prepare";
}

/** An error's text: collapsed to one line, at most 120 characters, "no further detail" when empty. */
export function errorDetail(e: unknown): string {
  const inner = e instanceof FileReadError ? e.original : e;
  const raw =
    inner instanceof Error ? inner.message : typeof inner === "string" ? inner : inner === null || inner === undefined ? "" : String(inner);
  const t = raw.replace(/\s+/g, " ").trim();
  if (!t) return "no further detail";
  return t.length > 120 ? `${t.slice(0, 120)}…` : t;
}

export function uploadFailureText(e: unknown): string {
  if (e instanceof FolderRefusedError) return errorDetail(e);
  if (e instanceof FileReadError)
    return `Couldn't read the file from disk — ${errorDetail(e)}. Try moving it to your home folder and attaching again.`;
  if (e instanceof ApiError) {
    if (e.status === 401) return "Session expired — sign in again";
    if (e.status === 413) return "File too large (50MB max)";
    if (e.detail) return e.detail;
    return `Upload failed (${e.status})`;
  }
  if (failureClass(e) === "transport") return "Couldn't reach Corvu's server — check your connection";
  return `Couldn't prepare the file — ${errorDetail(e)}`;
}

export type UploadPathKind = "dialog" | "browser-input" | "drag-drop";

function errorName(e: unknown): string {
  if (e === null) return "null";
  if (e instanceof Error) return e.name;
  return typeof e;
}

export function uploadFailureLine(kind: UploadPathKind, name: string, size: number | null, e: unknown): string {
  return [
    "upload failed",
    `path=${kind}`,
    `class=${failureClass(e)}`,
    `file=${JSON.stringify(name)}`,
    `bytes=${size === null ? "unknown" : size}`,
    `error=${errorName(e)}: ${errorDetail(e)}`,
  ].join(" ");
}

export function logUploadFailure(kind: UploadPathKind, name: string, size: number | null, e: unknown): void {
  writeProgramLog("error", "upload", uploadFailureLine(kind, name, size, e));
}
