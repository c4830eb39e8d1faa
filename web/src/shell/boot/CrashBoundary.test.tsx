import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/fakes";
import { CrashBoundary, crashLogLine } from "./CrashBoundary";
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

  it("names the error and at most six components on one line", () => {
    const stack = "\n    at Fragile (a.tsx:1)\n    at div\n    at B\n    at C\n    at D\n    at E\n    at F";
    expect(crashLogLine(new TypeError("x.find is not a function"), stack)).toBe(
      "TypeError: x.find is not a function — in at Fragile (a.tsx:1) < at div < at B < at C < at D < at E",
    );
    expect(crashLogLine("plain", null)).toBe("plain");
  });
});
