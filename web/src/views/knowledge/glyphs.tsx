// Line glyphs of the workspace views (24-unit grid, round caps): file kinds and row controls.
import type { CSSProperties } from "react";
import type { FileIconKind } from "../../ui/fileIcons";
import { ICONS, StrokeIcon } from "../../ui/icons";

const PATHS = {
  document: ICONS.doc,
  folder: ICONS.folder,
  folderOpen: ICONS.folderOpen,
  presentation: ICONS.presentation,
  code: ICONS.code,
  spreadsheet: ICONS.spreadsheet,
  image: ICONS.image,
  video: ICONS.video,
  audio: ICONS.audio,
  file: ICONS.file,
  plus: ICONS.plus,
  trash: ICONS.trash,
  pencil: ICONS.pencil,
  lock: ICONS.lock,
  eye: ICONS.eye,
  download: ICONS.download,
  upload: ICONS.upload,
  close: ICONS.cross,
  chevron: ICONS.chevronRight,
  search: ICONS.search,
  back: ICONS.chevronLeft,
  copy: ICONS.copy,
  warning: ICONS.warning,
  pause: ICONS.pauseThin,
  play: ICONS.play,
  script: ICONS.script,
  webhook: ICONS.webhookRing,
  globe: ICONS.globe,
  help: ICONS.help,
  list: ICONS.list,
} as const;

export type GlyphName = keyof typeof PATHS;

const FOR_KIND: Record<FileIconKind, GlyphName> = {
  "text-document": "document",
  presentation: "presentation",
  code: "code",
  spreadsheet: "spreadsheet",
  image: "image",
  video: "video",
  audio: "audio",
  file: "file",
};

export function Glyph({
  name,
  size = 14,
  color = "currentColor",
  style,
}: {
  name: GlyphName;
  size?: number;
  color?: string;
  style?: CSSProperties;
}) {
  return <StrokeIcon d={PATHS[name]} size={size} stroke={1.6} color={color} style={{ flexShrink: 0, ...style }} />;
}

export function FileGlyph({ kind, color, size = 14 }: { kind: FileIconKind; color: string; size?: number }) {
  return <Glyph name={FOR_KIND[kind]} color={color} size={size} />;
}
