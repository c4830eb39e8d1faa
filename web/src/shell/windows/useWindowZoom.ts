// The main window's zoom: keys, the View menu's "menu-zoom", the stored level, and keeping the
// page's physical size when the window moves to a screen of another scale. "menu-navigate" is
// handed to the shell's view setter.
import { useEffect } from "react";
import { isDesktopApp, listenEvent, setWebviewZoom, windowQuery } from "../../queries/desktop";
import { readStored, writeStored, ZOOM_KEY } from "../../state/stored";

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;

export const clampZoom = (level: number) => Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, level)) * 100) / 100;

export function initialZoom(screenWidth: number = window.screen?.width ?? 0): number {
  const stored = Number(readStored(ZOOM_KEY));
  if (readStored(ZOOM_KEY) !== null && Number.isFinite(stored) && stored > 0) return clampZoom(stored);
  return screenWidth > 0 && screenWidth <= 1512 ? 1 : 1.1;
}

function scaleRoot(level: number): void {
  const root = document.documentElement;
  if (level === 1) {
    root.style.removeProperty("transform");
    root.style.removeProperty("transform-origin");
    root.style.removeProperty("width");
    root.style.removeProperty("height");
    return;
  }
  root.style.transform = `scale(${level})`;
  root.style.transformOrigin = "0 0";
  root.style.width = `${100 / level}%`;
  root.style.height = `${100 / level}%`;
}

let current = 1;

export async function applyZoom(level: number, opts: { store?: boolean; atStart?: boolean } = {}): Promise<number> {
  const next = clampZoom(level);
  current = next;
  if (opts.store !== false) writeStored(ZOOM_KEY, String(next));
  try {
    await setWebviewZoom(next);
  } catch {
    if (!opts.atStart || next !== 1) scaleRoot(next);
  }
  return next;
}

/** A "menu-zoom" payload: the level as text; anything that is not a number is ignored. */
export function menuZoomLevel(payload: unknown): number | null {
  if (typeof payload !== "string" && typeof payload !== "number") return null;
  const n = typeof payload === "number" ? payload : payload.trim() === "" ? Number.NaN : Number(payload);
  return Number.isFinite(n) ? n : null;
}

/** The zoom step a key press asks for: "+1", "-1", "reset" or nothing. */
export function zoomKey(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "key">): "in" | "out" | "reset" | null {
  if (!(e.ctrlKey || e.metaKey)) return null;
  if (e.key === "=" || e.key === "+") return "in";
  if (e.key === "-") return "out";
  if (e.key === "0") return "reset";
  return null;
}

export function useWindowZoom(onNavigate: (view: string) => void): void {
  useEffect(() => {
    if (!isDesktopApp()) return;
    let live = true;
    current = initialZoom();
    void applyZoom(current, { store: false, atStart: true });

    const onKey = (e: KeyboardEvent) => {
      const step = zoomKey(e);
      if (!step) return;
      e.preventDefault();
      void applyZoom(step === "reset" ? 1 : current + (step === "in" ? ZOOM_STEP : -ZOOM_STEP));
    };
    window.addEventListener("keydown", onKey);

    let scale: number | null = null;
    const readScale = async () => {
      try {
        const s = await windowQuery<number>("scale_factor");
        if (!live || typeof s !== "number" || s <= 0) return;
        if (scale !== null && s !== scale) void applyZoom((current * s) / scale);
        scale = s;
      } catch {
        /* no scale to follow */
      }
    };
    void readScale();
    const offs = [
      listenEvent<unknown>("menu-zoom", (p) => {
        const level = menuZoomLevel(p);
        if (level !== null) void applyZoom(level);
      }),
      listenEvent<unknown>("menu-navigate", (p) => {
        if (typeof p === "string" && p !== "") onNavigate(p);
      }),
      listenEvent<unknown>("window-moved", () => void readScale()),
      listenEvent<unknown>("window-resized", () => void readScale()),
    ];
    return () => {
      live = false;
      window.removeEventListener("keydown", onKey);
      for (const off of offs) void off.then((f) => f());
    };
  }, [onNavigate]);
}
