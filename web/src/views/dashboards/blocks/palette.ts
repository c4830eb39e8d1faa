// The schema widget's palettes: an accent, a faint tint and a text colour for each key.
import { tones } from "../../../ui/viewKit";

export interface Palette {
  accent: string;
  tint: string;
  text: string;
}

const P: Record<string, Palette> = {
  warm: { accent: "#FF6D00", tint: "rgba(255,109,0,0.10)", text: "#FFB07A" },
  cool: { accent: "#4FB3FF", tint: "rgba(79,179,255,0.10)", text: "#9AD4FF" },
  neutral: { accent: tones.heading, tint: "rgba(255,255,255,0.04)", text: tones.heading },
  success: { accent: tones.green, tint: "rgba(16,185,129,0.10)", text: "#6EE7B7" },
  danger: { accent: tones.red, tint: "rgba(239,68,68,0.10)", text: "#FCA5A5" },
};

export function paletteOf(key: unknown): Palette {
  if (key === "brand") return P.warm!;
  return (typeof key === "string" && P[key]) || P.warm!;
}
