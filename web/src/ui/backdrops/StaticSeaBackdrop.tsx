// The still sea: three soft radial glows rising from below the bottom edge, in the sea's palette.
import { DEFAULT_SEA_PALETTE, hexToRgba, seaLayerStyle, type SeaDepth, type SeaPalette } from "./sea";

export function staticSeaGradients(p: SeaPalette): string {
  return [
    `radial-gradient(ellipse 90% 55% at 50% 104%, ${hexToRgba(p.crest, 0.22)} 0%, ${hexToRgba(p.pole, 0.16)} 38%, transparent 72%)`,
    `radial-gradient(ellipse 120% 80% at 50% 112%, ${hexToRgba(p.pole, 0.18)} 0%, ${hexToRgba(p.pole, 0.06)} 50%, transparent 78%)`,
    `radial-gradient(ellipse 45% 35% at 92% 96%, ${hexToRgba(p.accent, 0.1)} 0%, transparent 70%)`,
  ].join(", ");
}

export function StaticSeaBackdrop({ depth = "world", palette = DEFAULT_SEA_PALETTE }: { depth?: SeaDepth; palette?: SeaPalette }) {
  return (
    <div className="sea-backdrop" aria-hidden="true" data-testid="static-sea-backdrop" data-depth={depth} style={{ background: "#050506" }}>
      <div style={{ ...seaLayerStyle(depth), backgroundImage: staticSeaGradients(palette) }} />
    </div>
  );
}
