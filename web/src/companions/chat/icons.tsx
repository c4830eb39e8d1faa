// Line icons of the chat surfaces and the artifact window (24-unit grid, round caps).
import type { CSSProperties } from "react";
import { StrokeIcon } from "../../ui/icons";

const PATHS = {
  check: "M5 12l5 5 9-10",
  x: "M6 6l12 12 M18 6L6 18",
  arrowRight: "M5 12h14 M13 6l6 6-6 6",
  chevron: "M9 6l6 6-6 6",
  chevronLeft: "M15 6l-6 6 6 6",
  chevronDown: "M6 9l6 6 6-6",
  file: "M6 3h8l4 4v14H6z M14 3v4h4",
  doc: "M6 3h8l4 4v14H6z M14 3v4h4 M9 12h6 M9 16h6",
  grid: "M4 4h7v7H4z M13 4h7v7h-7z M4 13h7v7H4z M13 13h7v7h-7z",
  canvas: "M4 5h16v14H4z M8 9h4v4H8z M14 13l3 3",
  plug: "M9 3v5 M15 3v5 M7 8h10v4a5 5 0 0 1-10 0z M12 17v4",
  send: "M4 12l16-8-6 16-3-7z",
  eye: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z",
  mic: "M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z M5 11a7 7 0 0 0 14 0 M12 18v3",
  plus: "M12 5v14 M5 12h14",
  paperclip: "M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.3 3.3 0 0 1 4.7 4.7L9.3 17a1.7 1.7 0 0 1-2.3-2.3L15 7",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7 M20 4v4h-4",
  popout: "M14 4h6v6 M20 4l-9 9 M18 14v6H4V6h6",
  minimize: "M5 12h14",
  share:
    "M18 8a3 3 0 1 0 0-6a3 3 0 0 0 0 6z M6 15a3 3 0 1 0 0-6a3 3 0 0 0 0 6z M18 22a3 3 0 1 0 0-6a3 3 0 0 0 0 6z M8.6 13.5l6.8 4 M15.4 6.5l-6.8 4",
  pencil: "M4 20h4L19 9l-4-4L4 16z M13 7l4 4",
  link: "M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1 M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1",
  warning: "M12 3l10 18H2z M12 10v5 M12 18h.01",
  loader: "M12 3a9 9 0 1 0 9 9",
  userPlus: "M9 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M2 21a7 7 0 0 1 14 0 M19 8v6 M16 11h6",
  userMinus: "M9 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M2 21a7 7 0 0 1 14 0 M16 11h6",
  square: "M7 7h10v10H7z",
} as const;

export type ChatIconName = keyof typeof PATHS;

export function ChatIcon({
  name,
  size = 14,
  stroke = 1.8,
  color = "currentColor",
  style,
  className,
}: {
  name: ChatIconName;
  size?: number;
  stroke?: number;
  color?: string;
  style?: CSSProperties;
  className?: string;
}) {
  return <StrokeIcon d={PATHS[name]} size={size} stroke={stroke} color={color} style={{ flex: "none", ...style }} className={className} />;
}

export function SpinIcon({ size = 12, color = "currentColor" }: { size?: number; color?: string }) {
  return <ChatIcon name="loader" size={size} color={color} className="chat-spin chat-motion" />;
}
