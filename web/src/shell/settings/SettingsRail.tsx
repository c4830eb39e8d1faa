// The rail of settings sections at the left of the window and the page.
import { Icon } from "../../ui/icons";
import { fonts, palette, textTones } from "../../ui/tokens";
import { SETTINGS_SECTIONS } from "./sections";
import { useReducedMotion } from "./useReducedMotion";
import "../../ui/settings.css";

export function SettingsRail({
  section,
  onSection,
  reduce,
  width = 214,
}: {
  section: string;
  onSection: (id: string) => void;
  reduce?: boolean;
  width?: number;
}) {
  const preferred = useReducedMotion();
  const still = reduce ?? preferred;
  return (
    <nav
      aria-label="Settings sections"
      className={`settings-rail${still ? " settings-still" : ""}`}
      style={{
        width,
        flex: `0 0 ${width}px`,
        padding: "14px 10px",
        display: "flex",
        flexDirection: "column",
        gap: 2,
        borderRight: "1px solid rgba(255,255,255,0.07)",
      }}
    >
      {SETTINGS_SECTIONS.map((s) => {
        const on = s.id === section;
        return (
          <button
            key={s.id}
            type="button"
            aria-pressed={on}
            className={`settings-rail-item${on ? " settings-rail-on" : ""}`}
            onClick={() => onSection(s.id)}
            style={{
              fontFamily: fonts.sans,
              fontSize: 12.5,
              fontWeight: on ? 600 : 500,
              color: on ? textTones.heading : textTones.body,
            }}
          >
            {on && <span className="settings-rail-bar" aria-hidden="true" />}
            <Icon name={s.icon} size={14} stroke={on ? 2 : 1.5} color={on ? palette.accent : textTones.secondary} />
            <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{s.label}</span>
          </button>
        );
      })}
    </nav>
  );
}
