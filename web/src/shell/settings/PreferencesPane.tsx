// Preferences: what she may do without asking, how she works with the user, and how the world
// looks and sounds on this device.
import { CollapsibleSection, Hairline, SectionLabel } from "../../ui/kit";
import { ApprovalTiersPanel, TogetherPanel } from "../../companions/topology/PermissionsSection";
import { LookCard, VoiceDevicesCard } from "./PreferenceCards";

export function PreferencesPane() {
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 12 }} data-testid="preferences-pane">
      <SectionLabel icon="shield">Without asking first</SectionLabel>
      <ApprovalTiersPanel />
      <Hairline />
      <SectionLabel icon="message">How she works with you</SectionLabel>
      <TogetherPanel hideApprovals />
      <Hairline />
      <CollapsibleSection title="Look" icon="monitor" summary="Render quality and the bloom glow">
        <LookCard />
      </CollapsibleSection>
      <Hairline />
      <CollapsibleSection title="Voice" icon="mic" summary="Push to talk, microphone and speaker">
        <VoiceDevicesCard />
      </CollapsibleSection>
    </div>
  );
}

export default PreferencesPane;
