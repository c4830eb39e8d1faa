// The companions' hands: one tool of the tool endpoint for each verb the page's action bridge
// runs. A call orders the action from the caller's own computer for the companion the session
// acts for, through the same ticket → claim → result exchange as every cloud-ordered action, and
// answers what the page answered: the value as the tool's content, a failure as an error whose
// text is the program's own sentence, unchanged. The cloud decides who may act: the workspace's
// machine-access switch and the companion's own switch are asked before anything is ordered.
//
// One table below gives each tool's name, its description for the model, its arguments and what
// the card says it is for; the tool list, the input schemas and the routing all read it.
import type { RequestContext } from "../router.js";
import { machineAccessOf } from "./companions.js";
import { latestDevice, orderLocalAction, withdrawLocalAction, type ActionOutcome } from "./shell.js";
import { emit, listeners, nowMs, tenant, type Rec } from "./store.js";

type Kind = "string" | "number" | "integer" | "boolean" | "array" | "object";

interface Arg {
  kind: Kind;
  about: string;
  items?: Record<string, unknown>;
  values?: string[];
}

interface Hand {
  verb: string;
  about: string;
  /** What the machine-access card says the companion wants it for ("… — to {purpose}."). */
  purpose: string;
  args?: Record<string, Arg>;
  required?: string[];
  /** The page takes `owner` for the companion that owns the tab; the cloud fills it in. */
  owned?: boolean;
}

const MONITOR: Arg = { kind: "string", about: 'Which display: a word such as "main", "left" or "right", or a display number from capture_screen. Leave it out for every display (capture) or the main one (clicks).' };
const APP: Arg = { kind: "string", about: "The application's name as list_apps or describe_screen gives it (for example \"Mousepad\")." };
const HANDLE: Arg = { kind: "string", about: "The tab handle that browser_open_page answered (it begins \"c-\" for a tab of the paired browser)." };
const REF: Arg = { kind: "string", about: "An element reference from browser_read_page or browser_find_element." };
const SELECTOR: Arg = { kind: "string", about: "A CSS selector, when there is no reference." };
const FRACTION = (axis: string): Arg => ({ kind: "number", about: `Position ${axis} the display as a fraction from 0 to 1 (0.5 is the middle), read off capture_screen's picture.` });

const REFUSALS =
  " When it fails, the text is the program's own sentence for the user: pass it on as it is — a card on screen means the user must answer it there, and after STOP nothing drives until the user presses Resume.";

export const HANDS: Hand[] = [
  // ---- the screen
  {
    verb: "capture_screen",
    about: "Takes a picture of the user's screen (the program's own window is painted over; a display showing a terminal, password manager or system credential prompt is refused). Answers one PNG per display and, as text, each display's monitor word, label and picture size. Use it to see where things are before click_at.",
    purpose: "look at your screen",
    args: { monitor: MONITOR },
  },
  {
    verb: "describe_screen",
    about: "Reads the accessibility tree of the visible applications (or of one), with each element's role, name and locator. Pass a locator to click_element; pass an application name to type_text and press_keys.",
    purpose: "read what is on your screen",
    args: { app: { ...APP, about: "Only this application's windows; leave it out for every visible application." }, max_elements: { kind: "integer", about: "At most this many elements (default 500, at most 2000)." }, monitor: MONITOR },
  },
  {
    verb: "find_on_screen",
    about: "Finds on-screen elements whose texts contain the query (case ignored), each with its display, application and locator for click_element.",
    purpose: "find something on your screen",
    args: { query: { kind: "string", about: "The text to look for." }, app: APP, monitor: MONITOR },
    required: ["query"],
  },
  {
    verb: "list_apps",
    about: "Lists the applications that have a visible window, each with its name and whether it may be read.",
    purpose: "see which apps are open",
  },
  {
    verb: "start_watch",
    about: "Starts watching the screen: a picture every interval, with notes of what changed (read them with watch_notes). The user sees that you are watching and can stop it.",
    purpose: "watch your screen",
    args: { interval_ms: { kind: "integer", about: "Milliseconds between pictures." }, monitor: MONITOR },
  },
  { verb: "stop_watch", about: "Stops the screen watch.", purpose: "stop watching your screen" },
  { verb: "watch_status", about: "Tells whether a screen watch runs, and its interval and display.", purpose: "check the screen watch" },
  { verb: "watch_notes", about: "Answers the change notes the screen watch has gathered since the last call.", purpose: "read the screen watch's notes" },
  { verb: "accessibility_status", about: "Tells whether the program can read windows and capture the screen on this computer.", purpose: "check what it can read" },
  // ---- actions
  {
    verb: "open_app",
    about: "Brings a running application to the front, or launches an installed one by its name. The first time a companion drives an application, a card asks the user to allow it; the answer comes back here. Terminals, password managers and system settings are never opened." + REFUSALS,
    purpose: "open an app",
    args: { app: { kind: "string", about: 'The application\'s name, for example "Mousepad" or "Files".' } },
    required: ["app"],
  },
  {
    verb: "open_path",
    about: "Opens a file or folder with its default application." + REFUSALS,
    purpose: "open a file",
    args: { path: { kind: "string", about: "The full path of the file or folder." } },
    required: ["path"],
  },
  {
    verb: "click_element",
    about: "Presses an element of an application's window through accessibility (a button, a menu item, a text field to focus)." + REFUSALS,
    purpose: "click in an app",
    args: { app: APP, locator: { kind: "string", about: "The element's locator from describe_screen or find_on_screen." } },
    required: ["app", "locator"],
  },
  {
    verb: "click_at",
    about: "Clicks at a point of a display, given as fractions of its width and height; the application under the point must be allowed." + REFUSALS,
    purpose: "click in an app",
    args: { monitor: MONITOR, nx: FRACTION("across"), ny: FRACTION("down"), double: { kind: "boolean", about: "True for a double click." } },
    required: ["nx", "ny"],
  },
  {
    verb: "scroll_at",
    about: "Scrolls the wheel at a point of a display (the middle when no point is given)." + REFUSALS,
    purpose: "scroll in an app",
    args: { monitor: MONITOR, nx: FRACTION("across"), ny: FRACTION("down"), dy: { kind: "integer", about: "Notches down (negative: up)." }, dx: { kind: "integer", about: "Notches right (negative: left)." } },
    required: ["dy"],
  },
  {
    verb: "type_text",
    about: "Brings the application's window to the front and types the text into whatever has the keyboard focus there (any Unicode; at most 5000 characters a call). Typing into a password field is refused." + REFUSALS,
    purpose: "type into an app",
    args: { app: APP, text: { kind: "string", about: "The text to type, exactly." } },
    required: ["app", "text"],
  },
  {
    verb: "press_keys",
    about: 'Brings the application\'s window to the front and presses one key chord, keys joined by "+": "ctrl+s", "return", "alt+f4", "shift+tab".' + REFUSALS,
    purpose: "press keys in an app",
    args: { app: APP, chord: { kind: "string", about: 'The chord, for example "ctrl+s".' } },
    required: ["app", "chord"],
  },
  {
    verb: "read_file",
    about: "Reads a file in a folder the user allowed: text as text, documents and pictures as Base64. Outside those folders a card asks the user first; ask again once they allowed it." + REFUSALS,
    purpose: "read a file",
    args: { path: { kind: "string", about: "The full path of the file." } },
    required: ["path"],
  },
  {
    verb: "write_file",
    about: "Writes a text file in a folder the user allowed (whole, in place of what was there)." + REFUSALS,
    purpose: "write a file",
    args: { path: { kind: "string", about: "The full path of the file." }, content: { kind: "string", about: "The file's whole text." } },
    required: ["path", "content"],
  },
  {
    verb: "connect_app",
    about: "Connects an application for deeper use; for a Chromium-family browser it asks the user to pair the browser extension." + REFUSALS,
    purpose: "connect an app",
    args: { app: APP, action: { kind: "string", about: "What the connection is for." } },
    required: ["app"],
  },
  {
    verb: "youtube_captions",
    about: "Fetches the captions of a YouTube video as text.",
    purpose: "read a video's captions",
    args: { video_id: { kind: "string", about: "The video's id (the v= part of its address)." } },
    required: ["video_id"],
  },
  // ---- the browser
  { verb: "browser_default", about: "Tells which browser is the user's default, its engine and whether the extension is paired with it.", purpose: "check the browser" },
  {
    verb: "browser_open_page",
    about: "Opens an http(s) address in a new tab of the user's browser and answers the tab's handle, which every other browser tool takes. The tab belongs to you." + REFUSALS,
    purpose: "open a web page",
    args: {
      url: { kind: "string", about: "The page's address (http or https)." },
      background: { kind: "boolean", about: "True to open it without bringing it to the front." },
      engine: { kind: "string", about: 'Leave it out for the user\'s default browser; "chromium" for the Chromium-family browser paired with the extension.', values: ["default", "chromium", "safari"] },
    },
    required: ["url"],
    owned: true,
  },
  { verb: "browser_navigate", about: "Loads another address in one of your tabs.", purpose: "use the browser", args: { handle: HANDLE, url: { kind: "string", about: "The address." } }, required: ["handle", "url"] },
  { verb: "browser_read_page", about: "Reads the tab's page: its address, title, text and interactive elements with their references.", purpose: "read a web page", args: { handle: HANDLE }, required: ["handle"] },
  { verb: "browser_wait_for_load", about: "Waits until the tab's page has loaded.", purpose: "use the browser", args: { handle: HANDLE }, required: ["handle"] },
  {
    verb: "browser_click",
    about: "Clicks an element of the tab's page, by reference, selector or visible text.",
    purpose: "click on a web page",
    args: { handle: HANDLE, ref: REF, selector: SELECTOR, text: { kind: "string", about: "The element's visible text." }, native: { kind: "boolean", about: "True to click with real input rather than in the page." } },
    required: ["handle"],
  },
  {
    verb: "browser_fill",
    about: "Fills form fields of the tab's page.",
    purpose: "fill in a web form",
    args: { handle: HANDLE, fields: { kind: "array", about: "The fields, each {ref or selector, value}.", items: { type: "object" } } },
    required: ["handle", "fields"],
  },
  { verb: "browser_select", about: "Chooses an option of a select element.", purpose: "fill in a web form", args: { handle: HANDLE, ref: REF, selector: SELECTOR, value: { kind: "string", about: "The option's value." } }, required: ["handle", "value"] },
  { verb: "browser_find_element", about: "Finds elements of the tab's page that match a description, with their references.", purpose: "read a web page", args: { handle: HANDLE, query: { kind: "string", about: "What to look for." } }, required: ["handle", "query"] },
  { verb: "browser_evaluate", about: "Runs a short script in the tab's page and answers its value (storage and cookies are refused).", purpose: "use the browser", args: { handle: HANDLE, script: { kind: "string", about: "The script." } }, required: ["handle", "script"] },
  { verb: "browser_hover", about: "Moves the pointer over an element of the tab's page.", purpose: "use the browser", args: { handle: HANDLE, ref: REF, selector: SELECTOR, text: { kind: "string", about: "The element's visible text." } }, required: ["handle"] },
  { verb: "browser_press_keys", about: "Presses keys in the tab's page, one after the other.", purpose: "use the browser", args: { handle: HANDLE, keys: { kind: "array", about: 'The keys, for example ["Enter"].', items: { type: "string" } } }, required: ["handle", "keys"] },
  { verb: "browser_go_back", about: "Goes back one page in the tab.", purpose: "use the browser", args: { handle: HANDLE }, required: ["handle"] },
  { verb: "browser_read_console", about: "Reads the console messages of the tab's page.", purpose: "use the browser", args: { handle: HANDLE }, required: ["handle"] },
  {
    verb: "browser_handle_dialog",
    about: "Answers a dialog the tab's page opened (alert, confirm, prompt).",
    purpose: "use the browser",
    args: { handle: HANDLE, action: { kind: "string", about: "accept or dismiss (the default).", values: ["accept", "dismiss"] }, prompt_text: { kind: "string", about: "The text for a prompt dialog." } },
    required: ["handle"],
  },
  { verb: "browser_set_viewport", about: "Sets the tab's viewport size.", purpose: "use the browser", args: { handle: HANDLE, width: { kind: "integer", about: "Pixels (default 1280)." }, height: { kind: "integer", about: "Pixels (default 800)." } }, required: ["handle"] },
  {
    verb: "browser_run_steps",
    about: "Runs up to 10 browser steps in order and stops at the first that fails; a browser_open_page step hands its new handle to the steps after it. Answers each step's outcome and whether all completed.",
    purpose: "use the browser",
    args: {
      handle: { ...HANDLE, about: "The tab the steps act on, when they give none themselves." },
      steps: { kind: "array", about: "The steps, each {verb: a browser tool's name, args: its arguments}.", items: { type: "object", properties: { verb: { type: "string" }, args: { type: "object" } }, required: ["verb"] } },
    },
    required: ["steps"],
  },
  { verb: "browser_scroll", about: "Scrolls the tab's page.", purpose: "use the browser", args: { handle: HANDLE, dy: { kind: "integer", about: "Pixels down (negative: up)." } }, required: ["handle", "dy"] },
  { verb: "browser_show_tab", about: "Brings one of your tabs to the front for the user to see.", purpose: "show you a web page", args: { handle: HANDLE }, required: ["handle"], owned: true },
  { verb: "browser_current_page", about: "Reads the address and title of the page the user has in front.", purpose: "see which page is open" },
  { verb: "browser_list_tabs", about: "Lists your tabs with their handles, addresses and titles.", purpose: "list its browser tabs", owned: true },
  { verb: "browser_close_tab", about: "Closes one of your tabs.", purpose: "close a browser tab", args: { handle: HANDLE }, required: ["handle"] },
];

const BY_VERB = new Map(HANDS.map((h) => [h.verb, h]));

export function isHand(name: string): boolean {
  return BY_VERB.has(name);
}

export function handSchema(h: Hand): Record<string, unknown> {
  const properties: Record<string, unknown> = {};
  for (const [name, a] of Object.entries(h.args ?? {})) {
    properties[name] = { type: a.kind, description: a.about, ...(a.items ? { items: a.items } : {}), ...(a.values ? { enum: a.values } : {}) };
  }
  return { type: "object", properties, required: h.required ?? [], additionalProperties: false };
}

export function handListing(): Array<{ name: string; description: string; inputSchema: Record<string, unknown> }> {
  return HANDS.map((h) => ({ name: h.verb, description: h.about, inputSchema: handSchema(h) }));
}

// ------------------------------------------------------------------ running a call

/** A tool call's answer in the tool endpoint's terms. */
export interface HandOutcome {
  content: Array<{ type: "text"; text: string } | { type: "image"; data: string; mimeType: string }>;
  isError: boolean;
}

/**
 * How long a call waits for the page's answer: the program holds an action up to 120 s while
 * its consent card waits for the user, and the claim and the answer travel besides.
 */
export const ACTION_WAIT_MS = 150_000;
/** A page whose tenant streams are all gone this long is taken for closed. */
export const PAGE_GONE_MS = 5_000;
/** A device that has not registered for this long is not running (it registers every 45 s). */
export const DEVICE_STALE_MS = 120_000;

const limits = { waitMs: ACTION_WAIT_MS, goneMs: PAGE_GONE_MS };

/** Test runs shorten the waits. */
export function setHandLimits(waitMs: number, goneMs: number): void {
  limits.waitMs = waitMs;
  limits.goneMs = goneMs;
}

export function resetHandLimits(): void {
  limits.waitMs = ACTION_WAIT_MS;
  limits.goneMs = PAGE_GONE_MS;
}

export const NO_COMPANION = "This session acts for no companion of yours, so it cannot use the computer.";
export const NO_DEVICE = "Corvu OS is not running on the user's computer (or is not signed in), so nothing can be done there. Ask the user to open Corvu OS and sign in, then try again.";
export const PAGE_GONE = "Corvu OS on the user's computer stopped answering before the action finished, so it may not have happened. Ask the user to open Corvu OS again, then look at the screen before trying again.";
export const ABANDONED = "The call was abandoned before the computer was asked.";

export function timedOut(ms: number): string {
  return `The user's computer did not answer within ${Math.round(ms / 1000)} seconds, so the action may not have happened. Look at the screen before trying again.`;
}

export function accessOff(name: string, needs: string[]): string {
  const what = needs.includes("switch") ? "Machine access is off for this workspace" : `${name} is not allowed to use this computer`;
  return `${what}, so nothing was done. A card on the user's screen asks them to allow it; once they have, ask again.`;
}

const text = (t: string, isError: boolean): HandOutcome => ({ content: [{ type: "text", text: t }], isError });

/** Calls of one device run one after another, in the order they came. */
const lanes = new Map<string, Promise<void>>();

function inLane<T>(deviceId: string, work: () => Promise<T>): Promise<T> {
  const before = lanes.get(deviceId) ?? Promise.resolve();
  const run = before.then(work);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  lanes.set(deviceId, tail);
  void tail.then(() => {
    if (lanes.get(deviceId) === tail) lanes.delete(deviceId);
  });
  return run;
}

function kindOk(kind: Kind, v: unknown): boolean {
  switch (kind) {
    case "string":
      return typeof v === "string";
    case "number":
      return typeof v === "number" && Number.isFinite(v);
    case "integer":
      return typeof v === "number" && Number.isInteger(v);
    case "boolean":
      return typeof v === "boolean";
    case "array":
      return Array.isArray(v);
    case "object":
      return !!v && typeof v === "object" && !Array.isArray(v);
  }
}

/** The arguments the page gets: the declared ones, of their kinds; the tab owner filled in. */
function orderArgs(h: Hand, given: Record<string, unknown>, helperName: string): Record<string, unknown> | string {
  const out: Record<string, unknown> = {};
  for (const [name, a] of Object.entries(h.args ?? {})) {
    const v = given[name];
    if (v === undefined || v === null) continue;
    if (!kindOk(a.kind, v)) return `"${name}" must be ${a.kind === "array" || a.kind === "integer" ? "an" : "a"} ${a.kind}.`;
    out[name] = v;
  }
  if (h.owned) out.owner = helperName;
  return out;
}

function shape(verb: string, outcome: ActionOutcome): HandOutcome {
  if (!outcome.ok) return text(outcome.error, true);
  const r = outcome.result;
  if (verb === "capture_screen" && r && typeof r === "object") {
    const c = r as Record<string, unknown>;
    const displays = Array.isArray(c.displays) ? (c.displays as Array<Record<string, unknown>>) : [];
    const words = displays.map((d) => ({ monitor: d.monitor ?? null, label: d.label ?? null, width: d.width ?? null, height: d.height ?? null, refused: d.refused ?? null }));
    const pictures = displays.filter((d) => typeof d.png_base64 === "string" && d.png_base64 !== "").map((d) => d.png_base64 as string);
    if (pictures.length === 0 && typeof c.png_base64 === "string" && c.png_base64 !== "") pictures.push(c.png_base64);
    return {
      content: [{ type: "text", text: JSON.stringify({ displays: words, width: c.width ?? null, height: c.height ?? null }) }, ...pictures.map((data) => ({ type: "image" as const, data, mimeType: "image/png" }))],
      isError: false,
    };
  }
  return text(typeof r === "string" ? r : JSON.stringify(r ?? null), false);
}

/**
 * Runs one hand tool for the caller: access, device, then the order and its answer. `signal`
 * aborts when the caller gave up (the agent's connection closed, or it cancelled the call).
 */
export async function callHand(ctx: RequestContext, verb: string, given: Record<string, unknown>, signal: AbortSignal): Promise<HandOutcome> {
  const h = BY_VERB.get(verb)!;
  const t = tenant(ctx);
  const userId = t.userId;
  const helperId = ctx.query.get("helper_id") ?? "";
  const helper: Rec | undefined = helperId ? t.find("helpers", helperId) : undefined;
  if (!helper || helper.archived === true) return text(NO_COMPANION, true);
  const name = String(helper.name ?? "");
  const args = orderArgs(h, given, name);
  if (typeof args === "string") return text(args, true);

  const access = machineAccessOf(t, helper);
  const needs = [...(access.enabled ? [] : ["switch"]), ...(access.allowed ? [] : ["companion"])];
  if (needs.length > 0) {
    emit(userId, "machine_access_request", { request_id: t.nextId("mar"), helper_id: helper.id, helper_name: name, needs, reason: h.purpose });
    return text(accessOff(name, needs), true);
  }

  const device = latestDevice(userId);
  const fresh = device && nowMs() - Date.parse(String(device.registered_at)) < DEVICE_STALE_MS;
  if (!device || !fresh || listeners(userId) === 0) return text(NO_DEVICE, true);

  return inLane(String(device.id), async () => {
    if (signal.aborted) return text(ABANDONED, true);
    return await new Promise<HandOutcome>((resolve) => {
      let handle: string | null = null;
      let goneSince: number | null = null;
      const finish = (o: HandOutcome) => {
        clearTimeout(bound);
        clearInterval(watch);
        signal.removeEventListener("abort", abandon);
        if (handle) withdrawLocalAction(handle);
        resolve(o);
      };
      const abandon = () => finish(text(ABANDONED, true));
      const bound = setTimeout(() => finish(text(timedOut(limits.waitMs), true)), limits.waitMs);
      // The page answers through requests of its own, so a stream that drops and comes back
      // loses nothing; only a page gone for good is given up on.
      const watch = setInterval(() => {
        if (listeners(userId) > 0) goneSince = null;
        else if (goneSince === null) goneSince = Date.now();
        else if (Date.now() - goneSince >= limits.goneMs) finish(text(PAGE_GONE, true));
      }, Math.min(250, limits.goneMs));
      signal.addEventListener("abort", abandon);
      const ordered = orderLocalAction(userId, verb, args, name, (outcome) => finish(shape(verb, outcome)));
      if (!ordered) finish(text(NO_DEVICE, true));
      else handle = ordered.handle;
    });
  });
}
