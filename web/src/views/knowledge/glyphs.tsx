// Line glyphs of the workspace views (24-unit grid, round caps): file kinds and row controls.
import type { CSSProperties } from "react";
import type { FileIconKind } from "../../ui/fileIcons";
import { StrokeIcon } from "../../ui/icons";

const PATHS = {
  document: "M6 3h8l4 4v14H6z M14 3v4h4 M9 12h6 M9 16h6",
  folder: "M3 6h6l2 2h10v11H3z",
  folderOpen: "M3 6h6l2 2h8v3 M3 19l3-8h16l-3 8z",
  presentation: "M4 4h16v11H4z M12 15v5 M8 20h8",
  code: "M6 3h8l4 4v14H6z M10 12l-2 2 2 2 M14 12l2 2-2 2",
  spreadsheet: "M4 4h16v16H4z M4 10h16 M4 15h16 M10 4v16",
  image: "M4 5h16v14H4z M4 16l5-5 4 4 3-3 4 4 M15.5 9.5h.01",
  video: "M4 6h12v12H4z M16 10l4-2v8l-4-2",
  audio: "M9 18V6l10-2v12 M9 18a3 3 0 1 1-3-3 M19 16a3 3 0 1 1-3-3",
  file: "M6 3h8l4 4v14H6z M14 3v4h4",
  plus: "M12 5v14 M5 12h14",
  trash: "M5 7h14 M10 7V4h4v3 M7 7l1 13h8l1-13",
  pencil: "M4 20l4-1 11-11-3-3L5 16z M14 6l3 3",
  lock: "M6 11h12v9H6z M9 11V8a3 3 0 0 1 6 0v3",
  eye: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z",
  download: "M12 4v11 M7 10l5 5 5-5 M5 20h14",
  upload: "M12 20V9 M7 14l5-5 5 5 M5 4h14",
  close: "M6 6l12 12 M18 6L6 18",
  chevron: "M9 6l6 6-6 6",
  search: "M11 4a7 7 0 1 0 0 14a7 7 0 0 0 0-14z M20 20l-4.2-4.2",
  back: "M15 6l-6 6 6 6",
  copy: "M8 8h12v12H8z M4 16V4h12",
  warning: "M12 4l9 16H3z M12 10v4 M12 17h.01",
  pause: "M8 5v14 M16 5v14",
  play: "M7 4l13 8-13 8z",
  script: "M8 9l-4 3 4 3 M16 9l4 3-4 3 M14 5l-4 14",
  webhook: "M9 15a4 4 0 1 1 3-6.5 M15 9a4 4 0 1 1-1 7.5 M12 19a4 4 0 1 1-3-6.7",
  globe: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M3 12h18 M12 3c3 3.2 3 14.8 0 18 M12 3c-3 3.2-3 14.8 0 18",
  help: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7 M12 17h.01",
  list: "M8 6h12 M8 12h12 M8 18h12 M4 6h.01 M4 12h.01 M4 18h.01",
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
