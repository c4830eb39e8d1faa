// How the main companion works with the user and what she may do without asking: narration, tone
// and check-ins (the user's preferences), the approval tiers and how long an approval waits (the
// tool-approval configuration), and a read-only summary of what she can reach.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { platformWords } from "../../queries/desktop";
import {
  agentConfigQuery,
  failureText,
  integrationsQuery,
  machineAccessQuery,
  preferencesQuery,
  toolApprovalQuery,
  updatePreferences,
  updateToolApproval,
  workerCapsQuery,
} from "../../queries/settings";
import { useNotificationStore } from "../../state/notifications";
import { Icon, type IconName } from "../../ui/icons";
import { Hairline, InlineError, LoadingLine, OnOffSwitch, PanelButton, SettingRow } from "../../ui/kit";
import { fonts, palette, textTones } from "../../ui/tokens";
import { navigation } from "../../state/navigation";
import "../../ui/settings.css";

interface Choice<T> {
  value: T;
  label: string;
  hint?: string;
}

export const NARRATION: ReadonlyArray<Choice<string>> = [
  { value: "concise", label: "Quiet", hint: "One line when she's done." },
  { value: "balanced", label: "Balanced", hint: "The outcome, and what needs you." },
  { value: "detailed", label: "Narrated", hint: "She talks you through the work." },
];
export const TONE: ReadonlyArray<Choice<string>> = [
  { value: "casual", label: "Casual", hint: "Relaxed, first names, no ceremony." },
  { value: "balanced", label: "Balanced", hint: "Warm and to the point." },
  { value: "formal", label: "Formal", hint: "Measured, precise, no slang." },
];
export const CHECK_INS: ReadonlyArray<Choice<string>> = [
  { value: "reactive", label: "When asked", hint: "She waits for you to bring things up." },
  { value: "balanced", label: "Balanced", hint: "She raises what matters, not everything." },
  { value: "proactive", label: "Often", hint: "She checks in and flags things early." },
];
export const TIMEOUTS: ReadonlyArray<Choice<number>> = [
  { value: 60, label: "1 minute" },
  { value: 120, label: "2 minutes" },
  { value: 300, label: "5 minutes" },
  { value: 900, label: "15 minutes" },
];

type Tier = "tier1_auto" | "tier2_auto" | "tier3_auto";

const TOGETHER_TIERS: ReadonlyArray<{ key: Tier; label: string; line: string }> = [
  {
    key: "tier1_auto",
    label: "Everyday actions",
    line: "Search, read files, create and edit documents, quietly bring in help, keep notes, fetch pages.",
  },
  {
    key: "tier2_auto",
    label: "Build & Configure",
    line: "Create skills and automations. Change dashboards, canvases, widgets and data collections.",
  },
  { key: "tier3_auto", label: "Delete & outside services", line: "Delete things. Send emails, post messages, write to connected apps." },
];

const APPROVAL_TIERS: ReadonlyArray<{ key: Tier; colour: string; icon: IconName; label: string; hint: string }> = [
  {
    key: "tier1_auto",
    colour: palette.live,
    icon: "eye",
    label: "Everyday work",
    hint: "Search, read files, write and edit documents, hand work to workers, remember things, fetch a page.",
  },
  {
    key: "tier2_auto",
    colour: palette.amber,
    icon: "pencil",
    label: "Building things",
    hint: "Create skills and automations; change dashboards, canvases, widgets and collections.",
  },
  {
    key: "tier3_auto",
    colour: palette.red,
    icon: "shield",
    label: "Deleting and sending",
    hint: "Delete documents and collections. Send email, post messages, write to connected apps.",
  },
];

const PREFS_FRESH = 10_000;
const FRESH = 30_000;

function Skeleton() {
  return (
    <div aria-busy="true" style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      {[180, 260, 220].map((w) => (
        <div key={w} className="settings-skeleton-bar settings-pulse" style={{ height: 12, width: w }} />
      ))}
    </div>
  );
}

const fieldLabel = {
  fontFamily: fonts.mono,
  fontSize: 10.5,
  fontWeight: 700,
  letterSpacing: "0.14em",
  textTransform: "uppercase",
  color: textTones.secondary,
} as const;
const hintStyle = { fontFamily: fonts.sans, fontSize: 12, color: textTones.muted, lineHeight: 1.45 } as const;

function ChoiceGroup<T extends string | number>({
  label,
  name,
  value,
  options,
  onChange,
}: {
  label: string;
  name: string;
  value: T | undefined;
  options: ReadonlyArray<Choice<T>>;
  onChange: (v: T) => void;
}) {
  const selected = options.find((o) => o.value === value);
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <span style={fieldLabel}>{label}</span>
      <div role="radiogroup" aria-label={name} style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
        {options.map((o) => {
          const on = o.value === value;
          return (
            <button
              key={String(o.value)}
              type="button"
              role="radio"
              aria-checked={on}
              className="settings-choice"
              onClick={() => onChange(o.value)}
              style={{
                fontFamily: fonts.sans,
                fontSize: 12,
                fontWeight: on ? 600 : 500,
                padding: "6px 12px",
                borderRadius: 8,
                cursor: "pointer",
                color: on ? "#ffdfc4" : textTones.body,
                background: on ? "rgba(255,109,0,0.16)" : "rgba(255,255,255,0.04)",
                border: `1px solid ${on ? "rgba(255,140,66,0.45)" : "rgba(255,255,255,0.08)"}`,
              }}
            >
              {o.label}
            </button>
          );
        })}
      </div>
      {selected?.hint && <span style={hintStyle}>{selected.hint}</span>}
    </div>
  );
}

type StyleKey = "verbosity" | "tone" | "proactivity";

export function TogetherPanel({ hideApprovals = false }: { hideApprovals?: boolean }) {
  const qc = useQueryClient();
  const prefs = preferencesQuery.use([], { staleTime: PREFS_FRESH });
  const approvals = toolApprovalQuery.use([], { staleTime: FRESH });
  const [saveError, setSaveError] = useState<string | null>(null);
  const saveText = (e: unknown) => failureText(e, "Couldn't save that. Try again.");

  const setStyle = async (key: StyleKey, value: string) => {
    const style = {
      verbosity: "balanced",
      tone: "balanced",
      proactivity: "balanced",
      ...(prefs.data?.communication_style ?? {}),
      [key]: value,
    };
    try {
      const reply = await updatePreferences({ communication_style: style });
      qc.setQueryData(preferencesQuery.key(), reply);
      setSaveError(null);
    } catch (e) {
      setSaveError(saveText(e));
    }
  };
  const setApproval = async (body: Record<string, unknown>) => {
    try {
      await updateToolApproval(body);
      await qc.refetchQueries({ queryKey: toolApprovalQuery.key() });
      setSaveError(null);
    } catch (e) {
      setSaveError(saveText(e));
    }
  };

  if (prefs.isPending || approvals.isPending) return <Skeleton />;
  if (prefs.isError || approvals.isError) {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <InlineError>Couldn't load your permissions.</InlineError>
        <PanelButton
          small
          onClick={() => {
            void prefs.refetch();
            void approvals.refetch();
          }}
        >
          Retry
        </PanelButton>
      </div>
    );
  }
  const style = prefs.data.communication_style ?? {};
  const cfg = approvals.data;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 14 }} data-testid="together-panel">
      <ChoiceGroup
        label="While she works"
        name="How much Corvu says while she works"
        value={style.verbosity ?? "balanced"}
        options={NARRATION}
        onChange={(v) => void setStyle("verbosity", v)}
      />
      <ChoiceGroup
        label="Tone"
        name="Corvu's tone"
        value={style.tone ?? "balanced"}
        options={TONE}
        onChange={(v) => void setStyle("tone", v)}
      />
      <ChoiceGroup
        label="Check-ins"
        name="How often Corvu checks in"
        value={style.proactivity ?? "balanced"}
        options={CHECK_INS}
        onChange={(v) => void setStyle("proactivity", v)}
      />
      {saveError && <InlineError>{saveError}</InlineError>}
      <Hairline />
      {!hideApprovals && (
        <div style={{ display: "flex", flexDirection: "column", gap: 10 }}>
          <span style={fieldLabel}>When she may act without asking</span>
          {TOGETHER_TIERS.map((t) => {
            const v = cfg[t.key];
            const word = v === true ? "Auto-approved" : v === false ? "Asks first" : "—";
            return (
              <div key={t.key} style={{ display: "flex", gap: 12, alignItems: "center", justifyContent: "space-between" }}>
                <div style={{ display: "flex", flexDirection: "column", gap: 2 }}>
                  <span style={{ fontFamily: fonts.sans, fontSize: 11, fontWeight: 600, color: textTones.heading }}>{t.label}</span>
                  <span style={hintStyle}>{t.line}</span>
                </div>
                <button
                  type="button"
                  aria-pressed={v === true}
                  aria-label={`${t.label}: ${word}`}
                  className="settings-choice"
                  onClick={() => void setApproval({ [t.key]: !(v === true) })}
                  style={{
                    display: "inline-flex",
                    alignItems: "center",
                    gap: 7,
                    whiteSpace: "nowrap",
                    padding: "5px 10px",
                    borderRadius: 8,
                    cursor: "pointer",
                    fontFamily: fonts.mono,
                    fontSize: 10.5,
                    color: textTones.body,
                    background: "rgba(255,255,255,0.04)",
                    border: "1px solid rgba(255,255,255,0.08)",
                  }}
                >
                  <span
                    style={{
                      width: 7,
                      height: 7,
                      borderRadius: "50%",
                      background: v === true ? palette.accent : "rgba(255,255,255,0.25)",
                      boxShadow: v === true ? `0 0 8px ${palette.accent}` : undefined,
                    }}
                  />
                  {word}
                </button>
              </div>
            );
          })}
        </div>
      )}
      <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <ChoiceGroup
          label="An approval waits"
          name="How long an approval waits"
          value={cfg.timeout_seconds ?? undefined}
          options={TIMEOUTS}
          onChange={(v) => void setApproval({ timeout_seconds: v })}
        />
        <span style={hintStyle}>After that she moves on without doing it, and tells you.</span>
      </div>
      {!hideApprovals && <span style={hintStyle}>Turning something off for good stays in Settings › Preferences.</span>}
    </div>
  );
}

export function ApprovalTiersPanel() {
  const qc = useQueryClient();
  const approvals = toolApprovalQuery.use([], { staleTime: FRESH });
  const change = useMutation({
    mutationFn: (body: Record<string, unknown>) => updateToolApproval(body),
    onError: () => {
      const now = Date.now();
      useNotificationStore.getState().push({
        id: `permissions-error-${now}`,
        type: "failure",
        agentName: "System",
        summary: "Couldn't change that permission. It's unchanged — try again.",
        timestamp: new Date(now).toISOString(),
      });
    },
    onSettled: () => qc.refetchQueries({ queryKey: toolApprovalQuery.key() }),
  });
  if (approvals.isPending) return <LoadingLine>Reading what she may do…</LoadingLine>;
  if (approvals.isError) {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <InlineError>Couldn't read what she may do without asking.</InlineError>
        <PanelButton small onClick={() => void approvals.refetch()}>
          Try again
        </PanelButton>
      </div>
    );
  }
  const cfg = approvals.data;
  const value = (k: Tier) => cfg[k] ?? k !== "tier3_auto";
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 16 }} data-testid="approval-tiers">
      {APPROVAL_TIERS.map((t) => (
        <div key={t.key} style={{ display: "flex", gap: 12, alignItems: "center" }}>
          <span
            style={{
              width: 36,
              height: 36,
              flex: "0 0 36px",
              borderRadius: 10,
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              color: t.colour,
              background: `${t.colour}1f`,
              border: `1px solid ${t.colour}40`,
            }}
          >
            <Icon name={t.icon} size={16} />
          </span>
          <div style={{ flex: 1 }}>
            <SettingRow label={<span style={{ fontSize: 15, fontWeight: 600 }}>{t.label}</span>} hint={t.hint}>
              <OnOffSwitch
                label={t.label}
                enabled={value(t.key)}
                disabled={change.isPending}
                onClick={() => change.mutate({ [t.key]: !value(t.key) })}
              />
            </SettingRow>
          </div>
        </div>
      ))}
      {value("tier3_auto") && (
        <div
          className="settings-grow"
          role="note"
          style={{ fontFamily: fonts.sans, fontSize: 12, color: palette.amber, display: "flex", gap: 7, alignItems: "center" }}
        >
          <Icon name="alert" size={13} />
          Corvu can delete things and send messages out of the app without asking.
        </div>
      )}
    </div>
  );
}

/** "google_calendar" → "Google Calendar". */
export function integrationName(raw: string): string {
  return raw
    .replace(/[_-]+/g, " ")
    .split(" ")
    .filter((w) => w !== "")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

function LinkButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="settings-link" onClick={onClick}>
      {children}
      <Icon name="arrowRight" size={11} />
    </button>
  );
}

function navigate(nav: string): void {
  window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav } }));
}

export function AbilitiesPanel() {
  const integrations = integrationsQuery.use([], { staleTime: FRESH });
  const access = machineAccessQuery.use([], { staleTime: FRESH });
  const phone = agentConfigQuery.use([], { staleTime: FRESH, retry: false });
  const caps = workerCapsQuery.use([], { staleTime: 300_000, retry: false });
  if (integrations.isPending || access.isPending) return <Skeleton />;
  if (integrations.isError) {
    return (
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <InlineError>Couldn't load your abilities.</InlineError>
        <PanelButton small onClick={() => void integrations.refetch()}>
          Retry
        </PanelButton>
      </div>
    );
  }
  const machine = access.data ? (access.data.enabled ? "On" : "Off") : "—";
  const phoneValue = phone.isPending ? "—" : phone.data && phone.data.phone !== undefined && phone.data.phone !== null ? "Yes" : "No";
  const connected = integrations.data
    .filter((i) => i.status === "connected")
    .map((i) => integrationName(i.composio_toolkit || i.provider || ""))
    .filter((n) => n !== "");
  const helpers = typeof caps.data?.max_per_job === "number" ? `Up to ${caps.data.max_per_job} per job` : "—";
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 12 }} data-testid="abilities-panel">
      <SettingRow
        label={platformWords().thisMachineTitle}
        hint="Open apps, read the screen, drive the browser — each asks you in place the first time."
        value={machine}
      >
        <LinkButton onClick={() => navigation.openSettingsAt("machine")}>Manage in Settings</LinkButton>
      </SettingRow>
      <SettingRow label="Phone" value={phoneValue} />
      <Hairline />
      <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
        <span style={{ fontFamily: fonts.sans, fontSize: 13, color: textTones.body }}>Connected apps</span>
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
          {connected.length === 0 ? (
            <span style={hintStyle}>Nothing connected yet.</span>
          ) : (
            connected.map((n) => (
              <span
                key={n}
                style={{
                  fontFamily: fonts.sans,
                  fontSize: 11.5,
                  color: textTones.body,
                  padding: "3px 9px",
                  borderRadius: 999,
                  border: "1px solid rgba(255,255,255,0.12)",
                  background: "rgba(255,255,255,0.04)",
                }}
              >
                {n}
              </span>
            ))
          )}
        </div>
        <div>
          <LinkButton onClick={() => navigate("integrations")}>Connect more</LinkButton>
        </div>
      </div>
      <Hairline />
      <SettingRow
        label="Help"
        hint="She quietly brings in help for research and comparisons. These caps are enforced for you."
        value={helpers}
      />
      <SettingRow label="Marketplace">
        <span
          style={{
            fontFamily: fonts.mono,
            fontSize: 10.5,
            color: textTones.muted,
            padding: "3px 9px",
            borderRadius: 999,
            border: "1px dashed rgba(255,255,255,0.25)",
          }}
        >
          Coming soon
        </span>
        <LinkButton onClick={() => navigate("marketplace")}>Have a look</LinkButton>
      </SettingRow>
      <span style={hintStyle}>New abilities arrive with the marketplace. Turning one off stays in Settings.</span>
    </div>
  );
}
