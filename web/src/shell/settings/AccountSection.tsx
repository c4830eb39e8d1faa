// Account: who the user is here, signing out everywhere, the privacy consents, what the service
// keeps, a download of all the user's data, and deleting the account. Everything is kept by the
// cloud; the pane holds only what it shows.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { isDesktopApp } from "../../queries/desktop";
import {
  deleteAccount,
  exportAccountData,
  exportToPath,
  fetchConsent,
  pickSavePath,
  revokeAllDevices,
  updateConsent,
  type ConsentKey,
} from "../../queries/settings";
import { ANALYTICS_COPY, useAnalyticsConsentStore, type ConsentPhase } from "../../state/analyticsConsent";
import { useAuthStore } from "../../state/auth";
import { Icon } from "../../ui/icons";
import { Hairline, InlineError, PanelButton, SectionLabel, SettingRow, SettingsFrame, ToggleRow } from "../../ui/kit";
import { fonts, palette, textTones } from "../../ui/tokens";
import { useReducedMotion } from "./useReducedMotion";

export const EXPORT_FILE_NAME = "corvu-data-export.json";

/** Two letters for the avatar: the first letters of the first two parts of the name, else the e-mail. */
export function initialsOf(name: string | null | undefined, email: string | null | undefined): string {
  const source = name && name.trim() !== "" ? name : (email ?? "");
  const parts = source.split(/[\s@._-]+/).filter((p) => p !== "");
  const letters = parts
    .slice(0, 2)
    .map((p) => p.charAt(0).toUpperCase())
    .join("");
  return letters === "" ? "—" : letters;
}

function memberSince(createdAt: unknown): string {
  if (typeof createdAt !== "string" && typeof createdAt !== "number") return "—";
  const d = new Date(createdAt);
  return Number.isNaN(d.getTime()) ? "—" : d.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" });
}

const card = { background: "rgba(255,255,255,0.03)", border: "1px solid rgba(255,255,255,0.08)", borderRadius: 12, padding: 16 } as const;

function ProfileCard() {
  const user = useAuthStore((s) => s.user);
  const [busy, setBusy] = useState(false);
  const name = typeof user?.name === "string" ? user.name : "";
  const email = typeof user?.email === "string" ? user.email : "";
  const signOutEverywhere = async () => {
    setBusy(true);
    try {
      await revokeAllDevices();
    } catch {
      /* this device signs out all the same */
    }
    useAuthStore.getState().logout();
  };
  return (
    <div style={{ ...card, display: "flex", flexDirection: "column", gap: 14 }} data-testid="profile-card">
      <div style={{ display: "flex", gap: 16, alignItems: "center" }}>
        <div
          aria-hidden="true"
          style={{
            width: 56,
            height: 56,
            borderRadius: 16,
            flex: "0 0 56px",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            background: "linear-gradient(135deg, rgba(255,140,66,0.35), rgba(255,109,0,0.15))",
            border: "1px solid rgba(255,140,66,0.45)",
            boxShadow: "0 0 18px rgba(255,109,0,0.25)",
            fontFamily: fonts.mono,
            fontSize: 18,
            fontWeight: 700,
            color: textTones.heading,
          }}
          data-testid="avatar-initials"
        >
          {initialsOf(name, email)}
        </div>
        <div style={{ display: "flex", flexDirection: "column", gap: 3, minWidth: 0 }}>
          <span style={{ fontFamily: fonts.sans, fontSize: 18, fontWeight: 700, color: textTones.heading }}>{name || "—"}</span>
          <span style={{ fontFamily: fonts.mono, fontSize: 12, color: textTones.secondary }}>{email || "—"}</span>
          <span
            style={{
              fontFamily: fonts.mono,
              fontSize: 10,
              letterSpacing: "0.14em",
              textTransform: "uppercase",
              color: textTones.muted,
              marginTop: 4,
            }}
          >
            Member since
          </span>
          <span style={{ fontFamily: fonts.sans, fontSize: 12, color: textTones.body }}>{memberSince(user?.created_at)}</span>
        </div>
      </div>
      <Hairline />
      <SettingRow
        label="This device"
        hint="Signed in and active. Signing out everywhere ends every session, including this one."
        value="Active"
      >
        <PanelButton small busy={busy} onClick={() => void signOutEverywhere()}>
          <Icon name="logout" size={11} /> Sign out everywhere
        </PanelButton>
      </SettingRow>
    </div>
  );
}

// ---------------------------------------------------------------- privacy

export function UsageAnalyticsSwitch(props: {
  enabled: boolean;
  phase: ConsentPhase;
  saving: boolean;
  saveError: boolean;
  saleShareOptOut: boolean;
  onChange: (on: boolean) => void;
}) {
  const { enabled, phase, saving, saveError, saleShareOptOut, onChange } = props;
  const ready = phase === "ready";
  return (
    <>
      <ToggleRow
        label={ANALYTICS_COPY.toggleLabel}
        hint={saleShareOptOut ? ANALYTICS_COPY.saleShareVetoHint : ANALYTICS_COPY.toggleHint}
        checked={ready && enabled && !saleShareOptOut}
        disabled={!ready || saving || saleShareOptOut}
        onChange={onChange}
      />
      {phase === "error" && <InlineError>{ANALYTICS_COPY.loadError}</InlineError>}
      {ready && saveError && <InlineError>{ANALYTICS_COPY.saveError}</InlineError>}
    </>
  );
}

function AnalyticsRow({ ccpaOptOut }: { ccpaOptOut: boolean }) {
  const consent = useAnalyticsConsentStore((s) => s.consent);
  const phase = useAnalyticsConsentStore((s) => s.phase);
  const saving = useAnalyticsConsentStore((s) => s.saving);
  const saveError = useAnalyticsConsentStore((s) => s.saveError);
  useEffect(() => {
    const s = useAnalyticsConsentStore.getState();
    if (s.phase === "idle" || s.phase === "error") void s.load();
  }, []);
  return (
    <UsageAnalyticsSwitch
      enabled={consent?.enabled === true}
      phase={phase}
      saving={saving}
      saveError={saveError}
      saleShareOptOut={ccpaOptOut || consent?.sale_share_opt_out === true}
      onChange={(on) => void useAnalyticsConsentStore.getState().setEnabled(on)}
    />
  );
}

type Flags = Record<ConsentKey, boolean>;
const CONSENT_DEFAULTS: Flags = { tier3_personalization: true, tier4_adaptive_learning: true, ccpa_opt_out: false };

function PrivacyCard() {
  const [flags, setFlags] = useState<Flags>(CONSENT_DEFAULTS);
  const [loaded, setLoaded] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const live = useRef(true);

  const read = async (): Promise<void> => {
    try {
      const r = await fetchConsent();
      if (!live.current) return;
      setFlags({
        tier3_personalization: r.tier3_personalization ?? true,
        tier4_adaptive_learning: r.tier4_adaptive_learning ?? true,
        ccpa_opt_out: r.ccpa_opt_out ?? false,
      });
    } catch {
      /* the defaults stand */
    }
  };
  useEffect(() => {
    live.current = true;
    void read().finally(() => live.current && setLoaded(true));
    return () => {
      live.current = false;
    };
  }, []);

  // A failed write must not look like a saved one: the stored value comes back and we say so.
  const flip = async (key: ConsentKey) => {
    const value = !flags[key];
    setFlags((f) => ({ ...f, [key]: value }));
    setSaveFailed(false);
    try {
      await updateConsent(key, value);
      if (key === "ccpa_opt_out") void useAnalyticsConsentStore.getState().load();
    } catch {
      if (!live.current) return;
      setFlags((f) => ({ ...f, [key]: !value }));
      setSaveFailed(true);
      await read();
    }
  };

  return (
    <SettingsFrame>
      <span style={{ fontFamily: fonts.sans, fontSize: 12.5, color: textTones.muted, lineHeight: 1.5 }}>{ANALYTICS_COPY.privacyIntro}</span>
      <ToggleRow
        label="Personalization"
        hint="Corvu keeps what she learns about you."
        checked={flags.tier3_personalization}
        disabled={!loaded}
        onChange={() => void flip("tier3_personalization")}
      />
      <ToggleRow
        label="Adaptive learning"
        hint="Corvu adjusts how she works from how you work."
        checked={flags.tier4_adaptive_learning}
        disabled={!loaded}
        onChange={() => void flip("tier4_adaptive_learning")}
      />
      <AnalyticsRow ccpaOptOut={flags.ccpa_opt_out} />
      <Hairline />
      <ToggleRow
        label="Do not sell or share my personal information"
        hint="For California residents (CCPA/CPRA). Turning this on disables any analytics-style sharing for your account."
        checked={flags.ccpa_opt_out}
        disabled={!loaded}
        onChange={() => void flip("ccpa_opt_out")}
      />
      {saveFailed && <InlineError>That didn't save — try again.</InlineError>}
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- what we keep

const KEPT: ReadonlyArray<[string, string]> = [
  ["Conversation history", "Every message, across the app, Telegram, and voice."],
  ["Documents", "What Corvu made for you."],
  ["Memories", "Facts and preferences Corvu has learned."],
  ["Summaries", "Compressed context so they can recall older work."],
  ["Uploaded files", "Documents and media you've brought in."],
];

function KeptCard() {
  const [open, setOpen] = useState(false);
  const reduce = useReducedMotion();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  const help = (
    <div ref={box} style={{ position: "relative" }}>
      <button
        type="button"
        className="kit-plain settings-choice"
        aria-label="About your data"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        style={{ display: "inline-flex", color: textTones.secondary, cursor: "pointer", borderRadius: 6 }}
      >
        <Icon name="help" size={14} />
      </button>
      {open && (
        <div
          role="dialog"
          aria-label="Your data"
          className={`settings-popover${reduce ? " settings-still" : ""}`}
          style={{
            position: "absolute",
            right: 0,
            top: "calc(100% + 6px)",
            width: 320,
            zIndex: 5,
            padding: 14,
            borderRadius: 10,
            background: "rgba(12,12,15,0.97)",
            border: "1px solid rgba(255,140,66,0.35)",
            boxShadow: "0 8px 32px rgba(0,0,0,0.5)",
            display: "flex",
            flexDirection: "column",
            gap: 6,
            fontFamily: fonts.sans,
            fontSize: 12,
            color: textTones.body,
            lineHeight: 1.5,
          }}
        >
          <span
            style={{
              fontFamily: fonts.mono,
              fontSize: 10.5,
              fontWeight: 700,
              letterSpacing: "0.14em",
              textTransform: "uppercase",
              color: palette.accent,
            }}
          >
            Your data
          </span>
          <span>It's stored on your own account, only to run your world and for your team's reference.</span>
          <span>We never train on it and never sell it.</span>
          <span>If you cancel, everything is wiped from our servers 30 days later.</span>
        </div>
      )}
    </div>
  );
  return (
    <SettingsFrame headerRight={help}>
      {KEPT.map(([label, line]) => (
        <div key={label} style={{ display: "flex", gap: 10, alignItems: "flex-start" }}>
          <span style={{ width: 5, height: 5, borderRadius: "50%", background: palette.accent, marginTop: 7, flex: "0 0 5px" }} />
          <div style={{ display: "flex", flexDirection: "column" }}>
            <span style={{ fontFamily: fonts.sans, fontSize: 13, color: textTones.body }}>{label}</span>
            <span style={{ fontFamily: fonts.sans, fontSize: 12, color: textTones.muted }}>{line}</span>
          </div>
        </div>
      ))}
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- your data

function offerDownload(json: string): void {
  const url = URL.createObjectURL(new Blob([json], { type: "application/json" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = EXPORT_FILE_NAME;
  document.body.appendChild(a);
  a.click();
  a.remove();
  URL.revokeObjectURL(url);
}

function DataCard() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setError(null);
    setBusy(true);
    try {
      const json = JSON.stringify(await exportAccountData(), null, 2);
      if (isDesktopApp()) {
        const picked = await pickSavePath(EXPORT_FILE_NAME);
        if (picked) await exportToPath(json, EXPORT_FILE_NAME, picked.path, picked.token);
      } else {
        offerDownload(json);
      }
    } catch (e) {
      console.error("Data export failed:", e);
      setError("The export didn't finish — try again.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsFrame>
      <span style={{ fontFamily: fonts.sans, fontSize: 12.5, color: textTones.muted, lineHeight: 1.5 }}>
        Download a copy of everything — profile, conversations, memories, knowledge, files, and account history — as one JSON file.
      </span>
      <div>
        <PanelButton busy={busy} onClick={() => void run()}>
          {busy ? (
            "Preparing…"
          ) : (
            <>
              <Icon name="download" size={12} /> Download my data
            </>
          )}
        </PanelButton>
      </div>
      {error && <InlineError>{error}</InlineError>}
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- delete

function deleteFailure(e: unknown): string {
  const body = (e as { body?: unknown } | null)?.body;
  if (typeof body === "string") {
    try {
      const d = (JSON.parse(body) as { detail?: unknown } | null)?.detail;
      if (typeof d === "string") return d;
    } catch {
      /* not JSON */
    }
  }
  return "We couldn't delete your account. Nothing was removed — try again.";
}

function DeleteDialog({ onClose }: { onClose: () => void }) {
  const reduce = useReducedMotion();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const confirmed = text === "DELETE";
  const cancel = () => {
    if (busy) return;
    setText("");
    setError(null);
    onClose();
  };
  const remove = async () => {
    if (!confirmed) return;
    setError(null);
    setBusy(true);
    try {
      await deleteAccount();
      useAuthStore.getState().logout({ skipServer: true });
    } catch (e) {
      setError(deleteFailure(e));
      setBusy(false);
    }
  };
  return (
    <div
      data-testid="delete-layer"
      className={`kit-fade-in${reduce ? " settings-still" : ""}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) cancel();
      }}
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 300,
        background: "rgba(0,0,0,0.7)",
        backdropFilter: "blur(4px)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="delete-account-title"
        className={`settings-window-enter${reduce ? " settings-still" : ""}`}
        style={{
          width: 440,
          borderRadius: 14,
          border: "1px solid rgba(239,68,68,0.45)",
          background: "rgba(12,12,15,0.98)",
          boxShadow: "0 20px 60px rgba(0,0,0,0.5)",
          padding: 22,
          display: "flex",
          flexDirection: "column",
          gap: 12,
          fontFamily: fonts.sans,
          fontSize: 13,
          color: textTones.body,
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 8, color: palette.red }}>
          <Icon name="alert" size={16} />
          <h3 id="delete-account-title" style={{ margin: 0, fontSize: 16, fontWeight: 700 }}>
            Delete account
          </h3>
        </div>
        <p style={{ margin: 0 }}>
          This will <strong style={{ color: palette.red }}>permanently</strong> delete your account and everything in it:
        </p>
        <ul style={{ margin: 0, paddingLeft: 0, listStyle: "none", display: "flex", flexDirection: "column", gap: 3 }}>
          {[
            "All conversations, memories, and documents",
            "Corvu and her configuration",
            "All uploaded files and generated content",
            "All integrations and automations",
          ].map((l) => (
            <li key={l}>{`— ${l}`}</li>
          ))}
        </ul>
        <strong style={{ color: palette.red }}>This cannot be undone.</strong>
        <label style={{ display: "flex", flexDirection: "column", gap: 6 }}>
          <span>
            Type <strong>DELETE</strong> to confirm
          </span>
          <input
            autoFocus
            value={text}
            disabled={busy}
            placeholder="DELETE"
            onChange={(e) => setText(e.target.value)}
            style={{
              fontFamily: fonts.mono,
              fontSize: 13,
              padding: "8px 12px",
              borderRadius: 9,
              color: textTones.heading,
              background: "rgba(255,255,255,0.03)",
              border: `1px solid ${confirmed ? "rgba(239,68,68,0.7)" : "rgba(255,255,255,0.10)"}`,
            }}
          />
        </label>
        {error && <InlineError>{error}</InlineError>}
        <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
          <PanelButton disabled={busy} onClick={cancel}>
            Cancel
          </PanelButton>
          <PanelButton tone="danger" disabled={!confirmed} busy={busy} onClick={() => void remove()}>
            {busy ? "Deleting…" : "Delete my account"}
          </PanelButton>
        </div>
      </div>
    </div>
  );
}

function DeleteCard() {
  const [open, setOpen] = useState(false);
  return (
    <SettingsFrame>
      <span style={{ fontFamily: fonts.sans, fontSize: 12.5, color: textTones.muted, lineHeight: 1.5 }}>
        Deleting your account removes it and everything in it for good. This cannot be undone.
      </span>
      <div>
        <PanelButton tone="danger" onClick={() => setOpen(true)}>
          Delete account
        </PanelButton>
      </div>
      {/* Above everything: the settings window's glass would otherwise hold the fixed layer. */}
      {open && createPortal(<DeleteDialog onClose={() => setOpen(false)} />, document.body)}
    </SettingsFrame>
  );
}

export function AccountSection() {
  return (
    <div
      className="settings-scroll"
      data-testid="account-pane"
      style={{ display: "flex", flexDirection: "column", gap: 10, padding: "0 18px 12px 16px", overflowY: "auto", minHeight: 0 }}
    >
      <ProfileCard />
      <Hairline />
      <SectionLabel icon="eye">Privacy</SectionLabel>
      <PrivacyCard />
      <Hairline />
      <SectionLabel icon="drive">What we keep</SectionLabel>
      <KeptCard />
      <Hairline />
      <SectionLabel icon="database">Your data</SectionLabel>
      <DataCard />
      <Hairline />
      <SectionLabel icon="bin">Delete account</SectionLabel>
      <DeleteCard />
    </div>
  );
}

export default AccountSection;
