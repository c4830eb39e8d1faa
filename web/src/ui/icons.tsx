// The page's one table of line icons (24-unit grid, round caps), so no icon font is loaded.
import type { CSSProperties } from "react";

// Every shape drawn once; the icon sets of the views, the chat and the dashboards name theirs from here.
export const ICONS = {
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
  plug: "M9 3v5 M15 3v5 M6 8h12v3a6 6 0 0 1-12 0z M12 17v4",
  trash: "M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13",
  play: "M7 4l13 8-13 8z",
  pause: "M7 4h4v16H7z M13 4h4v16h-4z",
  clock: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M12 7v5l3 2",
  webhook: "M9 15a4 4 0 1 1 4-6 M15 9a4 4 0 1 1-1 7.7 M8 17h8",
  copy: "M8 8h12v12H8z M4 16V4h12",
  grip: "M9 6h.01 M15 6h.01 M9 12h.01 M15 12h.01 M9 18h.01 M15 18h.01",
  warning: "M12 3l10 18H2z M12 10v4 M12 17h.01",
  users: "M9 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M2 21a7 7 0 0 1 14 0 M17 11a3 3 0 1 0 0-6 M22 21a6 6 0 0 0-4-5.6",
  chevronDown: "M6 9l6 6 6-6",
  sendArrow: "M4 12l16-8-6 16-3-7z",
  layers: "M12 3l9 5-9 5-9-5z M3 13l9 5 9-5",
  file: "M6 3h8l4 4v14H6z M14 3v4h4",
  doc: "M6 3h8l4 4v14H6z M14 3v4h4 M9 12h6 M9 16h6",
  grid: "M4 4h7v7H4z M13 4h7v7h-7z M4 13h7v7H4z M13 13h7v7h-7z",
  canvas: "M4 5h16v14H4z M8 9h4v4H8z M14 13l3 3",
  paperclip: "M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.3 3.3 0 0 1 4.7 4.7L9.3 17a1.7 1.7 0 0 1-2.3-2.3L15 7",
  rotate: "M20 12a8 8 0 1 1-2.3-5.7 M20 4v4h-4",
  minimize: "M5 12h14",
  share:
    "M18 8a3 3 0 1 0 0-6a3 3 0 0 0 0 6z M6 15a3 3 0 1 0 0-6a3 3 0 0 0 0 6z M18 22a3 3 0 1 0 0-6a3 3 0 0 0 0 6z M8.6 13.5l6.8 4 M15.4 6.5l-6.8 4",
  edit: "M4 20h4L19 9l-4-4L4 16z M13 7l4 4",
  link: "M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1 M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1",
  userPlus: "M9 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M2 21a7 7 0 0 1 14 0 M19 8v6 M16 11h6",
  userMinus: "M9 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M2 21a7 7 0 0 1 14 0 M16 11h6",
  square: "M7 7h10v10H7z",
  folder: "M3 6h6l2 2h10v11H3z",
  folderOpen: "M3 6h6l2 2h8v3 M3 19l3-8h16l-3 8z",
  presentation: "M4 4h16v11H4z M12 15v5 M8 20h8",
  code: "M6 3h8l4 4v14H6z M10 12l-2 2 2 2 M14 12l2 2-2 2",
  spreadsheet: "M4 4h16v16H4z M4 10h16 M4 15h16 M10 4v16",
  image: "M4 5h16v14H4z M4 16l5-5 4 4 3-3 4 4 M15.5 9.5h.01",
  video: "M4 6h12v12H4z M16 10l4-2v8l-4-2",
  audio: "M9 18V6l10-2v12 M9 18a3 3 0 1 1-3-3 M19 16a3 3 0 1 1-3-3",
  lock: "M6 11h12v9H6z M9 11V8a3 3 0 0 1 6 0v3",
  upload: "M12 20V9 M7 14l5-5 5 5 M5 4h14",
  pauseThin: "M8 5v14 M16 5v14",
  script: "M8 9l-4 3 4 3 M16 9l4 3-4 3 M14 5l-4 14",
  webhookRing: "M9 15a4 4 0 1 1 3-6.5 M15 9a4 4 0 1 1-1 7.5 M12 19a4 4 0 1 1-3-6.7",
  list: "M8 6h12 M8 12h12 M8 18h12 M4 6h.01 M4 12h.01 M4 18h.01",
  "bar-chart": "M4 20V10 M10 20V4 M16 20v-7 M22 20H2",
  "pie-chart": "M12 3a9 9 0 1 0 9 9h-9z M14 2a8 8 0 0 1 8 8h-8z",
  target: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M12 7a5 5 0 1 0 0 10a5 5 0 0 0 0-10z M12 11a1 1 0 1 0 0 2a1 1 0 0 0 0-2z",
  rocket: "M5 15c-1 2-1 4-1 4s2 0 4-1 M9 15l-3-3 c2-6 7-9 13-9 0 6-3 11-9 13z M15 9a1.5 1.5 0 1 0 0 .1",
  flame: "M12 3c1 4 5 6 5 11a5 5 0 0 1-10 0c0-3 2-4 2-7 2 1 3 3 3 5",
  heart: "M12 20s-8-5-8-11a4 4 0 0 1 8-1 4 4 0 0 1 8 1c0 6-8 11-8 11z",
  star: "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1-5.4-2.9-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z",
  crown: "M3 8l4 4 5-7 5 7 4-4-2 11H5z",
  compass: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M15.5 8.5l-2 5-5 2 2-5z",
  map: "M3 6l6-2 6 2 6-2v14l-6 2-6-2-6 2z M9 4v14 M15 6v14",
  cpu: "M7 7h10v10H7z M10 3v4 M14 3v4 M10 17v4 M14 17v4 M3 10h4 M3 14h4 M17 10h4 M17 14h4",
  radio: "M12 10a2 2 0 1 0 0 4a2 2 0 0 0 0-4z M8 8a6 6 0 0 0 0 8 M16 8a6 6 0 0 1 0 8 M5 5a10 10 0 0 0 0 14 M19 5a10 10 0 0 1 0 14",
  megaphone: "M3 10v4h4l8 5V5L7 10z M18 9a4 4 0 0 1 0 6",
  user: "M12 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M4 21a8 8 0 0 1 16 0",
  briefcase: "M3 7h18v12H3z M8 7V4h8v3 M3 12h18",
  graduation: "M2 9l10-5 10 5-10 5z M6 11v5c3 2 9 2 12 0v-5",
  palette:
    "M12 3a9 9 0 1 0 0 18c1 0 1.5-.8 1.2-1.6-.4-1 .3-2 1.3-2H17a4 4 0 0 0 4-4c0-5.5-4-10.4-9-10.4z M7.5 11h.01 M10 7h.01 M15 7.5h.01",
  music: "M9 18V5l11-2v13 M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0z M20 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z",
  camera: "M4 8h4l2-3h4l2 3h4v11H4z M12 10a3.5 3.5 0 1 0 0 7a3.5 3.5 0 0 0 0-7z",
  film: "M4 4h16v16H4z M8 4v16 M16 4v16 M4 9h4 M4 15h4 M16 9h4 M16 15h4",
  gamepad: "M6 9h12a4 4 0 0 1 0 8l-3-2H9l-3 2a4 4 0 0 1 0-8z M8 12v2 M7 13h2 M15 13h.01 M17 12h.01",
  coffee: "M4 8h13v6a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5z M17 10h2a2 2 0 0 1 0 4h-2 M8 3v2 M12 3v2",
  dumbbell: "M3 10v4 M6 7v10 M18 7v10 M21 10v4 M6 12h12",
  trending: "M3 17l6-6 4 4 8-8 M15 7h6v6",
  "layout-dashboard": "M4 4h7v9H4z M13 4h7v5h-7z M13 11h7v9h-7z M4 15h7v5H4z",
} as const;

export type IconName = keyof typeof ICONS;

/**
 * The one frame of every outline icon: a 24-unit square of round-capped strokes in the current
 * text colour unless a colour is given. Each icon set keeps its own names and stroke weight.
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
  return <StrokeIcon d={ICONS[name]} size={size} stroke={stroke} color={color} style={style} className={className} />;
}
