// Settings for a business account: a full page among the shell's views, with every pane at hand.
import { useEffect, useLayoutEffect, useState, type ComponentType } from "react";
import { reportFocus } from "../../queries/shell";
import { takeRequestedSection, useSettingsStore } from "../../state/settings";
import { Icon } from "../../ui/icons";
import { SectionHeader, SETTINGS_CSS } from "../../ui/kit";
import { fonts, palette } from "../../ui/tokens";
import AccountSection from "./AccountSection";
import ChannelsPane from "./ChannelsPane";
import KeyPane from "./KeyPane";
import MachinePane from "./MachinePane";
import PreferencesPane from "./PreferencesPane";
import { sectionInfo } from "./sections";
import { SettingsRail } from "./SettingsRail";
import { useReducedMotion } from "./useReducedMotion";
import "../../ui/settings.css";

const PAGE_PANES: Readonly<Record<string, ComponentType>> = {
  account: AccountSection,
  preferences: PreferencesPane,
  machine: MachinePane,
  channels: ChannelsPane,
  key: KeyPane,
};

/** The section the page starts at: the one-shot request, else "account". */
export function initialSettingsSection(): string {
  return takeRequestedSection() ?? "account";
}

export default function SettingsView() {
  const section = useSettingsStore((s) => s.section);
  const setSection = useSettingsStore((s) => s.setSection);
  const reduce = useReducedMotion();

  const [arrived, setArrived] = useState(false);

  // Whatever the store held, the page starts at the request or at "account".
  useLayoutEffect(() => {
    useSettingsStore.getState().setSection(initialSettingsSection());
    setArrived(true);
  }, []);

  const label = sectionInfo(section).label;
  useEffect(() => {
    if (!arrived) return;
    reportFocus(`Settings → ${label}`).catch(() => undefined);
  }, [arrived, label, section]);

  const info = sectionInfo(section);
  const Pane = Object.prototype.hasOwnProperty.call(PAGE_PANES, section) ? PAGE_PANES[section] : undefined;
  return (
    <div data-testid="settings-page" style={{ display: "flex", height: "100%", minHeight: 0 }}>
      <style>{SETTINGS_CSS}</style>
      <aside
        style={{
          display: "flex",
          flexDirection: "column",
          background: "rgba(5,5,6,0.94)",
          backdropFilter: "blur(12px)",
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 9, padding: "18px 20px 6px", color: palette.accent }}>
          <Icon name="settings" size={15} />
          <span
            style={{
              fontFamily: fonts.mono,
              fontSize: 11.5,
              fontWeight: 700,
              letterSpacing: "0.2em",
              textTransform: "uppercase",
              textShadow: "0 0 12px rgba(255,109,0,0.45)",
            }}
          >
            Settings
          </span>
        </div>
        <SettingsRail section={section} onSection={setSection} reduce={reduce} />
      </aside>
      <main className="settings-scroll" style={{ flex: 1, minWidth: 0, overflowY: "auto" }}>
        <div
          key={section}
          className={`settings-page-content${reduce ? " settings-still" : ""}`}
          style={{ maxWidth: 1120, margin: "0 auto", padding: "30px 40px 40px", display: "flex", flexDirection: "column", gap: 18 }}
        >
          <SectionHeader title={info.label} line={info.line} />
          {Pane && <Pane />}
        </div>
      </main>
    </div>
  );
}
