import { beforeEach, describe, expect, it, vi } from "vitest";
import { diagnosticsBlock, EMPTY_LOG_LINE, logFromWebview, redactLogText, shortenLogText, TOKEN_PREFIXES } from "../../queries/diagnostics";
import { flush, installFakeShell, stubFetch } from "../../test/fakes";
import {
  checkWhatsNew,
  createUpdateWatch,
  resetUpdateWatchForTests,
  startUpdateWatch,
  updateCheckHeaders,
  WHATSNEW_SEEN_KEY,
  type CheckKind,
} from "./updateWatch";

const MIN = 60_000;

/** A watch over a scripted check and a clock the test moves. */
function scriptedWatch(answers: Array<{ version: string } | null>, opts: { runLaunchCheck?: boolean } = {}) {
  let clock = 0;
  let visible: () => void = () => undefined;
  let tick: () => void = () => undefined;
  const checks: CheckKind[] = [];
  const found: string[] = [];
  const duplicates: string[] = [];
  let launchCurrent = 0;
  const stop = createUpdateWatch({
    check: async (kind) => {
      checks.push(kind);
      return answers.shift() ?? null;
    },
    onFound: (h, kind) => found.push(`${h.version}:${kind}`),
    onDuplicate: (h) => duplicates.push(h.version),
    onLaunchCurrent: () => void launchCurrent++,
    onError: () => undefined,
    onVisible: (cb) => {
      visible = cb;
      return () => (visible = () => undefined);
    },
    runLaunchCheck: opts.runLaunchCheck,
    now: () => clock,
    setInterval: (fn) => {
      tick = fn;
      return 1;
    },
    clearInterval: () => (tick = () => undefined),
  });
  return {
    checks,
    found,
    duplicates,
    launchCurrent: () => launchCurrent,
    advance: (ms: number) => (clock += ms),
    show: () => visible(),
    tick: () => tick(),
    stop,
  };
}

beforeEach(() => resetUpdateWatchForTests());

describe("update watch", () => {
  it("the window shown again 59 minutes after the last check asks nothing, after 61 one recheck", async () => {
    const w = scriptedWatch([null]);
    await flush();
    expect(w.checks).toEqual(["launch"]);
    expect(w.launchCurrent()).toBe(1);
    w.advance(59 * MIN);
    w.show();
    await flush();
    expect(w.checks).toEqual(["launch"]);
    w.advance(2 * MIN);
    w.show();
    await flush();
    expect(w.checks).toEqual(["launch", "recheck"]);
  });

  it("one version found twice is announced once and its second handle closed; nothing runs after stop", async () => {
    const w = scriptedWatch([{ version: "2.1.0" }, { version: "2.1.0" }, { version: "2.2.0" }]);
    await flush();
    w.tick();
    await flush();
    expect(w.found).toEqual(["2.1.0:launch"]);
    expect(w.duplicates).toEqual(["2.1.0"]);
    w.stop();
    w.tick();
    w.show();
    await flush();
    expect(w.checks).toHaveLength(2);
  });

  it("a recheck due while a check runs is dropped; a watch started later runs no launch check", async () => {
    let release: (v: null) => void = () => undefined;
    const checks: CheckKind[] = [];
    let tick: () => void = () => undefined;
    createUpdateWatch({
      check: (kind) => {
        checks.push(kind);
        return new Promise((r) => (release = r));
      },
      onFound: () => undefined,
      onDuplicate: () => undefined,
      onLaunchCurrent: () => undefined,
      onError: () => undefined,
      onVisible: () => () => undefined,
      setInterval: (fn) => ((tick = fn), 1),
      clearInterval: () => undefined,
    });
    tick();
    expect(checks).toEqual(["launch"]);
    release(null);
    await flush();
    const later = scriptedWatch([], { runLaunchCheck: false });
    await flush();
    expect(later.checks).toEqual([]);
  });

  it("the launch check sends the version, the platform and the kind, and nothing else", async () => {
    const shell = installFakeShell({
      "plugin:app|version": () => "2.0.12",
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      "plugin:updater|check": () => null,
      log_from_webview: () => null,
    });
    stubFetch(() => ({ status: 404 }));
    expect(await updateCheckHeaders("launch")).toEqual({
      "X-Corvu-App-Version": "2.0.12",
      "X-Corvu-App-Platform": "linux",
      "X-Corvu-Update-Check": "launch",
    });
    const stop = startUpdateWatch({ onLaunch: () => undefined, onBackground: () => undefined });
    await vi.waitFor(() => expect(shell.calls.some((c) => c.cmd === "plugin:updater|check")).toBe(true));
    stop();
    expect(shell.calls.find((c) => c.cmd === "plugin:updater|check")!.args).toEqual({
      headers: { "X-Corvu-App-Version": "2.0.12", "X-Corvu-App-Platform": "linux", "X-Corvu-Update-Check": "launch" },
    });
  });

  it("outside the desktop app nothing is asked and the stop function is harmless", () => {
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    const stop = startUpdateWatch({ onLaunch: () => undefined, onBackground: () => undefined });
    stop();
    expect(seen).toHaveLength(0);
  });

  it("the running version's notes show once; a manifest of another version shows nothing", async () => {
    installFakeShell({ "plugin:app|version": () => "2.0.12" });
    let manifest: Record<string, unknown> = { version: "2.0.11", notes: "old" };
    stubFetch(() => ({ status: 200, body: manifest }));
    const shown: string[] = [];
    await checkWhatsNew((n) => shown.push(n.notes));
    expect(localStorage.getItem(WHATSNEW_SEEN_KEY)).toBeNull();
    manifest = { version: "2.0.12", notes: "  Faster start.  ", pub_date: "2026-12-01" };
    await checkWhatsNew((n) => shown.push(n.notes));
    await checkWhatsNew((n) => shown.push(n.notes));
    expect(shown).toEqual(["Faster start."]);
    expect(localStorage.getItem(WHATSNEW_SEEN_KEY)).toBe("2.0.12");
  });

  it("an install failure is logged with its reason and passed on", async () => {
    const shell = installFakeShell({
      "plugin:app|version": () => "2.0.12",
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      "plugin:updater|check": () => ({ version: "2.1.0", date: "", body: "New", rid: 7 }),
      "plugin:updater|download_and_install": () => {
        throw "The update package's signature does not verify.";
      },
      log_from_webview: () => null,
    });
    const notices: Array<{ install: () => Promise<void> }> = [];
    const stop = startUpdateWatch({ onLaunch: (n) => notices.push(n), onBackground: () => undefined });
    await vi.waitFor(() => expect(notices).toHaveLength(1));
    stop();
    await expect(notices[0]!.install()).rejects.toThrow("signature");
    const logged = shell.calls.filter((c) => c.cmd === "log_from_webview").map((c) => c.args.message);
    expect(logged).toEqual([
      "update 2.1.0 available (launch check)",
      "download/install of 2.1.0 failed: The update package's signature does not verify.",
    ]);
    expect(shell.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
  });
});

describe("log forwarding", () => {
  it.each([
    ["token: abc123", "token=[redacted]"],
    ["Authorization=Bearer xyz", "Authorization=[redacted]"],
    ["see Bearer xyz", "see Bearer [redacted]"],
    ["lower bearer xyz and BEARER abc", "lower Bearer [redacted] and Bearer [redacted]"],
    ["API_KEY = sk-1", "API_KEY=[redacted]"],
    ["password:hunter2 and more", "password=[redacted] and more"],
    ["mytoken: keep", "mytoken: keep"],
  ])("%j is cleaned to %j", (raw, cleaned) => {
    expect(redactLogText(raw)).toBe(cleaned);
  });

  it("every token prefix is redacted once long enough, and only at the start of a word", () => {
    for (const p of TOKEN_PREFIXES) {
      expect(redactLogText(`got ${p}${"a".repeat(17)} ok`)).toBe("got [redacted] ok");
      expect(redactLogText(`got ${p}${"a".repeat(16)} ok`)).toBe(`got ${p}${"a".repeat(16)} ok`);
      expect(redactLogText(`got x${p}${"a".repeat(20)}`)).toBe(`got x${p}${"a".repeat(20)}`);
    }
  });

  it("a long message is cut at 2,000 characters and several lines arrive as one", () => {
    expect(shortenLogText("x".repeat(2_500))).toBe(`${"x".repeat(2_000)} …[truncated]`);
    expect(shortenLogText("  one\n\ttwo \r\n three ")).toBe("one two three");
  });

  it("a forwarded line is cleaned before it leaves the page; outside the app nothing is sent", async () => {
    logFromWebview("info", "updater", "lost");
    const shell = installFakeShell({ log_from_webview: () => null });
    logFromWebview("warn", "upload", "failed\nwith token: abc");
    await flush();
    expect(shell.calls).toEqual([
      { cmd: "log_from_webview", args: { level: "warn", scope: "upload", message: "failed with token=[redacted]" } },
    ]);
  });

  it("the diagnostics block ends with a line break and names an empty log", () => {
    const block = diagnosticsBlock("2.0.12", "", "/home/a/.local/share/corvu/logs/corvu-os.log", "  \n", new Date("2026-12-17T08:00:00Z"));
    expect(block).toBe(
      [
        "Corvu OS diagnostics — v2.0.12 (unknown)",
        "Captured 2026-12-17T08:00:00.000Z",
        "Full log: /home/a/.local/share/corvu/logs/corvu-os.log",
        "",
        EMPTY_LOG_LINE,
        "",
      ].join("\n"),
    );
    expect(diagnosticsBlock("1", "Linux x86_64", "p", "Bearer abc\n")).toContain("\n\nBearer [redacted]\n");
  });
});
