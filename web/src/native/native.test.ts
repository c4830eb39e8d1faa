import { describe, expect, it, vi } from "vitest";
import {
  accessibilityStatus,
  compactSession,
  getWarmSessions,
  getWorkspaceInfo,
  grantFolderAccess,
  isPathAccessible,
  killAllSessions,
  killSession,
  listenForSkivDriving,
  openFileNatively,
  runPrompt,
} from "./commands";
import { checkForUpdate, createWebviewWindow, emitTo, isDesktopApp, setWebviewZoom, windowChange, windowQuery } from "./ipc";
import { currentOs, getHostPlatform, getPlatformCapabilities, osFromUserAgent, platformLabel, platformWordsFor } from "./platform";
import { flush, installFakeShell } from "../test/fakes";

describe("in a plain browser", () => {
  it("wrappers answer their placeholders without invoking anything", async () => {
    expect(isDesktopApp()).toBe(false);
    expect(await getWorkspaceInfo()).toEqual({
      root_path: "~/CorvuOS",
      workspace_path: "~/CorvuOS/workspace",
      exists: false,
      granted_folders: [],
      storage_bytes: 0,
    });
    expect(await runPrompt("sys", "hi", "m1")).toEqual({
      success: false,
      result_text: "",
      error: "BYO Sub requires the Corvu OS desktop app",
      compaction_pending: false,
    });
    expect(await grantFolderAccess("/a", "A")).toEqual([]);
    expect(await isPathAccessible("/a")).toBe(false);
    expect(await killSession("h")).toBe(false);
    expect(await compactSession("h", "s")).toBe(false);
    await expect(killAllSessions()).resolves.toBeUndefined();
  });

  it("commands without a fallback fail with the desktop-app sentence", async () => {
    await expect(accessibilityStatus()).rejects.toThrow("local_accessibility_status requires the Corvu OS desktop app.");
    await expect(getWarmSessions()).rejects.toThrow("requires the Corvu OS desktop app");
  });

  it("subscriptions yield a do-nothing unsubscribe", async () => {
    const off = await listenForSkivDriving(() => {});
    expect(() => off()).not.toThrow();
  });
});

describe("in the desktop app", () => {
  it.each<[string, unknown[], Record<string, unknown>]>([
    [
      "only the three required keys",
      ["s", "u", "m", undefined, undefined, "", undefined, undefined, undefined, false, ""],
      { systemPrompt: "s", userContent: "u", messageId: "m" },
    ],
    [
      "every optional key when given",
      ["s", "u", "m", { mode: "local" }, "h1", "ctx", "http://api", "jwt", "c1", true, "vol"],
      {
        systemPrompt: "s",
        userContent: "u",
        messageId: "m",
        connection: { mode: "local" },
        helperId: "h1",
        turnContext: "ctx",
        turnContextVolatile: "vol",
        apiBaseUrl: "http://api",
        jwtToken: "jwt",
        conversationId: "c1",
        ephemeral: true,
      },
    ],
    ["an empty user content still starts a session", ["s", "", "m"], { systemPrompt: "s", userContent: "", messageId: "m" }],
  ])("runPrompt sends %s", async (_name, args, sent) => {
    const shell = installFakeShell({ run_prompt: () => ({ success: true, result_text: "hi", error: null, compaction_pending: false }) });
    await (runPrompt as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(shell.calls).toEqual([{ cmd: "run_prompt", args: sent }]);
  });

  it("passes native failure sentences on unchanged", async () => {
    installFakeShell({
      local_accessibility_status: () => {
        throw "Watch state unavailable.";
      },
    });
    await expect(accessibilityStatus()).rejects.toThrow(/^Watch state unavailable\.$/);
  });

  it("killAllSessions kills every warm session and swallows failures", async () => {
    const shell = installFakeShell({
      get_warm_sessions: () => ["a", "b", "c"],
      kill_session: (a) => {
        if (a.helperId === "b") throw "gone";
        return true;
      },
    });
    await killAllSessions();
    expect(shell.calls.filter((c) => c.cmd === "kill_session").map((c) => c.args.helperId)).toEqual(["a", "b", "c"]);
  });

  it("openFileNatively logs a failure instead of passing it on", async () => {
    installFakeShell({
      open_file: () => {
        throw "URLs and custom schemes are not allowed.";
      },
    });
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(openFileNatively("http://x")).resolves.toBeUndefined();
    expect(err).toHaveBeenCalledWith("[native]", "Failed to open file natively:", expect.any(Error));
  });

  it("event handlers get the payload until unsubscribed", async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const off = await listenForSkivDriving((p) => seen.push(p));
    shell.emit("corvu-driving", { active: true, action: "click", stopped: false, actor: null });
    off();
    off();
    shell.emit("corvu-driving", { active: false, action: null, stopped: false, actor: null });
    expect(seen).toEqual([{ active: true, action: "click", stopped: false, actor: null }]);
    expect(shell.listeners("corvu-driving")).toBe(0);
  });

  it("shell operations use the documented wire names and arguments", async () => {
    const shell = installFakeShell(
      {
        "plugin:event|emit_to": () => null,
        "plugin:window|is_maximized": () => true,
        "plugin:window|set_title": () => null,
        "plugin:webview|create_webview_window": () => null,
        "plugin:webview|set_webview_zoom": () => null,
        "plugin:updater|check": () => ({ version: "2.1.0", date: null, body: "notes", rid: 7 }),
      },
      "detached-chat-1",
    );
    await emitTo("main", "xwin:swarm", { action: "fireCone" });
    expect(await windowQuery("is_maximized")).toBe(true);
    await windowChange("set_title", "Chat");
    await createWebviewWindow("detached-chat-2", { url: "/detached/chat/2", title: "Chat" });
    await setWebviewZoom(1.25, "main");
    expect(await checkForUpdate()).toEqual({ version: "2.1.0", date: null, body: "notes", rid: 7 });
    expect(shell.calls).toEqual([
      { cmd: "plugin:event|emit_to", args: { target: "main", event: "xwin:swarm", payload: { action: "fireCone" } } },
      { cmd: "plugin:window|is_maximized", args: { label: "detached-chat-1" } },
      { cmd: "plugin:window|set_title", args: { label: "detached-chat-1", value: "Chat" } },
      {
        cmd: "plugin:webview|create_webview_window",
        args: { label: "detached-chat-2", options: { url: "/detached/chat/2", title: "Chat" } },
      },
      { cmd: "plugin:webview|set_webview_zoom", args: { label: "main", value: 1.25 } },
      { cmd: "plugin:updater|check", args: {} },
    ]);
  });

  it("an updater answer without a release is no update", async () => {
    installFakeShell({ "plugin:updater|check": () => null });
    expect(await checkForUpdate()).toBeNull();
  });
});

describe("platform", () => {
  it.each<[string, string]>([
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Linux-ish", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["", "unknown"],
  ])("user agent %j gives %s", (ua, os) => {
    expect(osFromUserAgent(ua)).toBe(os);
  });

  it("asks the host once and normalises its answer", async () => {
    const shell = installFakeShell({ host_platform: () => ({ os: "linux", arch: "x86_64" }) });
    const [a, b] = await Promise.all([getHostPlatform(), getHostPlatform()]);
    expect(a).toEqual({ os: "linux", arch: "x86_64" });
    expect(b).toBe(a);
    expect(shell.calls).toHaveLength(1);
    expect(currentOs()).toBe("linux");
  });

  it("falls back to the user agent with an empty arch when host_platform fails", async () => {
    installFakeShell({
      host_platform: () => {
        throw "Command host_platform not found";
      },
    });
    const p = await getHostPlatform();
    expect(p).toEqual({ os: osFromUserAgent(), arch: "" });
  });

  it("capabilities are null in a browser and normalised in the app", async () => {
    expect(await getPlatformCapabilities()).toBeNull();
  });

  it("normalises an unknown os in the capabilities", async () => {
    installFakeShell({ local_platform_capabilities: () => ({ os: "beos", see: true }) });
    const { resetPlatformForTests } = await import("./platform");
    resetPlatformForTests();
    expect(await getPlatformCapabilities()).toEqual({ os: "unknown", see: true });
    await flush();
  });

  it("names the machine by its system", () => {
    expect(platformWordsFor("linux").thisMachine).toBe("this computer");
    expect(platformWordsFor("windows").fileManager).toBe("File Explorer");
    expect(platformWordsFor("unknown").modKey).toBe("⌘");
    expect(platformLabel("unknown")).toBe("desktop");
    expect(platformLabel("linux")).toBe("linux");
  });
});
