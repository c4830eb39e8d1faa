// Popping a panel out into a window of its own, and docking it back.
import { useMemo } from "react";
import { announceDetached, createWebviewWindow, detachedLabel, isDesktopApp, requestDock, windowChange } from "../../queries/desktop";
import { WEBVIEW_WINDOW_OPTIONS } from "./windowOptions";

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
    // A window already open for this panel is replaced by a fresh one.
    await windowChange("close", undefined, label).catch(() => undefined);
    await wait(100);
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
