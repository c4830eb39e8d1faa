// Popping a panel out into a window of its own, and docking it back.
import { useMemo } from "react";
import {
  announceDetached,
  createWebviewWindow,
  detachedLabel,
  isDesktopApp,
  requestDock,
  WEBVIEW_WINDOW_OPTIONS,
  windowChange,
  windowExists,
} from "../queries/desktop";
import { panelKey, useDetachedPanelStore } from "../state/detachedPanels";

export interface DetachableSpec {
  panelType: string;
  panelId: string;
  defaultTitle: string;
  defaultWidth?: number;
  defaultHeight?: number;
  minWidth?: number;
  minHeight?: number;
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** How long a new pop-out waits for the closing window of the same panel to go. */
export const CLOSING_WINDOW_WAIT_MS = 2000;

async function windowGone(label: string): Promise<boolean> {
  for (let waited = 0; waited < CLOSING_WINDOW_WAIT_MS; waited += 50) {
    if (!(await windowExists(label))) return true;
    await wait(50);
  }
  return false;
}

export const isDetachedPage = () => typeof window !== "undefined" && window.location.pathname.startsWith("/detached/");

export async function detachPanel(spec: DetachableSpec): Promise<void> {
  const { panelType, panelId, defaultTitle, defaultWidth = 600, defaultHeight = 500, minWidth = 320, minHeight = 200 } = spec;
  const label = detachedLabel(panelType, panelId);
  const url = `/detached/${panelType}/${encodeURIComponent(panelId)}`;
  if (!isDesktopApp()) {
    window.open(url, label, `width=${defaultWidth},height=${defaultHeight}`);
    announceDetached({ panelType, panelId, windowLabel: label });
    return;
  }
  try {
    if (await windowExists(label)) {
      // A panel still out is brought forward, not replaced: closing it would go through the held
      // close (dock, then destroy a moment later) and meet the new window's label. A window whose
      // panel was docked already is on its way out: the new one waits until it is gone.
      const closing = !useDetachedPanelStore.getState().panels.has(panelKey(panelType, panelId));
      if (!closing || !(await windowGone(label))) {
        await windowChange("unminimize", undefined, label).catch(() => undefined);
        await windowChange("set_focus", undefined, label).catch(() => undefined);
        announceDetached({ panelType, panelId, windowLabel: label });
        return;
      }
    }
    await createWebviewWindow(label, {
      url,
      title: defaultTitle,
      width: defaultWidth,
      height: defaultHeight,
      minWidth,
      minHeight,
      decorations: true,
      visible: true,
      focus: true,
      ...WEBVIEW_WINDOW_OPTIONS,
    });
    announceDetached({ panelType, panelId, windowLabel: label });
  } catch (e) {
    console.error("[detachable] Error in detach:", e);
  }
}

export function dockPanel(panelType: string, panelId: string): void {
  requestDock({ panelType, panelId });
  setTimeout(() => {
    if (isDesktopApp()) {
      windowChange("close").catch((e: unknown) => console.error("[detachable] Error closing detached window:", e));
    } else {
      window.close();
    }
  }, 150);
}

export function useDetachable(spec: DetachableSpec) {
  const detached = useMemo(isDetachedPage, []);
  return {
    windowLabel: detachedLabel(spec.panelType, spec.panelId),
    isDetached: detached,
    detach: () => (detached ? Promise.resolve() : detachPanel(spec)),
    dock: () => {
      if (detached) dockPanel(spec.panelType, spec.panelId);
    },
  };
}
