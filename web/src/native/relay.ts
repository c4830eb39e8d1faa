// The relay between windows: pop-outs send events to the window labelled "main" only, which owns
// the shared state (notifications, the world's effects, the set of popped-out panels). Outside
// the desktop app every operation does nothing and every subscription is a no-op.
import { currentWindowLabel, emitTo, isDesktopApp, listenEvent } from "./ipc";

export const MAIN_WINDOW = "main";

/** True in the main window (and in a plain browser, where there is only one window). */
export function isMainWindow(): boolean {
  return currentWindowLabel() === MAIN_WINDOW;
}

/** A relay payload: the operation's name and its arguments. */
export interface RelayMessage {
  action: string;
  args: unknown[];
}

export function isRelayMessage(value: unknown): value is RelayMessage {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as RelayMessage).action === "string" &&
    Array.isArray((value as RelayMessage).args)
  );
}

/** Sends an event to the main window only; a failure is dropped (the relay has no acknowledgement). */
export function emitToMain(event: string, payload: unknown): void {
  if (!isDesktopApp()) return;
  void emitTo(MAIN_WINDOW, event, payload).catch(() => undefined);
}

export function listenCrossWindow(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return listenEvent<unknown>(event, handler);
}

export interface PanelRef {
  panelType: string;
  panelId: string;
}

export const PANEL_DETACHED = "panel:detached";
export const PANEL_DOCK_REQUEST = "panel:dock-request";

export function announceDetached(p: PanelRef & { windowLabel: string }): void {
  emitToMain(PANEL_DETACHED, p);
}

export function requestDock(p: PanelRef): void {
  emitToMain(PANEL_DOCK_REQUEST, p);
}

function panelOf(value: unknown): PanelRef | null {
  if (typeof value !== "object" || value === null) return null;
  const { panelType, panelId } = value as Record<string, unknown>;
  return typeof panelType === "string" && typeof panelId === "string" ? { panelType, panelId } : null;
}

export function onPanelDetached(handler: (p: PanelRef) => void): Promise<() => void> {
  return listenCrossWindow(PANEL_DETACHED, (v) => {
    const p = panelOf(v);
    if (p) handler(p);
  });
}

export function onDockRequest(handler: (p: PanelRef) => void): Promise<() => void> {
  return listenCrossWindow(PANEL_DOCK_REQUEST, (v) => {
    const p = panelOf(v);
    if (p) handler(p);
  });
}

/** The label of a panel's pop-out: every character outside A–Z, a–z, 0–9, "-" and "_" becomes "-". */
export function detachedLabel(panelType: string, panelId: string): string {
  return `detached-${panelType}-${panelId.replace(/[^A-Za-z0-9_-]/g, "-")}`;
}
