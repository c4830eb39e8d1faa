// The page's file helpers over the native file commands (granted folders only, checked natively).
import { list, text, type Shape, type ShapeOf } from "../validation/shape";
import { isDesktopApp, rawInvoke } from "./ipc";
import { dirEntry, nativeRecord } from "./records";

export type DirEntry = ShapeOf<typeof dirEntry>;

async function fileCommand<T>(cmd: string, path: string, shape: Shape<T>): Promise<T> {
  if (!isDesktopApp()) throw new Error(`Filesystem access requires the desktop app (${cmd}).`);
  return nativeRecord(cmd, shape, await rawInvoke<unknown>(cmd, { path }));
}

export function readDir(path: string): Promise<DirEntry[]> {
  return fileCommand("local_read_dir", path, list(dirEntry));
}

export function readTextFile(path: string): Promise<string> {
  return fileCommand("local_read_text_file", path, text);
}

/** The file's bytes, decoded from the Base64 the native side answers. */
export async function readFile(path: string): Promise<Uint8Array> {
  const b64 = await fileCommand("local_read_file_base64", path, text);
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}
