// The few line icons the shell draws (24-unit grid, round caps), so no icon font is loaded.
import type { CSSProperties } from "react";

const PATHS = {
  search: "M11 4a7 7 0 1 0 0 14a7 7 0 0 0 0-14z M20 20l-4.2-4.2",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l2 2H4z M10 20a2 2 0 0 0 4 0",
  globe: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M3 12h18 M12 3c3 3.2 3 14.8 0 18 M12 3c-3 3.2-3 14.8 0 18",
  settings:
    "M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z M19 12l2-1-1-3-2 .3-1.5-1.5.3-2-3-1-1 2h-2l-1-2-3 1 .3 2L5.6 7.3 3.6 7 3 10l2 1v2l-2 1 1 3 2-.3 1.5 1.5-.3 2 3 1 1-2h2l1 2 3-1-.3-2 1.5-1.5 2 .3 1-3-2-1z",
  flag: "M5 21V4 M5 4h11l-2 4 2 4H5",
  help: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7 M12 17h.01",
  logout: "M15 4h4v16h-4 M10 8l-4 4 4 4 M6 12h10",
  chevronLeft: "M15 6l-6 6 6 6",
  chevronRight: "M9 6l6 6-6 6",
  alert: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M12 8v5 M12 16h.01",
  loader: "M12 3a9 9 0 1 0 9 9",
  dock: "M4 14h6v6 M20 10h-6V4 M14 10l6-6 M4 20l6-6",
  layout: "M4 4h16v16H4z M4 10h16 M10 10v10",
  phone: "M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2z",
  message: "M4 5h16v11H8l-4 4z",
  calendar: "M4 6h16v14H4z M4 10h16 M8 3v5 M16 3v5",
  check: "M5 12l5 5 9-10",
  cross: "M6 6l12 12 M18 6L6 18",
  person: "M12 4a4 4 0 1 0 0 8a4 4 0 0 0 0-8z M4 21c1-4 4.5-6 8-6s7 2 8 6",
  sparkles: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z M19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z",
  sliders: "M4 7h10 M18 7h2 M4 17h4 M12 17h8 M14 5v4 M8 15v4",
  laptop: "M5 5h14v10H5z M3 19h18",
  send: "M21 3L10 14 M21 3l-7 18-4-7-7-4z",
  scroll: "M7 4h11v14a2 2 0 0 1-2 2H6 M7 4a2 2 0 0 0-2 2v2h2 M6 20a2 2 0 0 0 2-2V4 M10 9h5 M10 13h5",
  key: "M8 11a4 4 0 1 0 0 8a4 4 0 0 0 0-8z M11 13l9-9 M17 7l2 2 M15 9l2 2",
  terminal: "M4 5h16v14H4z M7 9l3 3-3 3 M12 15h5",
  eye: "M2 12s4-7 10-7s10 7 10 7s-4 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z",
  eyeOff: "M3 3l18 18 M10.6 6.1A10 10 0 0 1 12 6c6 0 10 6 10 6a17 17 0 0 1-3 3.4 M6.5 7.5A17 17 0 0 0 2 12s4 6 10 6a9.6 9.6 0 0 0 4-.9",
  drive: "M3 14h18v5H3z M5 14l3-9h8l3 9 M17 16.5h.01",
  database: "M12 3c4.4 0 8 1.3 8 3s-3.6 3-8 3s-8-1.3-8-3s3.6-3 8-3z M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6 M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3",
  bin: "M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13 M10 11v6 M14 11v6",
  download: "M12 4v11 M7 10l5 5 5-5 M5 20h14",
  refresh: "M20 11a8 8 0 0 0-14.3-4.9L4 8 M4 4v4h4 M4 13a8 8 0 0 0 14.3 4.9L20 16 M20 20v-4h-4",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9c-4.5-1-8-4-8-9V6z",
  pencil: "M4 20l4-1 11-11-3-3L5 16z M14 6l3 3",
  monitor: "M3 4h18v12H3z M8 20h8 M12 16v4",
  mic: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z M5 11a7 7 0 0 0 14 0 M12 18v3",
  speaker: "M4 9h4l5-4v14l-5-4H4z M16 9a4 4 0 0 1 0 6 M19 6a8 8 0 0 1 0 12",
  plus: "M12 5v14 M5 12h14",
  external: "M14 4h6v6 M20 4l-9 9 M18 14v6H4V6h6",
  arrowRight: "M5 12h14 M13 6l6 6-6 6",
} as const;

export type IconName = keyof typeof PATHS;

/**
 * The one frame of every outline icon: a 24-unit square of round-capped strokes in the current
 * text colour unless a colour is given. Each icon set keeps its own path table and stroke weight.
 */
export function StrokeIcon({
  d,
  size = 14,
  stroke = 1.5,
  color = "currentColor",
  style,
  className,
}: {
  d: string;
  size?: number;
  stroke?: number;
  color?: string;
  style?: CSSProperties;
  className?: string;
}) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      style={style}
      className={className}
    >
      <path d={d} />
    </svg>
  );
}

export function Icon({
  name,
  size = 14,
  stroke = 1.5,
  color = "currentColor",
  style,
  className,
}: {
  name: IconName;
  size?: number;
  stroke?: number;
  color?: string;
  style?: CSSProperties;
  className?: string;
}) {
  return <StrokeIcon d={PATHS[name]} size={size} stroke={stroke} color={color} style={style} className={className} />;
}
