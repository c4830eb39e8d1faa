// Line icons of the chat surfaces and the artifact window (24-unit grid, round caps).
import type { CSSProperties } from "react";
import { ICONS, StrokeIcon } from "../../ui/icons";

const PATHS = {
  check: ICONS.check,
  x: ICONS.cross,
  arrowRight: ICONS.arrowRight,
  chevron: ICONS.chevronRight,
  chevronLeft: ICONS.chevronLeft,
  chevronDown: ICONS.chevronDown,
  file: ICONS.file,
  doc: ICONS.doc,
  grid: ICONS.grid,
  canvas: ICONS.canvas,
  plug: ICONS.plug,
  send: ICONS.sendArrow,
  eye: ICONS.eye,
  mic: ICONS.mic,
  plus: ICONS.plus,
  paperclip: ICONS.paperclip,
  refresh: ICONS.rotate,
  popout: ICONS.external,
  minimize: ICONS.minimize,
  share: ICONS.share,
  pencil: ICONS.edit,
  link: ICONS.link,
  warning: ICONS.warning,
  loader: ICONS.loader,
  userPlus: ICONS.userPlus,
  userMinus: ICONS.userMinus,
  square: ICONS.square,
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
