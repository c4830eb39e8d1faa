// Companion colour themes: every companion's orb colours, registered by id and by lower-case
// name, with the built-in looks and the main companion's remembered look restored at load so the
// first paint already has her colour. Views that paint companion colours follow the version.
import { create } from "zustand";

export interface OrbTheme {
  equator: string;
  pole: string;
  accent: string;
  crest?: string;
  brightness: number;
}

export const DEFAULT_THEME: OrbTheme = { equator: "#ff8a12", pole: "#ff6d00", accent: "#FF6D00", crest: "#ffb627", brightness: 1 };
export const ORCHESTRATOR_LOOK_KEY = "corvu_orchestrator_look";
const STOCK_ORCHESTRATOR_COLOR = "#ff6b35";

const BUILT_IN: Record<string, OrbTheme> = {
  corvu: DEFAULT_THEME,
  engineer: { equator: "#00b4d8", pole: "#0077b6", accent: "#48cae4", brightness: 0.95 },
  researcher: { equator: "#8338ec", pole: "#3a86ff", accent: "#b5179e", brightness: 0.95 },
  marketer: { equator: "#ff6b6b", pole: "#ffd166", accent: "#ef476f", brightness: 0.95 },
  brain: { equator: "#8b83e8", pole: "#5b4fc4", accent: "#a99bff", brightness: 0.9 },
  marketplace: { equator: "#5fc4b8", pole: "#2f8f82", accent: "#7cdccb", brightness: 0.9 },
};

const themes = new Map<string, OrbTheme>(Object.entries(BUILT_IN));

export const useOrbThemeVersion = create<{ version: number; bump: () => void }>((set) => ({
  version: 0,
  bump: () => set((s) => ({ version: s.version + 1 })),
}));

function bump(): void {
  useOrbThemeVersion.getState().bump();
}

export function registerTheme(key: string, theme: OrbTheme): void {
  themes.set(key, theme);
  bump();
}

/** Hex "#rgb" or "#rrggbb" to HSL in 0..1, or null for anything else. */
export function hexToHsl(hex: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const full = m[1]!.length === 3 ? [...m[1]!].map((c) => c + c).join("") : m[1]!;
  const n = parseInt(full, 16);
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

export function hslToHex(h: number, s: number, l: number): string {
  const hh = ((h % 1) + 1) % 1;
  const f = (n: number) => {
    const k = (n + hh * 12) % 12;
    const a = s * Math.min(l, 1 - l);
    const c = l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(Math.max(0, Math.min(1, c)) * 255)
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

function nameHash(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  return h;
}

/** A stable colour for a companion without one, made from its name. */
export function colorFromName(name: string): string {
  return hslToHex((Math.abs(nameHash(name)) % 360) / 360, 0.7, 0.5);
}

function writeLook(id: string, name: string, color: string | null): void {
  try {
    localStorage.setItem(ORCHESTRATOR_LOOK_KEY, JSON.stringify({ id, name, color }));
  } catch {
    /* the look is restored from the companions list instead */
  }
}

export function registerHelperTheme(
  id: string,
  name: string,
  color: string | null | undefined,
  opts: { orchestrator?: boolean; remember?: boolean } = {},
): void {
  const c = typeof color === "string" ? color.trim() : "";
  const lower = typeof name === "string" ? name.toLowerCase() : "";
  if (opts.orchestrator && opts.remember !== false) writeLook(id, name, c || null);
  let theme: OrbTheme;
  if (opts.orchestrator && (c === "" || c.toLowerCase() === STOCK_ORCHESTRATOR_COLOR)) theme = DEFAULT_THEME;
  else if (c !== "" && hexToHsl(c)) theme = themeFromColor(c);
  else if (lower && themes.has(lower)) theme = themes.get(lower)!;
  else theme = themeFromColor(colorFromName(name ?? ""));
  if (id) themes.set(id, theme);
  if (lower) themes.set(lower, theme);
  bump();
}

export function restoreOrchestratorLook(): boolean {
  try {
    const raw = localStorage.getItem(ORCHESTRATOR_LOOK_KEY);
    if (!raw) return false;
    const v = JSON.parse(raw) as { id?: unknown; name?: unknown; color?: unknown } | null;
    if (!v || typeof v.id !== "string" || v.id === "") return false;
    registerHelperTheme(v.id, typeof v.name === "string" ? v.name : "", typeof v.color === "string" ? v.color : null, {
      orchestrator: true,
      remember: false,
    });
    return true;
  } catch {
    return false;
  }
}

export function getThemeForAgent(key: string): OrbTheme {
  if (typeof key !== "string") return DEFAULT_THEME;
  return themes.get(key) ?? themes.get(key.toLowerCase()) ?? DEFAULT_THEME;
}

/** Forgets every registration (tests). */
export function resetOrbThemesForTests(): void {
  themes.clear();
  for (const [k, t] of Object.entries(BUILT_IN)) themes.set(k, t);
}

restoreOrchestratorLook();

/** A companion's accent as "#rrggbb". */
export function agentAccentHex(name: string): string {
  const accent = getThemeForAgent(name).accent.trim();
  const m = /^#?([0-9a-f]{6})$/i.exec(accent);
  return m ? `#${m[1]!.toLowerCase()}` : "#ff6d00";
}
