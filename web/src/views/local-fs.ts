// The page's file helpers over the native file commands (granted folders only, checked natively).
import { isDesktopApp, rawInvoke } from "../native/ipc";

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

async function fileCommand<T>(cmd: string, path: string): Promise<T> {
  if (!isDesktopApp()) throw new Error(`Filesystem access requires the desktop app (${cmd}).`);
  return rawInvoke<T>(cmd, { path });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return fileCommand<DirEntry[]>("local_read_dir", path);
}

export function readTextFile(path: string): Promise<string> {
  return fileCommand<string>("local_read_text_file", path);
}

/** The file's bytes, decoded from the Base64 the native side answers. */
export async function readFile(path: string): Promise<Uint8Array> {
  const b64 = await fileCommand<string>("local_read_file_base64", path);
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}
