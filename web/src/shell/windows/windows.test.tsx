import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeShell } from "../../test/fakes";
import { useDetachedPanelStore } from "../../state/detachedPanels";
import { useNotificationStore } from "../../state/notifications";
import { installMainWindowSide, RESTORE_DELAY_MS } from "./mainWindow";
import { useWindowZoom } from "./useWindowZoom";
import { detachPanel } from "../../ui/useDetachable";

const windowCommands = (open: Set<string>) => ({
  "plugin:window|is_visible": (a: Record<string, unknown>) => {
    if (!open.has(String(a.label))) throw `The window ${String(a.label)} is not open.`;
    return true;
  },
  "plugin:webview|create_webview_window": (a: Record<string, unknown>) => {
    open.add(String(a.label));
    return null;
  },
});

describe("the main window's pop-out bookkeeping", () => {
  it("follows detach and dock announcements in corvu_detached_chats and relays notices into its store", async () => {
    useDetachedPanelStore.setState({ panels: new Set() });
    useNotificationStore.setState({ notifications: [] });
    const shell = installFakeShell({});
    const stop = installMainWindowSide();
    await flush();
    shell.emit("panel:detached", { panelType: "chat", panelId: "a.b c", windowLabel: "detached-chat-a-b-c" });
    shell.emit("panel:detached", { panelType: "artifact", panelId: "x1", windowLabel: "detached-artifact-x1" });
    expect(JSON.parse(localStorage.getItem("corvu_detached_chats") ?? "null")).toEqual(["a.b c"]);
    shell.emit("panel:dock-request", { panelType: "chat", panelId: "a.b c" });
    expect(JSON.parse(localStorage.getItem("corvu_detached_chats") ?? "null")).toEqual([]);
    expect([...useDetachedPanelStore.getState().panels]).toEqual(["artifact:x1"]);
    shell.emit("xwin:notify", {
      action: "push",
      args: [{ id: "from-popout", type: "info", agentName: "Nova", summary: "s", timestamp: "t" }],
    });
    shell.emit("xwin:notify", { action: "explode", args: [] });
    expect(useNotificationStore.getState().notifications.map((n) => n.id)).toEqual(["from-popout"]);
    stop();
    await flush();
    shell.emit("panel:detached", { panelType: "chat", panelId: "late", windowLabel: "detached-chat-late" });
    expect(useDetachedPanelStore.getState().panels.has("chat:late")).toBe(false);
  });

  it("reopens the listed chats 500 ms after start, except those already open", async () => {
    vi.useFakeTimers();
    useDetachedPanelStore.setState({ panels: new Set() });
    localStorage.setItem("corvu_detached_chats", JSON.stringify(["nova", "atlas"]));
    const open = new Set(["detached-chat-atlas"]);
    const shell = installFakeShell(windowCommands(open));
    const stop = installMainWindowSide();
    expect([...useDetachedPanelStore.getState().panels].sort()).toEqual(["chat:atlas", "chat:nova"]);
    await act(async () => {
      vi.advanceTimersByTime(RESTORE_DELAY_MS - 1);
    });
    expect(shell.calls.filter((c) => c.cmd.includes("create"))).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(1);
      await flush(30);
    });
    const created = shell.calls.filter((c) => c.cmd === "plugin:webview|create_webview_window").map((c) => c.args);
    expect(created).toEqual([
      {
        label: "detached-chat-nova",
        options: expect.objectContaining({ url: "/detached/chat/nova", title: "Chat — Corvu OS", width: 420, height: 650 }),
      },
    ]);
    stop();
  });
});

describe("popping a panel out", () => {
  // The shell as it is: one window per label, and a pop-out that is docking goes a moment later.
  const popOutShell = (open: Set<string>) =>
    installFakeShell({
      ...windowCommands(open),
      "plugin:webview|create_webview_window": (a: Record<string, unknown>) => {
        const label = String(a.label);
        if (open.has(label)) throw `A window labelled ${label} already exists.`;
        open.add(label);
        return null;
      },
      "plugin:window|unminimize": () => null,
      "plugin:window|set_focus": () => null,
      "plugin:event|emit_to": () => null,
    });
  const spec = { panelType: "chat", panelId: "a.b c", defaultTitle: "Chat — Corvu OS" };
  const label = "detached-chat-a-b-c";

  it.each([
    { name: "nothing open: a new window", open: false, listed: false, goesAfterMs: null, created: 1, focused: 0 },
    { name: "still out: brought forward, not replaced", open: true, listed: true, goesAfterMs: null, created: 0, focused: 1 },
    { name: "docking: the new window waits for the old one to go", open: true, listed: false, goesAfterMs: 150, created: 1, focused: 0 },
  ])("$name", async ({ open: isOpen, listed, goesAfterMs, created, focused }) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    useDetachedPanelStore.setState({ panels: new Set(listed ? ["chat:a.b c"] : []) });
    const open = new Set(isOpen ? [label] : []);
    const shell = popOutShell(open);
    if (goesAfterMs !== null) setTimeout(() => open.delete(label), goesAfterMs);
    await detachPanel(spec);
    const count = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd && (c.args.label === label || cmd.includes("create"))).length;
    expect(count("plugin:webview|create_webview_window")).toBe(created);
    expect(count("plugin:window|set_focus")).toBe(focused);
    expect(shell.calls.some((c) => c.cmd === "plugin:window|close")).toBe(false);
    expect(errors).not.toHaveBeenCalled();
    expect(open.has(label)).toBe(true);
    expect(shell.calls.filter((c) => c.cmd === "plugin:event|emit_to").map((c) => c.args.event)).toEqual(["panel:detached"]);
    errors.mockRestore();
  });
});

function ZoomHost({ onNavigate }: { onNavigate: (v: string) => void }) {
  useWindowZoom(onNavigate);
  return null;
}

describe("the main window's zoom", () => {
  it("menu-zoom sets only numbers, clamped; Ctrl keys step; menu-navigate passes on; a rescaled screen keeps the size", async () => {
    let scale = 1;
    const shell = installFakeShell({ "plugin:webview|set_webview_zoom": () => null, "plugin:window|scale_factor": () => scale });
    localStorage.setItem("corvu-zoom-level", "1");
    const onNavigate = vi.fn();
    render(<ZoomHost onNavigate={onNavigate} />);
    await act(() => flush());
    const zooms = () => shell.calls.filter((c) => c.cmd === "plugin:webview|set_webview_zoom").map((c) => c.args.value);
    shell.emit("menu-zoom", "abc");
    shell.emit("menu-zoom", "1.5");
    shell.emit("menu-zoom", "3.0");
    await act(() => flush());
    expect(zooms()).toEqual([1, 1.5, 2]);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "-", ctrlKey: true })));
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "0", ctrlKey: true })));
    await act(() => flush());
    expect(zooms().slice(-2)).toEqual([1.9, 1]);
    expect(localStorage.getItem("corvu-zoom-level")).toBe("1");
    shell.emit("menu-navigate", "settings");
    expect(onNavigate).toHaveBeenCalledWith("settings");
    scale = 2;
    shell.emit("window-moved", null);
    await act(() => flush());
    expect(zooms().at(-1)).toBe(2);
  });
});
