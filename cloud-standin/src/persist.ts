// The stand-in's state file: accounts, sessions and every user's records, so that a run of the
// program finds the user still signed in and their data where they left it. Written whole to a
// temporary file beside it, flushed and renamed over it, so a crash leaves the old or the new
// state and never half of one.
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeSync } from "node:fs";
import { dirname } from "node:path";
import type { AuthSnapshot } from "./auth.js";
import type { TenantData } from "./families/store.js";

export const STATE_VERSION = 1;

export interface StandinState {
  version: number;
  auth: AuthSnapshot;
  tenants: Record<string, TenantData>;
}

/** Writes `text` to `path` so that readers see the old content or the new, never a mix. */
export function writeFileAtomic(path: string, text: string, mode = 0o600): void {
  mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  const tmp = `${path}.${process.pid}.tmp`;
  const fd = openSync(tmp, "w", mode);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  try {
    renameSync(tmp, path);
  } catch (e) {
    rmSync(tmp, { force: true });
    throw e;
  }
  // The rename itself is durable once the folder is flushed.
  const dir = openSync(dirname(path), "r");
  try {
    fsyncSync(dir);
  } finally {
    closeSync(dir);
  }
}

/** The state kept at `path`; null when there is none. An unreadable file is an error, never silently dropped. */
export function readState(path: string): StandinState | null {
  let text: string;
  try {
    text = readFileSync(path, "utf8");
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw e;
  }
  const parsed = JSON.parse(text) as Partial<StandinState> | null;
  if (!parsed || typeof parsed !== "object" || parsed.version !== STATE_VERSION || !parsed.auth || !parsed.tenants)
    throw new Error(`${path} is not a state file of this stand-in (start with --fresh to begin again).`);
  return parsed as StandinState;
}

export function writeState(path: string, state: StandinState): void {
  writeFileAtomic(path, JSON.stringify(state));
}
