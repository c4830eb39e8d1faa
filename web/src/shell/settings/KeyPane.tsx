// The own model key: check, activate, replace or remove it; what runs on it; and, when chat runs
// through Claude Code, whether the agent is installed and signed in on this computer.
import { useEffect, useState } from "react";
import { platformWordsFor, useHostOs } from "../../queries/desktop";
import {
  cloudAgentCheck,
  failureText,
  fetchAgentConnection,
  isDesktopApp,
  localAgent,
  ownKey,
  reportAgentCheck,
  restartAgentSession,
  type AgentConnection,
  type BillingReply,
} from "../../queries/settings";
import { useAuthStore } from "../../state/auth";
import { Icon } from "../../ui/icons";
import {
  Hairline,
  InlineError,
  LoadingLine,
  PanelButton,
  SectionLabel,
  SegmentedControl,
  SettingRow,
  SettingsFrame,
  StatusDot,
  TextField,
} from "../../ui/kit";
import { fonts, palette, textTones } from "../../ui/tokens";

export const INFERENCE_MODE_OPTIONS = [
  { value: "all_api", label: "All through the key" },
  { value: "claude_code", label: "Claude Code for chat" },
] as const;

type Mode = (typeof INFERENCE_MODE_OPTIONS)[number]["value"];

export const BILLING_MODE_CHANGED = "corvu-billing-mode-changed";

function useUserField(key: "billing_mode" | "inference_mode"): string | null {
  return useAuthStore((s) => {
    const v = s.user?.[key];
    return typeof v === "string" ? v : null;
  });
}

/** Replaces the signed-in user record by a copy with these fields. */
function patchUser(fields: Record<string, unknown>): void {
  const current = useAuthStore.getState().user;
  if (current) useAuthStore.getState().setUser({ ...current, ...fields });
}

const billingFields = (r: BillingReply) => ({ billing_mode: r.billing_mode ?? null, inference_mode: r.inference_mode ?? null });

type KeyStatus = "idle" | "validating" | "valid" | "invalid" | "saving" | "saved" | "error";

const ok = (children: string) => (
  <span style={{ display: "inline-flex", alignItems: "center", gap: 6, fontFamily: fonts.mono, fontSize: 11.5, color: palette.live }}>
    <Icon name="check" size={12} />
    {children}
  </span>
);

/** Whether the account holds its own key: the mode says "byo" and the record does not say none is stored. */
function useKeyStored(): boolean {
  return useAuthStore((s) => s.user?.billing_mode === "byo" && s.user?.byo_key_set !== false);
}

export function OwnKeyCard({ onActivated }: { onActivated?: () => void }) {
  // The card says what is stored: an account on its own key's mode with no key stored is asked for one.
  const stored = useKeyStored();
  const [key, setKey] = useState("");
  const [shown, setShown] = useState(false);
  const [status, setStatus] = useState<KeyStatus>("idle");
  const [message, setMessage] = useState("");
  const [active, setActive] = useState(stored);
  useEffect(() => setActive(stored), [stored]);

  const check = async () => {
    if (key.trim() === "") return;
    setStatus("validating");
    setMessage("");
    try {
      const r = await ownKey.validate(key);
      if (r.valid === true) setStatus("valid");
      else {
        setStatus("invalid");
        setMessage(r.error || "That key didn't validate.");
      }
    } catch (e) {
      setStatus("invalid");
      setMessage(failureText(e, "Couldn't check the key — try again."));
    }
  };
  const use = async () => {
    setStatus("saving");
    try {
      const r = await ownKey.activate(key);
      setStatus("saved");
      setActive(true);
      setKey("");
      setShown(false);
      patchUser({ ...billingFields(r), byo_key_set: true });
      onActivated?.();
    } catch (e) {
      setStatus("error");
      setMessage(failureText(e, "Couldn't switch to your key — nothing changed."));
    }
  };
  const remove = async () => {
    try {
      const r = await ownKey.remove();
      setActive(false);
      setStatus("idle");
      setKey("");
      patchUser({ ...billingFields(r), byo_key_set: false });
    } catch (e) {
      setMessage(failureText(e, "Couldn't remove the key — it still stands."));
    }
  };

  if (active) {
    return (
      <SettingsFrame>
        <div style={{ display: "flex", alignItems: "center", gap: 9, fontFamily: fonts.sans, fontSize: 13, color: textTones.body }}>
          <StatusDot on color={palette.live} />
          Your Anthropic key is active — everything runs on your own account.
        </div>
        <span style={{ fontFamily: fonts.sans, fontSize: 12, color: textTones.muted }}>
          The key is encrypted and stored securely. We never see it in the clear.
        </span>
        {/* Right after the switch the card says so once, then shows the key as active. */}
        {status === "saved" && ok("Switched — everything now runs on your key")}
        <div style={{ display: "flex", gap: 8 }}>
          <PanelButton
            onClick={() => {
              setActive(false);
              setStatus("idle");
            }}
          >
            Replace key
          </PanelButton>
          <PanelButton tone="danger" onClick={() => void remove()}>
            Remove key
          </PanelButton>
        </div>
        {message && <InlineError>{message}</InlineError>}
      </SettingsFrame>
    );
  }

  const outline =
    status === "valid"
      ? "1px solid rgba(52,209,122,0.45)"
      : status === "invalid"
        ? "1px solid rgba(239,68,68,0.45)"
        : "1px solid transparent";
  const useButton = status === "valid" || status === "saving";
  return (
    <SettingsFrame>
      <span style={{ fontFamily: fonts.sans, fontSize: 13, color: textTones.body }}>
        {stored ? "Enter a new Anthropic key to replace the current one." : "Add your own Anthropic key to run everything on your account."}
      </span>
      <div style={{ outline, borderRadius: 9 }}>
        <TextField
          value={key}
          onChange={(v) => {
            setKey(v);
            setStatus("idle");
            setMessage("");
          }}
          type={shown ? "text" : "password"}
          mono
          ariaLabel="Anthropic key"
          placeholder="sk-ant-…"
          right={
            <button
              type="button"
              className="kit-plain"
              aria-label={shown ? "Hide the key" : "Show the key"}
              onClick={() => setShown((s) => !s)}
              style={{ display: "inline-flex", color: textTones.secondary, cursor: "pointer" }}
            >
              <Icon name={shown ? "eyeOff" : "eye"} size={14} />
            </button>
          }
        />
      </div>
      <div className="kit-fade-in" key={status} style={{ minHeight: 16 }}>
        {status === "validating" && (
          <span style={{ fontFamily: fonts.mono, fontSize: 11.5, color: palette.accent }}>Checking the key…</span>
        )}
        {status === "valid" && ok("The key works")}
        {(status === "invalid" || status === "error") && message !== "" && <InlineError>{message}</InlineError>}
        {status === "saved" && ok("Switched — everything now runs on your key")}
      </div>
      <div>
        {useButton ? (
          <PanelButton tone="primary" busy={status === "saving"} onClick={() => void use()}>
            {status === "saving" ? "Switching…" : "Use my key"}
          </PanelButton>
        ) : (
          <PanelButton disabled={key.trim() === ""} busy={status === "validating"} onClick={() => void check()}>
            Check key
          </PanelButton>
        )}
      </div>
    </SettingsFrame>
  );
}

export function InferenceModeCard() {
  const inference = useUserField("inference_mode");
  const current: Mode = inference === "claude_code" ? "claude_code" : "all_api";
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const choose = async (mode: Mode) => {
    if (busy || mode === current) return;
    setBusy(true);
    setError(null);
    try {
      const r = await ownKey.switchMode(mode);
      patchUser({ inference_mode: r.inference_mode ?? null });
      window.dispatchEvent(
        new CustomEvent(BILLING_MODE_CHANGED, {
          detail: { billing_mode: r.billing_mode ?? null, inference_mode: r.inference_mode ?? null },
        }),
      );
    } catch (e) {
      setError(failureText(e, "Couldn't change that — the mode is unchanged."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsFrame>
      <SettingRow
        label="What runs on the key"
        hint={
          current === "all_api"
            ? "Chat, voice and background work all go through your key. One bill, from Anthropic."
            : "Chat runs through Claude Code on your Max subscription; your key still covers voice and background work, which Claude Code is slower and less reliable at."
        }
      >
        <SegmentedControl label="What runs on the key" value={current} options={INFERENCE_MODE_OPTIONS} onChange={(m) => void choose(m)} />
      </SettingRow>
      {error && <InlineError>{error}</InlineError>}
    </SettingsFrame>
  );
}

interface CheckResult {
  status: "ok" | "error";
  version?: string | null;
  error?: string | null;
}

const pickProbe = (r: AgentConnection) => ({
  binary_exists: r.binary_exists,
  binary_path: r.binary_path,
  auth_exists: r.auth_exists,
  subscription_type: r.subscription_type,
  account_email: r.account_email,
});

export function ClaudeCodeCard() {
  const os = useHostOs();
  const [record, setRecord] = useState<AgentConnection | null>(null);
  const [loading, setLoading] = useState(true);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<CheckResult | null>(null);

  // This computer's answers over the cloud's: whether the agent is found, and whether it is signed in.
  const probed = async (base: AgentConnection, found?: { success: boolean }): Promise<AgentConnection> => {
    let merged = base;
    try {
      const t = found ?? (await localAgent.test());
      merged = { ...merged, binary_exists: t.success, ...(t.success ? { binary_path: "claude (found on PATH)" } : {}) };
      const a = await localAgent.auth();
      merged = {
        ...merged,
        auth_exists: a.authenticated,
        subscription_type: a.subscription_type ?? null,
        account_email: a.account_email ?? null,
      };
    } catch {
      /* the answers had so far stand */
    }
    return merged;
  };
  const local = (r: AgentConnection | null) => (r?.connection_mode ?? "local") === "local" && isDesktopApp();

  const load = async () => {
    setLoading(true);
    try {
      const cloud = await fetchAgentConnection();
      setRecord(local(cloud) ? await probed({ ...cloud }) : { ...cloud });
    } catch {
      /* the previous record stays */
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    void load();
  }, []);

  const check = async () => {
    setResult(null);
    setChecking(true);
    try {
      if (isDesktopApp()) {
        const t = await localAgent.test();
        setResult(
          t.success
            ? { status: "ok", version: t.version }
            : { status: "error", error: t.error || "Claude Code isn't on this computer's PATH. Install it, then check again." },
        );
        // The rows above the result say what the check found, not what was known before it.
        if (record && local(record)) {
          const next = await probed(record, t);
          setRecord((r) => (r ? { ...r, ...pickProbe(next) } : r));
        }
        await reportAgentCheck({ success: t.success, version: t.version, latency_ms: t.latency_ms }).catch(() => undefined);
      } else {
        const r = await cloudAgentCheck();
        setResult(
          r.status === "ok" ? { status: "ok", version: r.version } : { status: "error", error: r.error || "The check didn't go through." },
        );
      }
    } catch {
      setResult({ status: "error", error: "The check didn't go through." });
    } finally {
      setChecking(false);
    }
  };
  const restart = async (companionId: string) => {
    try {
      await restartAgentSession(companionId);
    } catch {
      /* the list shows what is */
    }
    await load();
  };

  const install = platformWordsFor(os === "windows" ? "windows" : os === "linux" ? "linux" : "macos").claudeCodeInstall;
  const header = (
    <PanelButton small ariaLabel="Check the Claude Code connection" busy={checking} onClick={() => void check()}>
      <Icon name="refresh" size={11} /> Check
    </PanelButton>
  );
  const sessions = record?.sessions ?? [];
  return (
    <SettingsFrame headerRight={header}>
      {loading && !record ? (
        <LoadingLine>Looking for Claude Code…</LoadingLine>
      ) : !record ? (
        <>
          <InlineError>Couldn't read the Claude Code connection.</InlineError>
          <div>
            <PanelButton small onClick={() => void load()}>
              Try again
            </PanelButton>
          </div>
        </>
      ) : (
        <>
          <SettingRow
            label={
              <span style={{ display: "inline-flex", alignItems: "center", gap: 7 }}>
                <Icon name="terminal" size={13} /> On this computer
              </span>
            }
            hint={record.binary_exists ? record.binary_path : `Not found. Install it with ${install}, then run claude login.`}
          >
            <StatusDot on color={record.binary_exists ? palette.live : palette.red} />
          </SettingRow>
          <SettingRow
            label={
              <span style={{ display: "inline-flex", alignItems: "center", gap: 7 }}>
                <Icon name="message" size={13} /> Signed in
              </span>
            }
            hint={record.account_email || (record.auth_exists ? "Signed in" : "Run claude login in a terminal to sign in.")}
            value={record.subscription_type ? `Claude ${record.subscription_type}` : record.auth_exists ? "Yes" : "No"}
          >
            <StatusDot on color={record.auth_exists ? palette.live : palette.red} />
          </SettingRow>
          {result?.status === "ok" && (
            <span
              data-testid="agent-check"
              style={{ display: "inline-flex", alignItems: "center", gap: 6, fontFamily: fonts.mono, fontSize: 11.5, color: palette.live }}
            >
              <Icon name="check" size={12} />
              {` Connected — ${result.version ?? ""}`}
            </span>
          )}
          {result?.status === "error" && <InlineError>{result.error}</InlineError>}
          {sessions.length > 0 && (
            <>
              <Hairline />
              <span
                style={{
                  fontFamily: fonts.mono,
                  fontSize: 10.5,
                  letterSpacing: "0.14em",
                  textTransform: "uppercase",
                  color: textTones.muted,
                }}
              >
                Sessions
              </span>
              {sessions.map((s) => (
                <div
                  key={s.companion_id}
                  style={{ display: "flex", alignItems: "center", gap: 9, fontFamily: fonts.sans, fontSize: 12.5, color: textTones.body }}
                >
                  <StatusDot on={s.alive === true} color={palette.live} />
                  <span>{s.companion_name ?? s.companion_id}</span>
                  <span style={{ fontFamily: fonts.mono, fontSize: 11, color: textTones.muted }}>{`${s.turns_served ?? 0} turns`}</span>
                  <span style={{ marginLeft: "auto" }}>
                    <PanelButton
                      small
                      ariaLabel={`Restart ${s.companion_name ?? s.companion_id}'s session`}
                      onClick={() => void restart(s.companion_id)}
                    >
                      <Icon name="refresh" size={11} /> Restart
                    </PanelButton>
                  </span>
                </div>
              ))}
            </>
          )}
        </>
      )}
    </SettingsFrame>
  );
}

export function KeyPane() {
  const billingMode = useUserField("billing_mode");
  const inference = useUserField("inference_mode");
  return (
    <div
      className="settings-scroll"
      style={{ display: "flex", flexDirection: "column", gap: 14, overflowY: "auto", minHeight: 0 }}
      data-testid="key-pane"
    >
      <SectionLabel icon="key">Your key</SectionLabel>
      <OwnKeyCard />
      {billingMode === "byo" && (
        <>
          <Hairline />
          <SectionLabel icon="message">How it's used</SectionLabel>
          <InferenceModeCard />
          {inference === "claude_code" && (
            <>
              <Hairline />
              <SectionLabel icon="terminal">Claude Code</SectionLabel>
              <ClaudeCodeCard />
            </>
          )}
        </>
      )}
    </div>
  );
}

export default KeyPane;
