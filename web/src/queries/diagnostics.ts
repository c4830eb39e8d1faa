// The page's side of the program's activity log: lines forwarded into it with secrets removed
// and the length bounded before they leave the page, the log file shown in the file manager, and
// a diagnostics block (version, platform, log path, the log's tail) for the clipboard. The native
// side cleans every forwarded line again on its own, from the same prefix list.
import tokenPrefixes from "../../../config/log-token-prefixes.json";
import { appVersion, isDesktopApp, rawInvoke } from "../native/ipc";

export const LOG_MESSAGE_LIMIT = 2_000;
export const LOG_TAIL_BYTES = 65_536;
export const EMPTY_LOG_LINE = "(the log is empty — nothing recorded yet this run)";

export type LogLevel = "info" | "warn" | "error";

/** Credential formats by their start; shared with the native log's own cleaning. */
export const TOKEN_PREFIXES: readonly string[] = tokenPrefixes;

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

const KEYED = /\b(api[-_]?key|token|secret|password|authorization)\s*[=:]\s*(?:bearer\s+)?\S+/gi;
const BEARER = /\bbearer\s+\S+/gi;
const TOKENS = new RegExp(`\\b(?:${TOKEN_PREFIXES.map(escape).join("|")})[A-Za-z0-9._-]{17,}`, "g");

export function redactLogText(text: string): string {
  return text
    .replace(KEYED, (_m, key: string) => `${key}=[redacted]`)
    .replace(BEARER, "Bearer [redacted]")
    .replace(TOKENS, "[redacted]");
}

export function shortenLogText(text: string): string {
  const one = text.replace(/\s+/g, " ").trim();
  return one.length > LOG_MESSAGE_LIMIT ? `${one.slice(0, LOG_MESSAGE_LIMIT)} …[truncated]` : one;
}

/** Writes one line into the program's log; never fails and never waits. */
export function logFromWebview(level: LogLevel, scope: string, message: string): void {
  if (!isDesktopApp()) return;
  const cleaned = shortenLogText(redactLogText(message));
  rawInvoke("log_from_webview", { level, scope, message: cleaned }).catch(() => undefined);
}

export function diagnosticsBlock(version: string, os: string, logPath: string, tail: string, now: Date = new Date()): string {
  const cleaned = redactLogText(tail).trim();
  return [
    `Corvu OS diagnostics — v${version} (${os || "unknown"})`,
    `Captured ${now.toISOString()}`,
    `Full log: ${logPath}`,
    "",
    cleaned === "" ? EMPTY_LOG_LINE : cleaned,
    "",
  ].join("\n");
}

export async function copyDiagnostics(): Promise<void> {
  const [version, logPath, tail] = await Promise.all([
    appVersion(),
    rawInvoke<unknown>("diagnostics_log_path"),
    rawInvoke<unknown>("read_log_tail", { maxBytes: LOG_TAIL_BYTES }),
  ]);
  const os = typeof navigator !== "undefined" ? navigator.platform : "";
  const block = diagnosticsBlock(String(version), os, String(logPath ?? ""), typeof tail === "string" ? tail : "");
  await navigator.clipboard.writeText(block);
}

export async function revealLogFile(): Promise<void> {
  await rawInvoke("reveal_log_file");
}
