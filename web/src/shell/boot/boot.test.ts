import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/fakes";
import { useNotificationStore } from "../../state/notifications";
import { createQueryClient, mutationFailureSummary } from "./queryClient";
import { ReportingClient, reportingClient, sendCrashReport, setupErrorReporting, type CrashReport } from "./reporting";
import { FORCED_OFF_REASON, isWebglAllowed, isWebglError, markWebglBroken, probeWebgl, webglStatus } from "../../state/webgl";

describe("graphics availability", () => {
  it.each<[string, () => void]>([
    ["local storage", () => localStorage.setItem("corvu.webgl", "off")],
    ["the address", () => window.history.replaceState(null, "", "/?webgl=off")],
  ])("the override in %s forces WebGL off without creating a canvas", (_name, set) => {
    set();
    const create = vi.spyOn(document, "createElement");
    expect(probeWebgl()).toBe(false);
    expect(webglStatus.getState()).toEqual({ status: "forced-off", reason: FORCED_OFF_REASON });
    expect(create).not.toHaveBeenCalledWith("canvas");
    window.history.replaceState(null, "", "/");
  });

  it("another value of the parameter does not force it off", () => {
    window.history.replaceState(null, "", "/?webgl=on");
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    probeWebgl();
    expect(webglStatus.getState()).toEqual({ status: "unavailable", reason: "no webgl context at probe" });
    window.history.replaceState(null, "", "/");
  });

  it("a context found at the probe makes it available, and the answer is kept", () => {
    const lose = vi.fn();
    const getContext = vi.fn(() => ({ getExtension: () => ({ loseContext: lose }) }));
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(getContext as never);
    expect(probeWebgl()).toBe(true);
    expect(probeWebgl()).toBe(true);
    expect(getContext).toHaveBeenCalledTimes(1);
    expect(getContext).toHaveBeenCalledWith("webgl2", { failIfMajorPerformanceCaveat: false });
    expect(lose).toHaveBeenCalled();
    expect(webglStatus.getState().status).toBe("available");
  });

  it("a broken report keeps its first 200 characters and the first reason", () => {
    markWebglBroken("x".repeat(500));
    markWebglBroken("second");
    expect(webglStatus.getState()).toEqual({ status: "broken", reason: "x".repeat(200) });
    expect(isWebglAllowed()).toBe(false);
  });

  it.each<[unknown, boolean]>([
    [new Error("CONTEXT LOST while drawing"), true],
    ["WebGL is not supported", true],
    [new Error("Could not create a rendering context"), true],
    [new Error("Request failed with 500"), false],
  ])("isWebglError(%s) is %s", (error, want) => {
    expect(isWebglError(error)).toBe(want);
  });

  it.each([
    ["available", true],
    ["unknown", true],
    ["unavailable", false],
    ["broken", false],
    ["forced-off", false],
  ] as const)("status %s allows WebGL: %s", (status, want) => {
    expect(isWebglAllowed(status)).toBe(want);
  });
});

describe("crash reports", () => {
  function client(sent: CrashReport[]): ReportingClient {
    return setupErrorReporting(async (r) => {
      sent.push(r);
    });
  }

  it("nothing is sent without consent", async () => {
    const sent: CrashReport[] = [];
    const c = client(sent);
    c.captureException(new Error("boom"));
    await c.flush(10);
    expect(sent).toEqual([]);
    expect(c.enabled).toBe(false);
  });

  it("each consented crash sends one report with the browser's tags, and sending is off again after", async () => {
    const sent: CrashReport[] = [];
    client(sent);
    await sendCrashReport(new Error("first"));
    await sendCrashReport(new Error("second"));
    expect(sent.map((r) => r.message)).toEqual(["first", "second"]);
    expect(Object.keys(sent[0]!.tags).sort()).toEqual(["os", "webgl"]);
    expect(sent[0]!.release).toBeNull();
    expect(reportingClient()!.enabled).toBe(false);
  });

  it("the wait for delivery ends after 2 s", async () => {
    vi.useFakeTimers();
    setupErrorReporting(() => new Promise(() => {}));
    let done = false;
    void sendCrashReport(new Error("x")).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(reportingClient()!.enabled).toBe(false);
  });

  it("in the app the release and version tag follow the app's version, and the webgl tag follows changes", async () => {
    installFakeShell({ "plugin:app|version": () => "2.0.12", host_platform: () => ({ os: "linux", arch: "x86_64" }) });
    const c = setupErrorReporting(async () => {});
    await vi.waitFor(() => expect(c.release).toBe("corvu-desktop@2.0.12"), { timeout: 5000 });
    expect(c.tags.app_version).toBe("2.0.12");
    await vi.waitFor(() => expect(c.tags.os).toBe("linux"), { timeout: 5000 });
    markWebglBroken("lost");
    expect(c.tags.webgl).toBe("broken");
  });
});

describe("failed changes", () => {
  it.each<[Record<string, unknown> | undefined, string]>([
    [{ action: "save the note" }, "Couldn't save the note. Nothing was changed — try again."],
    [{ action: 3 }, "That change didn't go through. Nothing was changed — try again."],
    [undefined, "That change didn't go through. Nothing was changed — try again."],
  ])("meta %j reads %j", (meta, text) => {
    expect(mutationFailureSummary(meta)).toBe(text);
  });

  it("notify only when the change has no failure handler of its own", async () => {
    useNotificationStore.getState().clear();
    const qc = createQueryClient();
    const failing = () => Promise.reject(new Error("no"));
    await qc
      .getMutationCache()
      .build(qc, { mutationFn: failing, meta: { action: "rename it" } })
      .execute(undefined)
      .catch(() => {});
    await qc
      .getMutationCache()
      .build(qc, { mutationFn: failing, onError: () => {} })
      .execute(undefined)
      .catch(() => {});
    const list = useNotificationStore.getState().notifications;
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({
      type: "failure",
      agentName: "System",
      summary: "Couldn't rename it. Nothing was changed — try again.",
    });
    expect(list[0]!.id).toMatch(/^mutation-error-\d+-\d+$/);
  });
});

describe("the main window's services", () => {
  // Each case loads the starter afresh: it remembers that it started for the page's life.
  async function starter() {
    vi.resetModules();
    const services = await import("./services");
    const { actionBridge } = await import("../../services/actionBridge");
    const { grantRequestIntake } = await import("../../services/grantRequests");
    const { folderWatcher } = await import("../../services/folderWatcher");
    const started: string[] = [];
    for (const service of [folderWatcher, grantRequestIntake, actionBridge]) {
      vi.spyOn(service, "start").mockImplementation(() => void started.push(service.name));
    }
    return { start: services.startMainWindowServices, started };
  }

  it("start in their written order, once per page, in the desktop app", async () => {
    installFakeShell();
    const { start, started } = await starter();
    start();
    start();
    expect(started).toEqual(["action bridge", "grant-request intake", "folder watcher"]);
  });

  it("start nothing in a plain browser", async () => {
    const { start, started } = await starter();
    start();
    expect(started).toEqual([]);
  });
});
