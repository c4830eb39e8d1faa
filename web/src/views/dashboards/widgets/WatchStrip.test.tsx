import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { WatchStrip } from "./WatchStrip";

function installShell(notes: unknown[]) {
  const listeners: Array<(e: { payload: unknown }) => void> = [];
  let calls = 0;
  window.__CORVU_IPC__ = {
    windowLabel: "main",
    invoke: async (cmd: string) => {
      if (cmd === "local_watch_notes") {
        calls += 1;
        return notes;
      }
      if (cmd === "host_platform") return { os: "linux", arch: "x86_64" };
      throw `Command ${cmd} not found`;
    },
    listen: async (_event: string, h: (e: { payload: unknown }) => void) => {
      listeners.push(h);
      return () => undefined;
    },
  } as unknown as typeof window.__CORVU_IPC__;
  return { emit: (payload: unknown) => listeners.forEach((h) => h({ payload })), calls: () => calls };
}

describe("WatchStrip", () => {
  it("is absent outside the desktop app", () => {
    render(<WatchStrip />);
    expect(screen.queryByTestId("watch-strip")).toBeNull();
  });

  it("shows the newest notes while a companion follows along, polling every 4 s, and keeps them after", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const at = new Date(2024, 2, 5, 9, 7).getTime();
    const shell = installShell([
      { at_ms: at, monitor: "main", app: "Editor" },
      { at_ms: at + 60_000, monitor: "main", app: null },
    ]);
    render(<WatchStrip />);
    await screen.findByText("A companion is following along");
    act(() => shell.emit({ active: true, actor: "Nova" }));
    await screen.findByText("Nova is following along");
    expect(screen.getByTestId("watch-strip").textContent).toMatch(/9:08 AM an app it could not name.*9:07 AM Editor/);
    const before = shell.calls();
    await act(async () => void (await vi.advanceTimersByTimeAsync(4_000)));
    expect(shell.calls()).toBeGreaterThan(before);
    act(() => shell.emit({ active: false, actor: null }));
    await screen.findByText("Last session");
    expect(screen.getByText("Editor", { exact: false })).toBeTruthy();
  });
});
