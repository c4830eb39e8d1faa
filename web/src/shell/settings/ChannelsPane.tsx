// Channels: which notification channels are on, and the companions' Telegram connections.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { notificationsQuery, updateNotifications, type NotificationSettings } from "../../queries/settings";
import {
  CollapsibleSection,
  Hairline,
  InlineError,
  LoadingLine,
  OnOffSwitch,
  PanelButton,
  SectionLabel,
  SegmentedControl,
  SettingRow,
  SettingsFrame,
} from "../../ui/kit";
import { TelegramConnections } from "./PreferenceCards";

type Digest = "daily" | "weekly" | "none";
const DIGESTS: ReadonlyArray<{ value: Digest; label: string }> = [
  { value: "daily", label: "Daily" },
  { value: "weekly", label: "Weekly" },
  { value: "none", label: "Never" },
];

type SwitchKey = "in_app_enabled" | "push_enabled" | "portal_activity";
const SWITCHES: ReadonlyArray<{ key: SwitchKey; label: string; hint: string }> = [
  { key: "in_app_enabled", label: "In the app", hint: "The toasts and the drawer's activity as work finishes." },
  { key: "push_enabled", label: "On your devices", hint: "Push notifications wherever you're signed in." },
  { key: "portal_activity", label: "Work finishing", hint: "A note when Corvu finishes something you asked for." },
];

export function NotificationChannelsCard() {
  const qc = useQueryClient();
  const settings = notificationsQuery.use([], { staleTime: 30_000 });
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const change = async (body: Partial<NotificationSettings>) => {
    if (busy) return;
    setBusy(true);
    try {
      const reply = await updateNotifications(body);
      qc.setQueryData(notificationsQuery.key(), reply);
      setFailed(false);
    } catch {
      setFailed(true);
      await qc.refetchQueries({ queryKey: notificationsQuery.key() });
    } finally {
      setBusy(false);
    }
  };
  if (settings.isPending) return <LoadingLine>Reading your notification settings…</LoadingLine>;
  if (settings.isError || !settings.data) {
    return (
      <SettingsFrame>
        <InlineError>Couldn't read your notification settings.</InlineError>
        <div>
          <PanelButton small onClick={() => void settings.refetch()}>
            Try again
          </PanelButton>
        </div>
      </SettingsFrame>
    );
  }
  const s = settings.data;
  return (
    <SettingsFrame>
      {SWITCHES.map((row) => (
        <SettingRow key={row.key} label={row.label} hint={row.hint}>
          <OnOffSwitch
            label={row.label}
            enabled={s[row.key] === true}
            disabled={busy}
            onClick={() => void change({ [row.key]: !(s[row.key] === true) })}
          />
        </SettingRow>
      ))}
      <Hairline />
      <SettingRow label="Email summary" hint="One email with what happened while you were away.">
        <SegmentedControl<Digest>
          label="Email summary"
          value={s.email_digest ?? "none"}
          options={DIGESTS}
          onChange={(v) => void change({ email_digest: v })}
        />
      </SettingRow>
      {failed && <InlineError>Couldn't change that — it's unchanged. Try again.</InlineError>}
    </SettingsFrame>
  );
}

export function ChannelsPane() {
  return (
    <div
      className="settings-scroll"
      style={{ display: "flex", flexDirection: "column", gap: 12, overflowY: "auto", minHeight: 0 }}
      data-testid="channels-pane"
    >
      <SectionLabel icon="bell">What she tells you about</SectionLabel>
      <NotificationChannelsCard />
      <Hairline />
      <CollapsibleSection title="Telegram" icon="phone" summary="Reach Corvu from your phone">
        <TelegramConnections />
      </CollapsibleSection>
    </div>
  );
}

export default ChannelsPane;
