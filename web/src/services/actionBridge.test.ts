import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setStoredJwt } from "../api/client";
import { resetPlatformForTests } from "../native/platform";
import { installFakeShell, keychainHandlers, makeJwt, stubFetch, type CommandHandler, type SeenRequest } from "../test/fakes";
import { createActionBridge, OUTSIDE_FOLDERS, runLocalAction, SEEN_ID_CAP } from "./actionBridge";

const DEVICE = "dev-1234-abcd";

function shellWith(extra: Record<string, CommandHandler> = {}) {
  const store = new Map([["device_id", DEVICE]]);
  return installFakeShell({ ...keychainHandlers(store), host_platform: () => ({ os: "linux", arch: "x86_64" }), ...extra });
}

function cloud(claims: Record<string, { verb: string; args?: unknown; helper_name?: string }>): SeenRequest[] {
  return stubFetch((r) => {
    if (r.path === "/local-actions/claim") {
      const c = claims[(r.body as { handle: string }).handle];
      return c ? { status: 200, body: c } : { status: 404, body: { detail: "Action not found." } };
    }
    return { status: 200, body: { ok: true } };
  });
}

const bodiesTo = (seen: SeenRequest[], path: string) => seen.filter((r) => r.path === path).map((r) => r.body);

beforeEach(() => {
  setStoredJwt(makeJwt({ exp: Math.floor(Date.now() / 1000) + 3600, sub: "u1" }));
  resetPlatformForTests();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("requests from the stream", () => {
  it.each([
    {
      name: "one request id twice is claimed once",
      events: [
        { request_id: "r1", device_id: DEVICE, handle: "h1" },
        { request_id: "r1", device_id: DEVICE, handle: "h1" },
      ],
      claims: 1,
      results: [{ request_id: "r1", result: [], error: null }],
    },
    {
      name: "a request for another device is neither claimed nor answered",
      events: [{ request_id: "r2", device_id: "someone-else", handle: "h1" }],
      claims: 0,
      results: [],
    },
    {
      name: "a request without a handle is dropped",
      events: [{ request_id: "r3", device_id: DEVICE, handle: "" }],
      claims: 0,
      results: [],
    },
    {
      name: "a verb outside the table is answered with the unsupported sentence",
      events: [{ request_id: "r4", device_id: DEVICE, handle: "h2" }],
      claims: 1,
      results: [{ request_id: "r4", result: null, error: 'This version of Corvu OS does not support "frobnicate".' }],
    },
  ])("$name", async ({ events, claims, results }) => {
    shellWith({ local_list_apps: () => [] });
    const seen = cloud({ h1: { verb: "list_apps" }, h2: { verb: "frobnicate" } });
    const bridge = createActionBridge();
    await Promise.all(events.map((e) => bridge.handle(e)));
    expect(bodiesTo(seen, "/local-actions/claim")).toHaveLength(claims);
    expect(bodiesTo(seen, "/local-actions/result")).toEqual(results);
  });

  it("a failed claim posts nothing and the id stays seen", async () => {
    shellWith();
    const seen = cloud({});
    const bridge = createActionBridge();
    await bridge.handle({ request_id: "r1", device_id: DEVICE, handle: "gone" });
    await bridge.handle({ request_id: "r1", device_id: DEVICE, handle: "gone" });
    expect(bodiesTo(seen, "/local-actions/claim")).toHaveLength(1);
    expect(bodiesTo(seen, "/local-actions/result")).toEqual([]);
  });

  it("an id comes round again only after 500 newer ones", async () => {
    shellWith({ local_list_apps: () => [] });
    const seen = cloud({ h: { verb: "list_apps" } });
    const bridge = createActionBridge();
    await bridge.handle({ request_id: "first", device_id: DEVICE, handle: "h" });
    for (let i = 0; i < SEEN_ID_CAP - 1; i++) await bridge.handle({ request_id: `n${i}`, device_id: DEVICE, handle: "h" });
    await bridge.handle({ request_id: "first", device_id: DEVICE, handle: "h" });
    expect(bodiesTo(seen, "/local-actions/claim")).toHaveLength(SEEN_ID_CAP);
    await bridge.handle({ request_id: "n-last", device_id: DEVICE, handle: "h" });
    await bridge.handle({ request_id: "first", device_id: DEVICE, handle: "h" });
    expect(bodiesTo(seen, "/local-actions/claim")).toHaveLength(SEEN_ID_CAP + 2);
  });

  it("the claim's companion is the actor of the command, and a native sentence goes back unchanged", async () => {
    const shell = shellWith({
      local_type_text: () => {
        throw "The user hit STOP — no more actions run on this Mac until they resume from the driving indicator.";
      },
    });
    const seen = cloud({ h: { verb: "type_text", args: { app: "Gedit", text: "hi" }, helper_name: "Nova" } });
    await createActionBridge().handle({ request_id: "r1", device_id: DEVICE, handle: "h" });
    expect(shell.calls.find((c) => c.cmd === "local_type_text")?.args).toEqual({ app: "Gedit", text: "hi", actor: "Nova" });
    expect(bodiesTo(seen, "/local-actions/result")).toEqual([
      {
        request_id: "r1",
        result: null,
        error: "The user hit STOP — no more actions run on this Mac until they resume from the driving indicator.",
      },
    ]);
  });
});

describe("device and registration", () => {
  it("registers as this computer on Linux, minting and storing one id for concurrent first lookups", async () => {
    const store = new Map<string, string>();
    const shell = installFakeShell({ ...keychainHandlers(store), host_platform: () => ({ os: "linux", arch: "x86_64" }) });
    const seen = cloud({});
    const bridge = createActionBridge();
    const [a, b] = await Promise.all([bridge.getDeviceId(), bridge.getDeviceId()]);
    await bridge.register();
    expect(a).toBe(b);
    expect(store.get("device_id")).toBe(a);
    expect(shell.calls.filter((c) => c.cmd === "keychain_set")).toHaveLength(1);
    expect(bodiesTo(seen, "/local-actions/register")).toEqual([{ device_id: a, name: "This computer", platform: "linux" }]);
  });

  it("a stream open registers again only when never registered or 20 s have passed", async () => {
    shellWith();
    const seen = cloud({});
    let now = 1_000_000;
    const bridge = createActionBridge({ now: () => now });
    const registrations = () => bodiesTo(seen, "/local-actions/register").length;
    bridge.onOpen();
    await vi.waitFor(() => expect(registrations()).toBe(1));
    now += 19_999;
    bridge.onOpen();
    await Promise.resolve();
    expect(registrations()).toBe(1);
    now += 1;
    bridge.onOpen();
    await vi.waitFor(() => expect(registrations()).toBe(2));
  });
});

describe("the verbs", () => {
  it("runs at most ten steps, passing a new tab's handle on to the steps that carry none", async () => {
    const shell = shellWith({
      browser_default: () => ({ bundle_id: "chrome", name: "Chrome", engine: "chromium", paired: true }),
      chromium_open_page: () => ({ handle: "c-7", result: "opened" }),
      chromium_read_page: (a) => `read ${String(a.handle)}`,
    });
    const steps = [
      { verb: "browser_open_page", args: { url: "https://example.com" } },
      ...Array.from({ length: 11 }, () => ({ verb: "browser_read_page" })),
    ];
    const out = (await runLocalAction("browser_run_steps", { steps }, "Nova")) as { steps: unknown[]; completed: boolean };
    expect(out.completed).toBe(true);
    expect(out.steps).toHaveLength(10);
    expect(shell.calls.filter((c) => c.cmd === "chromium_read_page").every((c) => c.args.handle === "c-7")).toBe(true);
    expect(await runLocalAction("browser_run_steps", {}, null)).toEqual({ steps: [], completed: true });
  });

  it("stops a run at its first failing step", async () => {
    shellWith({ chromium_read_page: () => "ok" });
    const out = await runLocalAction(
      "browser_run_steps",
      { handle: "c-1", steps: [{ verb: "browser_read_page" }, { verb: "nope" }, { verb: "browser_read_page" }] },
      null,
    );
    expect(out).toEqual({
      steps: [
        { verb: "browser_read_page", ok: true, result: "ok" },
        { verb: "nope", ok: false, error: 'This version of Corvu OS does not support "nope".' },
      ],
      completed: false,
    });
  });

  it("reads an allowed large pdf as a too-large note, and refuses an outside path at once with a card on screen", async () => {
    const bytes = 26_214_400;
    const big = btoa("x".repeat(3))
      .repeat(bytes / 3 + 1)
      .slice(0, Math.ceil(bytes / 3) * 4);
    const ensure = vi.fn(() => new Promise(() => {}));
    shellWith({
      is_path_accessible: (a) => a.path === "/home/u/Docs/x.pdf",
      local_read_file_base64: () => big,
      local_ensure_folder: ensure,
    });
    expect(await runLocalAction("read_file", { path: "/home/u/Docs/x.pdf" }, null)).toEqual({
      content: "[File too large: 25.0 MB exceeds 20 MB limit]",
      encoding: "utf-8",
    });
    // The folder card names the companion that asked.
    await expect(runLocalAction("read_file", { path: "/etc/x.txt" }, "Atlas")).rejects.toThrow(OUTSIDE_FOLDERS);
    expect(ensure).toHaveBeenCalledWith({ path: "/etc/x.txt", action: "read a file there", actor: "Atlas" });
    await expect(runLocalAction("read_file", {}, null)).rejects.toThrow("No path provided.");
  });

  it.each([
    [{ bundle_id: "firefox", name: "Firefox", engine: "unsupported", paired: false }, "unsupported_browser:Firefox"],
    [{ bundle_id: "chrome", name: "Chrome", engine: "chromium", paired: false }, "not_connected:Chrome"],
  ])("opening a page in the default browser %o fails with %s", async (d, sentence) => {
    shellWith({ browser_default: () => d, chromium_status: () => ({ connected: true, browser: "Chrome" }) });
    await expect(runLocalAction("browser_open_page", { url: "https://example.com" }, null)).rejects.toThrow(sentence);
  });

  it("an unnamed default browser with a connected extension opens through the extension", async () => {
    const shell = shellWith({
      browser_default: () => ({ bundle_id: "", name: "Default browser", engine: "unsupported", paired: false }),
      chromium_status: () => ({ connected: true, browser: "Edge" }),
      chromium_open_page: () => ({ handle: "c-1", result: "ok" }),
    });
    expect(await runLocalAction("browser_open_page", { url: "https://a.test", background: "yes" }, "Atlas")).toEqual({
      handle: "c-1",
      result: "ok",
    });
    expect(shell.calls.at(-1)).toEqual({
      cmd: "chromium_open_page",
      args: { url: "https://a.test", background: false, owner: null, actor: "Atlas" },
    });
  });

  it.each([
    [
      "click_at",
      { nx: "0.5", ny: 0.25, double: "yes" },
      "local_click_at",
      { monitor: null, nx: 0.5, ny: 0.25, double: false, actor: "Nova" },
    ],
    ["scroll_at", { dy: "3", monitor: "" }, "local_scroll_at", { monitor: null, nx: null, ny: null, dy: 3, dx: null, actor: "Nova" }],
    ["describe_screen", { app: 0, max_elements: "9" }, "local_describe_screen", { app: null, maxElements: null, monitor: null }],
    [
      "browser_handle_dialog",
      { handle: "t-1" },
      "chromium_handle_dialog",
      { handle: "t-1", action: "dismiss", promptText: null, actor: "Nova" },
    ],
    ["browser_set_viewport", { handle: "c-2" }, "chromium_set_viewport", { handle: "c-2", width: 1280, height: 800, actor: "Nova" }],
    [
      "browser_press_keys",
      { handle: "c-2", keys: ["Enter", 5] },
      "chromium_press_keys",
      { handle: "c-2", keys: ["Enter", "5"], actor: "Nova" },
    ],
    // Every command that may raise a consent card carries the companion the order named.
    [
      "connect_app",
      { app: "Calculator", action: "work out a sum" },
      "local_connect_app",
      { app: "Calculator", action: "work out a sum", actor: "Nova" },
    ],
    ["browser_read_page", { handle: "c-2" }, "chromium_read_page", { handle: "c-2", actor: "Nova" }],
    ["browser_current_page", {}, "chromium_current_page", { actor: "Nova" }],
    ["browser_fill", { handle: "c-2" }, "chromium_fill", { handle: "c-2", fields: "[]", actor: "Nova" }],
    ["youtube_captions", { video_id: "abc" }, "local_youtube_captions", { videoId: "abc" }],
  ])("%s %o calls %s with %o", async (verb, args, cmd, expected) => {
    const shell = shellWith({ [cmd]: () => "done" });
    await runLocalAction(verb, args, "Nova");
    expect(shell.calls.at(-1)).toEqual({ cmd, args: expected });
  });

  it("lists tabs from whichever of the two commands answers a list", async () => {
    shellWith({
      browser_list_tabs: () => {
        throw "Safari only exists on the Mac.";
      },
      chromium_list_tabs: () => [{ handle: "c-1", url: "https://a.test" }],
    });
    expect(await runLocalAction("browser_list_tabs", {}, null)).toEqual([{ handle: "c-1", url: "https://a.test" }]);
  });
});
