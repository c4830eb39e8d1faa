// The small turning orb of a work stage in the Console's activity rows: the activity glyph in the
// stage's orb state, tinted to the stage colour through the shared stage ink filters.
import type { CSSProperties } from "react";
import type { GlyphState } from "../../state/stages";
import { ActivityGlyph } from "../chat/ActivityGlyph";
import type { GlyphSize } from "../chat/glyphModes";

export { StageInk as StageInkFilters } from "../chat/StepTrail";

export function ProcessOrb({
  state,
  stageKey,
  size = 20,
  theme = "dark",
  speed = 1,
  label,
  title,
  style,
}: {
  state: GlyphState;
  stageKey?: string;
  size?: GlyphSize;
  theme?: "auto" | "dark" | "light";
  speed?: number;
  label: string;
  title?: string;
  style?: CSSProperties;
}) {
  return (
    <ActivityGlyph
      state={state}
      size={size}
      theme={theme}
      speed={speed}
      label={label}
      title={title}
      className="fh-orb"
      style={{ ...(stageKey ? { filter: `url(#corvu-stage-ink-${stageKey})` } : {}), ...style }}
    />
  );
}
