// Where the floating settings window sits: centred in the band between the top bar and the
// world's lower controls, and how far a drag may take it.

export interface WindowGeometry {
  width: number;
  height: number;
  x: number;
  y: number;
}

export function windowGeometry(vw: number, vh: number): WindowGeometry {
  const width = Math.min(1040, Math.max(320, vw - 48));
  const height = Math.min(900, Math.max(360, vh - 300));
  return { width, height, x: Math.round((vw - width) / 2), y: Math.round(48 + Math.max(8, (vh - 284 - height) / 2)) };
}

/** Keeps at least 80 px of the window and its title bar reachable. */
export function clampWindowPosition(x: number, y: number, width: number, vw: number, vh: number): { x: number; y: number } {
  const cx = Math.min(Math.max(x, 80 - width), Math.max(0, vw - 80));
  const cy = Math.min(Math.max(y, 0), Math.max(0, vh - 48));
  return { x: cx, y: cy };
}

export function railWidthFor(windowWidth: number): number {
  return Math.min(214, Math.max(150, Math.round(0.24 * windowWidth)));
}
