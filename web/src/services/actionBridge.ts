// Runs the actions the cloud orders on this machine. The main window registers the machine as a
// device of the account, hears action requests on the tenant stream, claims each one once to
// learn the verb, runs it through the matching native command and posts the outcome back. The
// native side applies its own grants, action gate and consent cards to every command.
import { conversations } from "../api/catalogue";
import { apiFetch, createManagedEventSource } from "../api/client";
import { browserDefault, chromiumStatus, ensureFolderAccess, invokeCommand, isDesktopApp, isPathAccessible } from "../native/commands";
import { readFile, readTextFile } from "../native/local-fs";
import { currentOs, getHostPlatform, platformLabel, platformWordsFor } from "../native/platform";
import type { Service } from "./service";

const TAG = "[action-bridge]";

export const REGISTER_PERIOD_MS = 45_000;
export const REREGISTER_AFTER_MS = 20_000;
export const SEEN_ID_CAP = 500;
export const STEPS_PER_RUN = 10;
export const FILE_READ_CAP = 20 * 1024 * 1024;
export const DEVICE_ID_KEY = "device_id";

export const NO_PATH = "No path provided.";
export const OUTSIDE_FOLDERS =
  "That file is outside the folders you've allowed, so I've put a permission card on your screen. Click Allow there, then ask me again — never Settings, the card is the way to allow it.";

type Args = Record<string, unknown>;

/** A failure as the text that goes back to the cloud: an error's message, else the value itself. */
export function failureText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

// ---------------------------------------------------------------- argument conversions

const present = (v: unknown) => v !== undefined && v !== null;
const asText = (v: unknown): string => (typeof v === "string" ? v : typeof v === "object" ? JSON.stringify(v) : String(v));

export const conv = {
  text: (a: Args, k: string): string => (present(a[k]) ? asText(a[k]) : ""),
  textOrNull: (a: Args, k: string): string | null => {
    const v = a[k];
    return v === undefined || v === null || v === "" || v === 0 || v === false ? null : asText(v);
  },
  numberOrNull: (a: Args, k: string): number | null => (typeof a[k] === "number" ? (a[k] as number) : null),
  number: (a: Args, k: string, d: number): number => (present(a[k]) ? Number(a[k]) : d),
  flag: (a: Args, k: string): boolean => a[k] === true,
};

// ---------------------------------------------------------------- the verb table

/** The browser command for a handle: tabs opened through the extension are always "chromium_". */
export function browserCommand(op: string, handle: string): string {
  if (handle.startsWith("c-")) return `chromium_${op}`;
  return currentOs() === "macos" ? `browser_${op}` : `chromium_${op}`;
}

type Row = (a: Args, actor: string | null) => [cmd: string, args: Args | undefined];

const h = (a: Args) => conv.text(a, "handle");
// Every browser command may raise the browser's consent card: each carries the companion it acts for.
const B =
  (op: string, extra: (a: Args, actor: string | null) => Args = () => ({})): Row =>
  (a, actor) => [browserCommand(op, h(a)), { handle: h(a), ...extra(a, actor), actor }];

const ROWS: Record<string, Row> = {
  youtube_captions: (a) => ["local_youtube_captions", { videoId: conv.text(a, "video_id") }],
  list_apps: () => ["local_list_apps", undefined],
  describe_screen: (a) => [
    "local_describe_screen",
    { app: conv.textOrNull(a, "app"), maxElements: conv.numberOrNull(a, "max_elements"), monitor: conv.textOrNull(a, "monitor") },
  ],
  capture_screen: (a) => ["local_capture_screen", { monitor: conv.textOrNull(a, "monitor") }],
  start_watch: (a, actor) => [
    "local_watch_start",
    { intervalMs: conv.numberOrNull(a, "interval_ms"), monitor: conv.textOrNull(a, "monitor"), actor },
  ],
  stop_watch: () => ["local_watch_stop", undefined],
  watch_status: () => ["local_watch_status", undefined],
  watch_notes: () => ["local_watch_notes", undefined],
  find_on_screen: (a) => [
    "local_find_on_screen",
    { query: conv.text(a, "query"), app: conv.textOrNull(a, "app"), monitor: conv.textOrNull(a, "monitor") },
  ],
  accessibility_status: () => ["local_accessibility_status", undefined],
  open_app: (a, actor) => ["local_open_app", { app: conv.text(a, "app"), actor }],
  click_element: (a, actor) => ["local_click_element", { app: conv.text(a, "app"), locator: conv.text(a, "locator"), actor }],
  type_text: (a, actor) => ["local_type_text", { app: conv.text(a, "app"), text: conv.text(a, "text"), actor }],
  press_keys: (a, actor) => ["local_press_keys", { app: conv.text(a, "app"), chord: conv.text(a, "chord"), actor }],
  write_file: (a, actor) => ["local_write_file", { path: conv.text(a, "path"), content: conv.text(a, "content"), actor }],
  click_at: (a, actor) => [
    "local_click_at",
    { monitor: conv.textOrNull(a, "monitor"), nx: Number(a.nx), ny: Number(a.ny), double: conv.flag(a, "double"), actor },
  ],
  scroll_at: (a, actor) => [
    "local_scroll_at",
    {
      monitor: conv.textOrNull(a, "monitor"),
      nx: conv.numberOrNull(a, "nx"),
      ny: conv.numberOrNull(a, "ny"),
      dy: conv.number(a, "dy", 0),
      dx: conv.numberOrNull(a, "dx"),
      actor,
    },
  ],
  browser_default: () => ["browser_default", undefined],
  connect_app: (a, actor) => ["local_connect_app", { app: conv.text(a, "app"), action: conv.text(a, "action"), actor }],
  browser_navigate: B("navigate", (a) => ({ url: conv.text(a, "url") })),
  browser_read_page: B("read_page"),
  browser_wait_for_load: B("wait_for_load"),
  browser_click: B("click", (a) => ({
    elementRef: conv.textOrNull(a, "ref"),
    selector: conv.textOrNull(a, "selector"),
    text: conv.textOrNull(a, "text"),
    native: conv.flag(a, "native"),
  })),
  browser_fill: B("fill", (a) => ({ fields: JSON.stringify(present(a.fields) ? a.fields : []) })),
  browser_select: B("select", (a) => ({
    elementRef: conv.textOrNull(a, "ref"),
    selector: conv.textOrNull(a, "selector"),
    value: conv.text(a, "value"),
  })),
  browser_find_element: B("find_element", (a) => ({ query: conv.text(a, "query") })),
  browser_evaluate: B("evaluate", (a) => ({ script: conv.text(a, "script") })),
  browser_hover: B("hover", (a) => ({
    elementRef: conv.textOrNull(a, "ref"),
    selector: conv.textOrNull(a, "selector"),
    text: conv.textOrNull(a, "text"),
  })),
  browser_press_keys: B("press_keys", (a) => ({ keys: Array.isArray(a.keys) ? a.keys.map(asText) : [] })),
  browser_go_back: B("go_back"),
  browser_read_console: B("read_console"),
  browser_handle_dialog: B("handle_dialog", (a) => ({
    action: present(a.action) ? conv.text(a, "action") : "dismiss",
    promptText: present(a.prompt_text) ? asText(a.prompt_text) : null,
  })),
  browser_set_viewport: B("set_viewport", (a) => ({ width: conv.number(a, "width", 1280), height: conv.number(a, "height", 800) })),
  browser_scroll: B("scroll", (a) => ({ dy: conv.number(a, "dy", 0) })),
  browser_show_tab: B("show_tab", (a) => ({ owner: conv.textOrNull(a, "owner") })),
  browser_current_page: (_a, actor) => [currentOs() === "macos" ? "browser_current_page" : "chromium_current_page", { actor }],
  browser_close_tab: B("close_tab"),
};

export function unsupportedVerb(verb: string): string {
  return `This version of Corvu OS does not support "${verb}".`;
}

const BINARY_TYPES = new Set(["pdf", "png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "svg", "doc", "docx", "xls", "xlsx", "pptx"]);

function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase();
}

export function base64OfBytes(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(bin);
}

async function readFileAction(a: Args, actor: string | null): Promise<unknown> {
  const path = conv.text(a, "path");
  if (path === "") throw new Error(NO_PATH);
  if (!(await isPathAccessible(path))) {
    // The card is the way in; the companion asks again once the user allowed the folder.
    ensureFolderAccess(path, "read a file there", actor).catch(() => undefined);
    throw new Error(OUTSIDE_FOLDERS);
  }
  if (BINARY_TYPES.has(extensionOf(path))) {
    const bytes = await readFile(path);
    if (bytes.length > FILE_READ_CAP) {
      return { content: `[File too large: ${(bytes.length / 1_048_576).toFixed(1)} MB exceeds 20 MB limit]`, encoding: "utf-8" };
    }
    return { content: base64OfBytes(bytes), encoding: "base64" };
  }
  return { content: await readTextFile(path), encoding: "utf-8" };
}

async function openPage(a: Args, actor: string | null): Promise<unknown> {
  const engine = a.engine;
  let cmd: string;
  if (engine === undefined || engine === null || engine === "default") {
    const d = await browserDefault();
    let connected = false;
    if (d.engine === "unsupported" && d.name === "Default browser") {
      connected = await chromiumStatus().then(
        (s) => s.connected === true,
        () => false,
      );
    }
    if (d.engine === "safari") cmd = "browser_open_page";
    else if (d.engine === "chromium" && d.paired) cmd = "chromium_open_page";
    else if (d.engine === "chromium") throw new Error(`not_connected:${d.name}`);
    else if (d.name === "Default browser" && connected) cmd = "chromium_open_page";
    else throw new Error(`unsupported_browser:${d.name}`);
  } else if (engine === "chromium") {
    cmd = "chromium_open_page";
  } else {
    cmd = currentOs() === "macos" ? "browser_open_page" : "chromium_open_page";
  }
  return invokeCommand(cmd, {
    url: conv.text(a, "url"),
    background: conv.flag(a, "background"),
    owner: conv.textOrNull(a, "owner"),
    actor,
  });
}

async function runSteps(a: Args, actor: string | null): Promise<unknown> {
  const steps = Array.isArray(a.steps) ? a.steps : [];
  let handle = typeof a.handle === "string" ? a.handle : present(a.handle) ? asText(a.handle) : "";
  const records: Array<Record<string, unknown>> = [];
  for (const step of steps.slice(0, STEPS_PER_RUN)) {
    const s = step && typeof step === "object" && !Array.isArray(step) ? (step as Args) : {};
    const verb = conv.text(s, "verb");
    const raw = s.args && typeof s.args === "object" && !Array.isArray(s.args) ? (s.args as Args) : {};
    const copy: Args = { ...raw };
    const own = copy.handle;
    if ((own === undefined || own === null || own === "") && handle !== "") copy.handle = handle;
    try {
      const result = await runLocalAction(verb, copy, actor);
      if (verb === "browser_open_page" && result && typeof result === "object" && typeof (result as Args).handle === "string") {
        handle = (result as Args).handle as string;
      }
      records.push({ verb, ok: true, result });
    } catch (e) {
      records.push({ verb, ok: false, error: failureText(e) });
      break;
    }
  }
  return { steps: records, completed: records.every((r) => r.ok === true) };
}

async function listTabs(a: Args): Promise<unknown> {
  const owner = conv.textOrNull(a, "owner");
  const answers = await Promise.allSettled([invokeCommand("browser_list_tabs", { owner }), invokeCommand("chromium_list_tabs", { owner })]);
  return answers.flatMap((r) => (r.status === "fulfilled" && Array.isArray(r.value) ? (r.value as unknown[]) : []));
}

/** Carries out one action: its value, or a failure whose message goes back to the cloud. */
export async function runLocalAction(verb: string, args: Args, actor: string | null): Promise<unknown> {
  switch (verb) {
    case "read_file":
      return readFileAction(args, actor);
    case "open_path": {
      const path = conv.text(args, "path");
      if (path === "") throw new Error(NO_PATH);
      return invokeCommand("local_open_path", { path, actor });
    }
    case "browser_open_page":
      return openPage(args, actor);
    case "browser_run_steps":
      return runSteps(args, actor);
    case "browser_list_tabs":
      return listTabs(args);
  }
  const row = Object.prototype.hasOwnProperty.call(ROWS, verb) ? ROWS[verb] : undefined;
  if (!row) throw new Error(unsupportedVerb(verb));
  const [cmd, cmdArgs] = row(args, actor);
  return invokeCommand(cmd, cmdArgs);
}

// ---------------------------------------------------------------- device, registration, requests

/** A random version-4 UUID; `randomUUID` exists only in secure contexts, the random bytes always. */
function newDeviceId(): string {
  if (typeof crypto.randomUUID === "function") {
    try {
      return crypto.randomUUID();
    } catch {
      /* not a secure context */
    }
  }
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** One bridge per page; tests make their own. */
export function createActionBridge(deps: { now?: () => number } = {}) {
  const now = deps.now ?? (() => Date.now());
  let deviceId: string | null = null;
  let firstLookup: Promise<string> | null = null;
  let lastRegistration = 0;
  let registering: Promise<void> | null = null;
  const seen = new Set<string>();

  // The first lookup is shared, so two requests at start-up never mint two ids.
  const getDeviceId = (): Promise<string> => {
    if (deviceId) return Promise.resolve(deviceId);
    firstLookup ??= (async () => {
      let id: string | null = null;
      try {
        const v = await invokeCommand<unknown>("keychain_get", { key: DEVICE_ID_KEY });
        if (typeof v === "string" && v !== "") id = v;
      } catch {
        /* an unavailable store gives this page life its own id */
      }
      if (!id) {
        id = newDeviceId();
        await invokeCommand("keychain_set", { key: DEVICE_ID_KEY, value: id }).catch(() => undefined);
      }
      deviceId = id;
      return id;
    })();
    return firstLookup;
  };

  const register = (): Promise<void> => {
    registering ??= (async () => {
      try {
        const id = await getDeviceId();
        const { os } = await getHostPlatform();
        await apiFetch("/local-actions/register", {
          method: "POST",
          body: JSON.stringify({ device_id: id, name: platformWordsFor(os).thisMachineTitle, platform: platformLabel(os) }),
        });
        lastRegistration = now();
      } catch (e) {
        console.warn(`${TAG} register failed:`, e);
      } finally {
        registering = null;
      }
    })();
    return registering;
  };

  const remember = (requestId: string) => {
    seen.add(requestId);
    if (seen.size > SEEN_ID_CAP) seen.delete(seen.values().next().value as string);
  };

  const handle = async (data: unknown): Promise<void> => {
    if (!data || typeof data !== "object" || Array.isArray(data)) return;
    const r = data as Record<string, unknown>;
    const ok = (v: unknown): v is string => typeof v === "string" && v !== "";
    if (!ok(r.request_id) || !ok(r.device_id) || !ok(r.handle)) return;
    const requestId = r.request_id;
    const mine = await getDeviceId();
    // The check and the insertion run with no wait between them: one id is claimed once.
    if (r.device_id !== mine || seen.has(requestId)) return;
    remember(requestId);

    let claim: Record<string, unknown>;
    try {
      const reply = await apiFetch<unknown>("/local-actions/claim", { method: "POST", body: JSON.stringify({ handle: r.handle }) });
      claim = reply && typeof reply === "object" && !Array.isArray(reply) ? (reply as Record<string, unknown>) : {};
    } catch (e) {
      console.warn(`${TAG} claim failed:`, e);
      return;
    }
    const verb = typeof claim.verb === "string" ? claim.verb : String(claim.verb ?? "");
    const args = claim.args && typeof claim.args === "object" && !Array.isArray(claim.args) ? (claim.args as Args) : {};
    const actor = typeof claim.helper_name === "string" && claim.helper_name !== "" ? claim.helper_name : null;

    let result: unknown = null;
    let error: string | null = null;
    try {
      result = await runLocalAction(verb, args, actor);
      if (result === undefined) result = null;
    } catch (e) {
      result = null;
      error = failureText(e);
    }
    try {
      await apiFetch("/local-actions/result", { method: "POST", body: JSON.stringify({ request_id: requestId, result, error }) });
    } catch (e) {
      console.warn(`${TAG} result POST failed:`, e);
    }
  };

  const onStreamEvent = (e: MessageEvent): void => {
    let data: unknown;
    try {
      data = JSON.parse(String(e.data));
    } catch {
      return;
    }
    void handle(data);
  };

  const onOpen = (): void => {
    console.info(`${TAG} connected`);
    if (lastRegistration === 0 || now() - lastRegistration >= REREGISTER_AFTER_MS) void register();
  };

  return { getDeviceId, register, handle, onStreamEvent, onOpen, lastRegistration: () => lastRegistration };
}

let running: (() => void) | null = null;

/**
 * The page's bridge: registers the device at start and every REGISTER_PERIOD_MS, and answers the
 * local orders of the tenant stream. Outside the desktop app start does nothing.
 */
export const actionBridge: Service<{ now?: () => number }> = {
  name: "action bridge",
  start(deps) {
    if (running || !isDesktopApp()) return;
    const bridge = createActionBridge(deps);
    void bridge.register();
    const timer = setInterval(() => void bridge.register(), REGISTER_PERIOD_MS);
    const stream = createManagedEventSource(() => conversations.tenantStreamUrl(), {
      listeners: { local_action_request: bridge.onStreamEvent },
      onOpen: bridge.onOpen,
    });
    running = () => {
      clearInterval(timer);
      stream.close();
    };
  },
  stop() {
    running?.();
    running = null;
  },
};
