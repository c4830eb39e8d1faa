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
} as const;

export type IconName = keyof typeof PATHS;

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
      <path d={PATHS[name]} />
    </svg>
  );
}
