// Measurements the console drawer and the getting-started card laid over it must agree on.

/** 340, or 90 % of the viewport when that is narrower; 340 when rendering outside a browser. */
export function consoleWidth(viewport?: number): number {
  if (viewport === undefined) {
    if (typeof window === "undefined") return 340;
    viewport = window.innerWidth;
  }
  return Math.min(340, Math.round(viewport * 0.9));
}

/** The card sits 12 px inside the console on each side. */
export function gettingStartedBox(viewport?: number): { left: number; width: number } {
  return { left: 32, width: consoleWidth(viewport) - 24 };
}
