// The icon at the head of a file node's row: knowledge and integration items by source, files
// by the kind and colour of their extension.
import { palette } from "../../ui/tokens";
import { extensionOf, fileColorFor, sourceColors } from "../../ui/fileIcons";
import type { CanvasItem } from "./canvasModel";

const INTEGRATION = sourceColors.integration;

export function FileGlyph({ item }: { item: CanvasItem }) {
  if (item.source === "knowledge") {
    return (
      <svg
        className="canvas-glyph"
        width="14"
        height="14"
        viewBox="0 0 24 24"
        fill="none"
        stroke={palette.accent}
        strokeWidth="1.6"
        aria-hidden="true"
      >
        <path d="M6 3h8l4 4v14H6z M14 3v4h4 M9 12h6 M9 16h6" />
      </svg>
    );
  }
  if (item.source === "integration") {
    return (
      <svg
        className="canvas-glyph"
        width="14"
        height="14"
        viewBox="0 0 24 24"
        fill="none"
        stroke={INTEGRATION}
        strokeWidth="1.6"
        aria-hidden="true"
      >
        <path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1 M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />
      </svg>
    );
  }
  const ext = extensionOf(item.name);
  return (
    <span className="canvas-glyph canvas-glyph-ext" style={{ color: fileColorFor(item.name) }} aria-hidden="true">
      {(ext || "file").slice(0, 4)}
    </span>
  );
}
