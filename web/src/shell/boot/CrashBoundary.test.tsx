import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/fakes";
import { CrashBoundary, crashLogLine, cutShortByLeaving, LEAVING_MS } from "./CrashBoundary";
import { setupErrorReporting, type CrashReport } from "./reporting";

let explode = true;
function Fragile() {
  if (explode) throw new Error("render failed");
  return <p>page content</p>;
}

function Counter() {
  const [n] = useState(1);
  return <Fragile key={n} />;
}

describe("crash screen", () => {
  it.each<[string, string, number]>([
    ["Dismiss", "Dismiss", 0],
    ["Send Report", "Send Report", 1],
  ])("%s forgets the error and draws the page again", async (_name, button, reports) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const sent: CrashReport[] = [];
    setupErrorReporting(async (r) => {
      sent.push(r);
    });
    explode = true;
    render(
      <CrashBoundary>
        <Counter />
      </CrashBoundary>,
    );
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(sent).toHaveLength(0);
    explode = false;
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(await screen.findByText("page content")).toBeTruthy();
    await vi.waitFor(() => expect(sent).toHaveLength(reports), { timeout: 5000 });
    if (reports) expect(sent[0]!.message).toBe("render failed");
  });

  it("a new error while drawing again shows the screen again", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    explode = true;
    render(
      <CrashBoundary>
        <Fragile />
      </CrashBoundary>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });

  it("writes the crash into the program's log", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = installFakeShell({ log_from_webview: () => null });
    explode = true;
    render(
      <CrashBoundary>
        <Fragile />
      </CrashBoundary>,
    );
    await vi.waitFor(() => expect(shell.calls.filter((c) => c.cmd === "log_from_webview")).toHaveLength(1));
    const args = shell.calls.find((c) => c.cmd === "log_from_webview")!.args;
    expect(args).toMatchObject({ level: "error", scope: "crash" });
    expect(String(args.message)).toMatch(/^Error: render failed — in .*Fragile/);
  });

  it.each<[string, Error, boolean, boolean]>([
    ["an import cut short by a reload shows nothing and logs nothing", new TypeError("Importing a module script failed."), true, false],
    ["an import failing with the page staying is a crash", new TypeError("Importing a module script failed."), false, true],
    [
      "a chunk's stylesheet cut short by a reload shows nothing and logs nothing",
      new Error("Unable to preload CSS for corvu://localhost/assets/shell-C1UslWWS.css"),
      true,
      false,
    ],
    ["a chunk's stylesheet failing with the page staying is a crash", new Error("Unable to preload CSS for /assets/a.css"), false, true],
    ["another error while the page is leaving is a crash", new TypeError("x.find is not a function"), true, true],
  ])("%s", async (_name, error, leaving, crash) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = installFakeShell({ log_from_webview: () => null });
    let throwNow: (() => void) | null = null;
    function Later() {
      const [failed, setFailed] = useState(false);
      throwNow = () => setFailed(true);
      if (failed) throw error;
      return <p>page content</p>;
    }
    render(
      <CrashBoundary>
        <Later />
      </CrashBoundary>,
    );
    if (leaving) window.dispatchEvent(new Event("beforeunload"));
    act(() => throwNow!());
    expect(screen.queryByRole("alertdialog") !== null).toBe(crash);
    expect(screen.queryByText("page content")).toBeNull();
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.calls.filter((c) => c.cmd === "log_from_webview")).toHaveLength(crash ? 1 : 0);
    window.dispatchEvent(new Event("pageshow"));
  });

  it("puts cut-short imports down to leaving only for a while after the page was asked to unload", () => {
    const cut = new TypeError("Failed to fetch dynamically imported module: corvu://localhost/assets/a.js");
    expect(cutShortByLeaving(cut, null, 1000)).toBe(false);
    expect(cutShortByLeaving(cut, 1000, 1000 + LEAVING_MS - 1)).toBe(true);
    expect(cutShortByLeaving(cut, 1000, 1000 + LEAVING_MS)).toBe(false);
    expect(cutShortByLeaving(new Error("Importing a module script failed."), 1000, 1000)).toBe(false);
    const sheet = new Error("Unable to preload CSS for corvu://localhost/assets/a.css");
    expect(cutShortByLeaving(sheet, 1000, 1000 + LEAVING_MS - 1)).toBe(true);
    expect(cutShortByLeaving(sheet, 1000, 1000 + LEAVING_MS)).toBe(false);
  });

  it("names the error and at most six components on one line", () => {
    const stack = "\n    at Fragile (a.tsx:1)\n    at div\n    at B\n    at C\n    at D\n    at E\n    at F";
    expect(crashLogLine(new TypeError("x.find is not a function"), stack)).toBe(
      "TypeError: x.find is not a function — in at Fragile (a.tsx:1) < at div < at B < at C < at D < at E",
    );
    expect(crashLogLine("plain", null)).toBe("plain");
  });
});
