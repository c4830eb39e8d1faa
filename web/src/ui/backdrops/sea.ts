// What both sea backdrops share: colours, masks and the live sea's constants.
export type SeaDepth = "world" | "far";

export interface SeaPalette {
  crest: string;
  pole: string;
  accent: string;
}

export const DEFAULT_SEA_PALETTE: SeaPalette = { crest: "#FFB07A", pole: "#FF6D00", accent: "#FF8C42" };

export const SEA_MASKS: Record<SeaDepth, string> = {
  world: "radial-gradient(ellipse 130% 88% at 50% 108%, black 0%, black 31%, rgba(0,0,0,0.45) 46%, transparent 64%)",
  far: "radial-gradient(ellipse 130% 88% at 50% 108%, black 0%, black 31%, rgba(0,0,0,0.45) 46%, rgba(0,0,0,0.26) 60%, rgba(0,0,0,0.12) 74%, transparent 88%)",
};

/**
 * The masks' alpha along the ray of their ellipse (130 % by 88 % of the layer, centred at 50 % /
 * 108 %): position from the centre, alpha; linear between. The live sea draws the mask itself
 * from these where the compositor's mask is costly (a software renderer).
 */
export const SEA_MASK_STOPS: Record<SeaDepth, ReadonlyArray<readonly [number, number]>> = {
  world: [
    [0, 1],
    [0.31, 1],
    [0.46, 0.45],
    [0.64, 0],
  ],
  far: [
    [0, 1],
    [0.31, 1],
    [0.46, 0.45],
    [0.6, 0.26],
    [0.74, 0.12],
    [0.88, 0],
  ],
};

export const SEA_OPACITY = 0.72;
export const CONTEXT_LOSS_GRACE_MS = 3_000;
export const CONTEXT_LOST_REASON = "webglcontextlost (FlowWaveBackdrop)";

const ACCENT_RGB: readonly [number, number, number] = [255, 109, 0];

/** "rgba(r,g,b,a)" from six hex digits (with or without "#", any case); anything else is the accent. */
export function hexToRgba(color: string, alpha: number): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(color ?? "").trim());
  const rgb = m ? [0, 2, 4].map((i) => parseInt(m[1]!.slice(i, i + 2), 16)) : ACCENT_RGB;
  return `rgba(${rgb.join(",")},${alpha})`;
}

/** The initial colour targets of the live sea, as hex texts. */
export const INITIAL_SEA_TARGETS = { high: "#FFB627", low: "#592600", flameA: "#FF6D00", flameB: "#FF8C42", atmo: "#FF8C42" } as const;
export type SeaTargetKey = keyof typeof INITIAL_SEA_TARGETS;

/** The layer style of the live sea when it draws its mask and opacity itself. */
export const SELF_MASKED_SEA_STYLE = { position: "absolute", inset: 0 } as const;

/** The layer style of the live and the still sea at a depth. */
export function seaLayerStyle(depth: SeaDepth): Record<string, string | number> {
  const mask = SEA_MASKS[depth];
  return { position: "absolute", inset: 0, opacity: SEA_OPACITY, maskImage: mask, WebkitMaskImage: mask };
}
