// When to ask the shell's updater for a newer release: once at launch, every four hours, and when
// the user comes back to the window after more than an hour. Each newer version is announced once
// per watch; a launch that finds nothing newer shows the running version's notes, once.
import { logFromWebview } from "../../queries/diagnostics";
import {
  appVersion,
  checkForUpdate,
  closeUpdate,
  downloadAndInstallUpdate,
  getHostPlatform,
  isDesktopApp,
  RELEASE_MANIFEST_URL,
  restartApp,
  type UpdateHandle,
} from "../../queries/updater";

export const RECHECK_INTERVAL_MS = 14_400_000;
export const RETURN_THRESHOLD_MS = 3_600_000;
export const WHATSNEW_SEEN_KEY = "corvu:whatsnew-seen";

export type CheckKind = "launch" | "recheck";

export interface UpdateNoticeRecord {
  kind: "available" | "whatsnew";
  version: string;
  notes: string;
  date: string;
  install: () => Promise<void>;
}

interface WatchHandle {
  version: string;
}

export interface UpdateWatchSpec<H extends WatchHandle> {
  check: (kind: CheckKind) => Promise<H | null>;
  onFound: (handle: H, kind: CheckKind) => void;
  onLaunchCurrent: () => Promise<void> | void;
  onDuplicate: (handle: H) => void;
  onError: (error: unknown, kind: CheckKind) => void;
  onVisible: (callback: () => void) => () => void;
  runLaunchCheck?: boolean;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (id: unknown) => void;
}

/** The scheduler: yields the stop function. */
export function createUpdateWatch<H extends WatchHandle>(spec: UpdateWatchSpec<H>): () => void {
  const now = spec.now ?? Date.now;
  const every = spec.setInterval ?? ((fn, ms) => setInterval(fn, ms));
  const clear = spec.clearInterval ?? ((id) => clearInterval(id as ReturnType<typeof setInterval>));
  const announced = new Set<string>();
  let inFlight = false;
  let stopped = false;
  let lastStart: number | null = null;

  const run = async (kind: CheckKind) => {
    if (stopped || inFlight) return;
    inFlight = true;
    lastStart = now();
    try {
      const handle = await spec.check(kind);
      if (stopped) return;
      if (handle) {
        if (announced.has(handle.version)) spec.onDuplicate(handle);
        else {
          announced.add(handle.version);
          spec.onFound(handle, kind);
        }
      } else if (kind === "launch") {
        await spec.onLaunchCurrent();
      }
    } catch (e) {
      spec.onError(e, kind);
    } finally {
      inFlight = false;
    }
  };

  if (spec.runLaunchCheck !== false) void run("launch");
  const timer = every(() => void run("recheck"), RECHECK_INTERVAL_MS);
  const endVisible = spec.onVisible(() => {
    if (lastStart === null || now() - lastStart > RETURN_THRESHOLD_MS) void run("recheck");
  });
  return () => {
    stopped = true;
    clear(timer);
    endVisible();
  };
}

export async function updateCheckHeaders(kind: CheckKind): Promise<Record<string, string>> {
  const [version, host] = await Promise.all([appVersion(), getHostPlatform()]);
  return { "X-Corvu-App-Version": String(version), "X-Corvu-App-Platform": host.os, "X-Corvu-Update-Check": kind };
}

function readSeen(): string | null {
  try {
    return localStorage.getItem(WHATSNEW_SEEN_KEY);
  } catch {
    return null;
  }
}

function writeSeen(version: string): void {
  try {
    localStorage.setItem(WHATSNEW_SEEN_KEY, version);
  } catch {
    /* the notes may show once more */
  }
}

const nothing = async () => undefined;

/** Shows the running version's notes once, when the manifest describes that version. */
export async function checkWhatsNew(handler: (notice: UpdateNoticeRecord) => void): Promise<void> {
  try {
    const version = String(await appVersion());
    if (readSeen() === version) return;
    const reply = await fetch(RELEASE_MANIFEST_URL, { cache: "no-store" });
    if (!reply.ok) return;
    const manifest = (await reply.json()) as Record<string, unknown> | null;
    if (!manifest || manifest.version !== version) return;
    writeSeen(version);
    const notes = typeof manifest.notes === "string" ? manifest.notes.trim() : "";
    if (!notes) return;
    handler({ kind: "whatsnew", version, notes, date: typeof manifest.pub_date === "string" ? manifest.pub_date : "", install: nothing });
  } catch (e) {
    console.warn("[updater] what's-new check failed:", e);
  }
}

let startedBefore = false;

export function resetUpdateWatchForTests(): void {
  startedBefore = false;
}

export function startUpdateWatch(handlers: {
  onLaunch: (notice: UpdateNoticeRecord) => void;
  onBackground: (notice: UpdateNoticeRecord) => void;
}): () => void {
  if (!isDesktopApp()) return () => undefined;
  const first = !startedBefore;
  startedBefore = true;
  return createUpdateWatch<UpdateHandle>({
    runLaunchCheck: first,
    check: async (kind) => checkForUpdate(await updateCheckHeaders(kind)),
    onFound: (handle, kind) => {
      writeSeen(handle.version);
      logFromWebview("info", "updater", `update ${handle.version} available (${kind} check)`);
      const install = async () => {
        try {
          await downloadAndInstallUpdate(handle.rid);
        } catch (e) {
          logFromWebview("error", "updater", `download/install of ${handle.version} failed: ${e instanceof Error ? e.message : String(e)}`);
          throw e;
        }
        logFromWebview("info", "updater", `update ${handle.version} installed — relaunching`);
        await restartApp();
      };
      const notice: UpdateNoticeRecord = {
        kind: "available",
        version: handle.version,
        notes: handle.body ?? "",
        date: handle.date ?? "",
        install,
      };
      (kind === "launch" ? handlers.onLaunch : handlers.onBackground)(notice);
    },
    onLaunchCurrent: () => checkWhatsNew(handlers.onLaunch),
    onDuplicate: (handle) => void closeUpdate(handle).catch(() => undefined),
    onError: (error) => {
      console.warn("[updater] Update check failed:", error);
      logFromWebview("warn", "updater", `update check failed: ${error instanceof Error ? error.message : String(error)}`);
    },
    onVisible: (callback) => {
      const listener = () => {
        if (document.visibilityState === "visible") callback();
      };
      document.addEventListener("visibilitychange", listener);
      return () => document.removeEventListener("visibilitychange", listener);
    },
  });
}
