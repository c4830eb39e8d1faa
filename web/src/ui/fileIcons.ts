// Every view that lists files gives a name the same icon kind and colour, by its extension.

export type FileIconKind = "text-document" | "presentation" | "code" | "spreadsheet" | "image" | "video" | "audio" | "file";

const TABLE: Array<[FileIconKind, string, string]> = [
  ["text-document", "#ef4444", "pdf"],
  ["text-document", "#4285F4", "doc docx rtf"],
  ["presentation", "#e8590c", "ppt pptx"],
  ["code", "#a78bfa", "md txt log py js ts tsx jsx html css json yaml yml xml sql sh go rs java swift rb php vue svelte toml graphql"],
  ["code", "#FF6D00", "ini cfg scss bash kt c cpp cs r lua astro mdx env"],
  ["spreadsheet", "#10b981", "csv xls xlsx numbers tsv"],
  ["image", "#f59e0b", "png jpg jpeg gif svg webp bmp"],
  ["image", "#FF6D00", "ico"],
  ["video", "#f59e0b", "mp4 mov avi mkv webm"],
  ["audio", "#e91e63", "mp3 wav aac flac"],
  ["audio", "#FF6D00", "ogg"],
];

const BY_EXTENSION = new Map<string, { kind: FileIconKind; color: string }>();
for (const [kind, color, exts] of TABLE) for (const ext of exts.split(" ")) BY_EXTENSION.set(ext, { kind, color });

const GENERIC = { kind: "file" as FileIconKind, color: "#FF6D00" };

/** The lower-cased text after the last "."; empty without one. */
export function extensionOf(name: string): string {
  const at = name.lastIndexOf(".");
  return at < 0 ? "" : name.slice(at + 1).toLowerCase();
}

export function fileIconFor(name: string): FileIconKind {
  return (BY_EXTENSION.get(extensionOf(name)) ?? GENERIC).kind;
}

export function fileColorFor(name: string): string {
  return (BY_EXTENSION.get(extensionOf(name)) ?? GENERIC).color;
}

export const sourceColors = { ke: "#FF6D00", integration: "#4fc3f7" } as const;
