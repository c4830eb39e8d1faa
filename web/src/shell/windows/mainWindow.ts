// The main window's side of the pop-outs: which panels are out (kept in corvu_detached_chats so
// chat pop-outs come back after a restart) and the relays through which pop-outs reach the
// main window's stores.
import {
  createWebviewWindow,
  windowExists,
  detachedLabel,
  isDesktopApp,
  listenCrossWindow,
  onDockRequest,
  onPanelDetached,
  WEBVIEW_WINDOW_OPTIONS,
} from "../../queries/desktop";
import { panelKey, useDetachedPanelStore } from "../../state/detachedPanels";
import { applyNotifyRelay, NOTIFY_RELAY } from "../../state/notifications";
import { applySwarmRelay, SWARM_RELAY } from "../../state/world";
import { DETACHED_CHATS_KEY, storedDetachedChats, writeStored } from "../../state/stored";

export const RESTORE_DELAY_MS = 500;

export async function restoreDetachedChats(): Promise<void> {
  try {
    for (const id of storedDetachedChats()) {
      const label = detachedLabel("chat", id);
      if (await windowExists(label)) continue;
      await createWebviewWindow(label, {
        url: `/detached/chat/${encodeURIComponent(id)}`,
        title: "Chat — Corvu OS",
        width: 420,
        height: 650,
        minWidth: 320,
        minHeight: 200,
        decorations: true,
        visible: true,
        ...WEBVIEW_WINDOW_OPTIONS,
      });
    }
  } catch (e) {
    console.error("[workspace] Failed to restore detached windows:", e);
  }
}

/** Installs the bookkeeping and the relays; the returned function ends them. */
export function installMainWindowSide(): () => void {
  const store = useDetachedPanelStore.getState();
  for (const id of storedDetachedChats()) store.addPanel(panelKey("chat", id));

  const writeChats = (panels: ReadonlySet<string>) => {
    const ids = [...panels].filter((k) => k.startsWith("chat:")).map((k) => k.slice(5));
    writeStored(DETACHED_CHATS_KEY, JSON.stringify(ids));
  };
  const stopWriting = useDetachedPanelStore.subscribe((s, prev) => {
    if (s.panels !== prev.panels) writeChats(s.panels);
  });

  const offs: Array<Promise<() => void>> = [
    onPanelDetached((p) => useDetachedPanelStore.getState().addPanel(panelKey(p.panelType, p.panelId))),
    onDockRequest((p) => useDetachedPanelStore.getState().removePanel(panelKey(p.panelType, p.panelId))),
    listenCrossWindow(NOTIFY_RELAY, applyNotifyRelay),
    listenCrossWindow(SWARM_RELAY, applySwarmRelay),
  ];
  const restore = isDesktopApp() ? setTimeout(() => void restoreDetachedChats(), RESTORE_DELAY_MS) : null;

  return () => {
    stopWriting();
    if (restore) clearTimeout(restore);
    for (const off of offs) void off.then((f) => f());
  };
}
