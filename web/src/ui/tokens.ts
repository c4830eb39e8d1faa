// The page's one look as named values: fonts, colours, surfaces, shadows. Views import these
// instead of writing their own.

export const fonts = {
  sans: '"Onest", -apple-system, BlinkMacSystemFont, sans-serif',
  mono: '"JetBrains Mono", monospace',
} as const;

export const palette = {
  accent: "#FF6D00",
  accentGlow: "rgba(255,109,0,0.6)",
  warm: "#FF6D00",
  ember: "#FF8C42",
  soft: "#FFB07A",
  gradient: "linear-gradient(135deg, #FF8C42, #FF6D00)",
  heading: "rgba(255,255,255,0.97)",
  body: "rgba(255,255,255,0.86)",
  secondary: "rgba(255,255,255,0.72)",
  muted: "rgba(255,255,255,0.60)",
  green: "#10b981",
  live: "#34d17a",
  liveBright: "#3DFF8B",
  amber: "#f59e0b",
  red: "#ef4444",
  brainBlue: "#4FB3FF",
  brainViolet: "#B36BFF",
  page: "#050506",
  surface: "rgba(255,255,255,0.04)",
  border: "rgba(255,255,255,0.08)",
  border2: "rgba(255,255,255,0.15)",
} as const;

export const textTones = {
  heading: palette.heading,
  body: palette.body,
  secondary: palette.secondary,
  muted: palette.muted,
  warm: palette.warm,
  green: palette.green,
  live: palette.live,
  liveBright: palette.liveBright,
  amber: palette.amber,
  red: palette.red,
  surface: palette.surface,
  border: palette.border,
  border2: palette.border2,
} as const;

export const surfaces = {
  panel: { bg: "rgba(12,12,15,0.92)", blur: "blur(14px)" },
  card: { bg: "rgba(12,12,15,0.96)", blur: "blur(14px)" },
  modal: { bg: "rgba(12,12,15,0.98)", blur: "blur(16px)" },
  dropdown: { bg: "rgba(12,12,15,0.98)", blur: "blur(16px)" },
  nav: { bg: "rgba(5,5,6,0.72)", blur: "none" },
  overlay: { bg: "rgba(0,0,0,0.6)", blur: "blur(4px)" },
} as const;

export const shadows = {
  glow: "0 0 12px rgba(255,109,0,0.12)",
  modal: "0 20px 60px rgba(0,0,0,0.5)",
  dropdown: "0 8px 32px rgba(0,0,0,0.5)",
} as const;

export const raised = {
  background: "#141419",
  border: "1px solid rgba(255,255,255,0.08)",
  boxShadow: "inset 0 1px 0 rgba(255,255,255,0.04), 0 4px 14px rgba(0,0,0,0.4)",
} as const;

export const viewTones = {
  heading: "rgba(255,255,255,0.94)",
  body: "rgba(255,255,255,0.62)",
  secondary: "rgba(255,255,255,0.45)",
  muted: "rgba(255,255,255,0.34)",
  warm: "#FF6D00",
  pink: "#FF6B8A",
  gold: "#FFD166",
  green: "#10b981",
  amber: "#f59e0b",
  red: "#ef4444",
  surface: "rgba(255,255,255,0.04)",
  border: "rgba(255,255,255,0.08)",
} as const;
