// Companion colour themes: registered per companion id and name, read by the cards and views
// that tint a companion's name. The full stage reads more of a theme than the page does here.
import { create } from "zustand";

export interface OrbTheme {
  equator: string;
  pole: string;
  accent: string;
  crest?: string;
  brightness: number;
}

export const DEFAULT_THEME: OrbTheme = { equator: "#ff8a12", pole: "#ff6d00", accent: "#FF6D00", crest: "#ffb627", brightness: 1 };

const themes = new Map<string, OrbTheme>();

export const useOrbThemeVersion = create<{ version: number }>(() => ({ version: 0 }));

function bump(): void {
  useOrbThemeVersion.setState((s) => ({ version: s.version + 1 }));
}

export function registerTheme(id: string, theme: OrbTheme): void {
  themes.set(id, theme);
  bump();
}

function hexToHsl(hex: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = parseInt(m[1]!, 16);
  const [r, g, b] = [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h / 6, s, l];
}

function hslToHex(h: number, s: number, l: number): string {
  const f = (n: number) => {
    const k = (n + h * 12) % 12;
    const a = s * Math.min(l, 1 - l);
    const c = l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(c * 255)
      .toString(16)
      .padStart(2, "0");
  };
  return `#${f(0)}${f(8)}${f(4)}`;
}

export function themeFromColor(color: string): OrbTheme {
  const hsl = hexToHsl(color);
  const pole = hsl ? hslToHex(hsl[0], hsl[1] * 0.8, hsl[2] * 0.7) : color;
  return { equator: color, accent: color, pole, brightness: 0.95 };
}

export function registerHelperTheme(id: string, name: string, color: string, opts: { orchestrator?: boolean } = {}): void {
  const theme = opts.orchestrator && !/^#?[0-9a-f]{6}$/i.test(color) ? DEFAULT_THEME : themeFromColor(color);
  themes.set(id, theme);
  if (name) themes.set(name.toLowerCase(), theme);
  bump();
}

export function getThemeForAgent(idOrName: string): OrbTheme {
  return themes.get(idOrName) ?? themes.get(idOrName.toLowerCase()) ?? DEFAULT_THEME;
}
