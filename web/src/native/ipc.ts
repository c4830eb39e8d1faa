// The page's one door to the desktop shell. The shell injects `window.__CORVU_IPC__` before any
// page script runs (docs/native-bridge.md); everything native goes through the functions here.
// In a plain browser the object is absent and callers use `isDesktopApp()` to pick a fallback.

export interface IpcEvent {
  event: string;
  payload: unknown;
}

/** The object the desktop shell injects; see docs/native-bridge.md. */
export interface CorvuIpc {
  readonly windowLabel: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: IpcEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __CORVU_IPC__?: CorvuIpc;
  }
}

function bridge(): CorvuIpc | undefined {
  if (typeof window === "undefined") return undefined;
  const ipc = window.__CORVU_IPC__;
  return ipc && typeof ipc.invoke === "function" && typeof ipc.listen === "function" ? ipc : undefined;
}

// Computed once: the shell injects its object before the page starts, never later.
let desktop: boolean | null = null;

/** True when the page runs inside the desktop program. */
export function isDesktopApp(): boolean {
  if (desktop === null) desktop = bridge() !== undefined;
  return desktop;
}

/** Tests swap the injected object; this forgets the cached answer. */
export function resetDesktopProbeForTests(): void {
  desktop = null;
}

export function desktopRequiredMessage(cmd: string): string {
  return `${cmd} requires the Corvu OS desktop app.`;
}

/** Failure values from the shell are sentences; anything else is turned into one. */
function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === "string") return new Error(value);
  try {
    return new Error(JSON.stringify(value));
  } catch {
    return new Error(String(value));
  }
}

/**
 * Calls a shell command without the desktop test of the wrapper layer. Rejects with an Error whose
 * message is the native sentence unchanged; outside the desktop app it rejects with the
 * "requires the desktop app" sentence.
 */
export async function rawInvoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const ipc = bridge();
  if (!ipc) throw new Error(desktopRequiredMessage(cmd));
  try {
    return (await ipc.invoke(cmd, args ?? {})) as T;
  } catch (e) {
    throw asError(e);
  }
}

const noop = (): void => {};

/** Subscribes to a native event; the handler gets the payload. Never fails: a do-nothing
 *  unsubscribe function is yielded when no subscription can be made. */
export async function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const ipc = bridge();
  if (!ipc) return noop;
  try {
    const off = await ipc.listen(event, (e) => handler(e.payload as T));
    let done = false;
    return () => {
      if (done) return;
      done = true;
      try {
        off();
      } catch {
        /* the shell already forgot the handler */
      }
    };
  } catch (e) {
    console.warn("[native] event interface not available:", e);
    return noop;
  }
}

/** The label of the window holding this page ("main", "detached-…", "oauth-…"); "main" in a browser. */
export function currentWindowLabel(): string {
  return bridge()?.windowLabel ?? "main";
}

// ---- built-in shell commands (wire names `plugin:<plugin>|<command>`) ----

/** Sends an event to every web view. */
export function emitEvent(event: string, payload?: unknown): Promise<void> {
  return rawInvoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

/** Sends an event to the web view of the window with that label. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return rawInvoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

export type WindowQuery =
  | "is_fullscreen"
  | "is_maximized"
  | "is_minimized"
  | "is_visible"
  | "is_focused"
  | "title"
  | "inner_size"
  | "outer_size"
  | "outer_position"
  | "scale_factor";

export type WindowChange =
  | "show"
  | "close"
  | "set_focus"
  | "set_fullscreen"
  | "maximize"
  | "unmaximize"
  | "internal_toggle_maximize"
  | "set_title"
  | "set_size"
  | "center"
  | "minimize"
  | "unminimize"
  | "destroy";

/** Asks a window a question; `label` defaults to this page's window. */
export function windowQuery<T = unknown>(op: WindowQuery, label = currentWindowLabel()): Promise<T> {
  return rawInvoke<T>(`plugin:window|${op}`, { label });
}

/** Changes a window; ops that take a value (`set_title`, `set_size`, `set_fullscreen`) pass it as `value`. */
export function windowChange(op: WindowChange, value?: unknown, label = currentWindowLabel()): Promise<void> {
  return rawInvoke<void>(`plugin:window|${op}`, value === undefined ? { label } : { label, value });
}

export interface WebviewWindowOptions {
  url: string;
  title?: string;
  width?: number;
  height?: number;
  [key: string]: unknown;
}

export function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<void> {
  return rawInvoke<void>("plugin:webview|create_webview_window", { label, options });
}

export function setWebviewZoom(value: number, label = currentWindowLabel()): Promise<void> {
  return rawInvoke<void>("plugin:webview|set_webview_zoom", { label, value });
}

/** Opens an address with the system's default handler (the shell admits only its allowed schemes). */
export function shellOpen(path: string): Promise<void> {
  return rawInvoke<void>("plugin:shell|open", { path });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: the chosen path (or paths, with `multiple`), or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return rawInvoke<string | string[] | null>("plugin:dialog|open", { options });
}

export interface UpdateInfo {
  version: string;
  date: string | null;
  body: string | null;
  rid: number;
}

/** Asks the updater for a newer release; null when there is none. */
export async function checkForUpdate(headers?: Record<string, string>): Promise<UpdateInfo | null> {
  const reply = await rawInvoke<unknown>("plugin:updater|check", headers ? { headers } : {});
  if (!reply || typeof reply !== "object") return null;
  const r = reply as Record<string, unknown>;
  if (typeof r.version !== "string" || typeof r.rid !== "number") return null;
  return {
    version: r.version,
    date: typeof r.date === "string" ? r.date : null,
    body: typeof r.body === "string" ? r.body : null,
    rid: r.rid,
  };
}

export function downloadAndInstallUpdate(rid: number): Promise<void> {
  return rawInvoke<void>("plugin:updater|download_and_install", { rid });
}

/** Restarts the program; the promise never settles on success. */
export function restartApp(): Promise<void> {
  return rawInvoke<void>("plugin:process|restart", {});
}

export function appVersion(): Promise<string> {
  return rawInvoke<string>("plugin:app|version", {});
}
