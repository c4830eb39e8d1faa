// One notification as a card: who it is about, what kind it is, the sentence, the time, and for
// a consent request its answer controls.
import type { CSSProperties, KeyboardEvent } from "react";
import { platformWords } from "../../queries/desktop";
import type { AgentNotification } from "../../state/notifications";
import { dismissToast } from "../../state/toasts";
import { Icon } from "../../ui/icons";
import { fonts } from "../../ui/tokens";
import { agentAccentHex } from "../../state/orbTheme";
import { clockTime, lookOf, tagOf } from "./categories";
import { useMachineAccessResponse, useToolApprovalResponse } from "./consent";
import { GrantControls, PairingCard } from "./grants";

const GLOW: Record<string, string> = {
  error: "rgba(255,60,60,0.16)",
  consent: "rgba(255,180,60,0.14)",
  link: "rgba(255,109,0,0.16)",
};

function Chip({ type, grantKind }: { type: string; grantKind?: string | undefined }) {
  const look = lookOf(type);
  const tag = tagOf(type, grantKind);
  if (!tag) return null;
  const [bg, fg, border] = look.alphas;
  return (
    <span
      className="notif-chip"
      style={{ background: `rgba(${look.rgb},${bg})`, color: `rgba(${look.rgb},${fg})`, border: `1px solid rgba(${look.rgb},${border})` }}
    >
      {tag}
    </span>
  );
}

export function ConsentButton({
  tone,
  onClick,
  disabled,
  label,
  children,
}: {
  tone: "allow" | "decline";
  onClick: () => void;
  disabled: boolean;
  label?: string;
  children: string;
}) {
  return (
    <button type="button" className={`consent-button consent-${tone}`} aria-label={label} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function ToolApprovalControls({ n, onSettled }: { n: AgentNotification; onSettled?: () => void }) {
  const r = useToolApprovalResponse(n, onSettled);
  if (r.localResult) {
    return <div className={`consent-result consent-${r.localResult}`}>{r.localResult === "approved" ? "Approved" : "Denied"}</div>;
  }
  return (
    <div className="consent-controls">
      <div style={{ display: "flex", gap: 10 }}>
        <button
          type="button"
          className="consent-icon consent-approve"
          title="Approve"
          aria-label="Approve"
          disabled={r.pending}
          onClick={() => r.respond(true)}
        >
          <Icon name="check" size={18} stroke={2.2} color="#34d399" />
        </button>
        <button
          type="button"
          className="consent-icon consent-deny"
          title="Deny"
          aria-label="Deny"
          disabled={r.pending}
          onClick={() => r.respond(false)}
        >
          <Icon name="cross" size={18} stroke={2.2} color="#ff6e6e" />
        </button>
      </div>
      {r.errorText && <div className="consent-error">{r.errorText}</div>}
    </div>
  );
}

function MachineAccessControls({ n, onSettled }: { n: AgentNotification; onSettled?: () => void }) {
  const r = useMachineAccessResponse(n, onSettled);
  const words = platformWords();
  if (r.localResult) {
    return (
      <div>
        <div className={`consent-result consent-${r.localResult}`}>
          {r.localResult === "approved" ? "Allowed — continuing…" : "Not now"}
        </div>
        {r.errorText && <div className="consent-error">{r.errorText}</div>}
      </div>
    );
  }
  return (
    <div className="consent-controls">
      <div style={{ display: "flex", gap: 8 }}>
        <ConsentButton
          tone="allow"
          label={`Allow ${n.agentName} to use ${words.thisMachine}`}
          disabled={r.pending}
          onClick={() => r.respond(true)}
        >
          Allow
        </ConsentButton>
        <ConsentButton tone="decline" disabled={r.pending} onClick={() => r.respond(false)}>
          Not now
        </ConsentButton>
      </div>
      <div className="consent-note">{`Screen reading, clicks and typing on ${words.thisMachine}. You can turn it off later in Settings → ${words.thisMachineTitle}.`}</div>
    </div>
  );
}

/** `onSettled` is called once a consent card's closing delay has ended (the approval stack drops it then). */
export function NotificationCard({ n, onSettled }: { n: AgentNotification; onSettled?: () => void }) {
  const look = lookOf(n.type);
  const accent = agentAccentHex(n.agentName.toLowerCase());
  const error = look.category === "error";
  const consent = look.category === "consent";
  const letterColour = error ? "#ff5555" : n.type === "approval" ? "#ffb43c" : accent;
  const nameColour = error ? "#ff7777" : n.type === "approval" ? "#ffb43c" : accent;
  const glow = GLOW[look.category] ?? `${accent}29`;
  const isLink = n.type === "artifact";
  const open = () => {
    window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "knowledge" } }));
    dismissToast(n.id);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open();
    }
  };
  const style: CSSProperties = {
    boxShadow: `0 0 28px ${glow}, inset 0 1px 0 rgba(255,255,255,0.06), 0 10px 30px rgba(0,0,0,0.5)`,
  };
  return (
    <div
      className={`notif-card${isLink ? " notif-link" : ""}`}
      data-testid="notification-card"
      data-notification-id={n.id}
      style={style}
      {...(isLink ? { role: "button", tabIndex: 0, onClick: open, onKeyDown: onKey } : {})}
    >
      {!consent && (
        <button
          type="button"
          className="notif-close"
          aria-label="Clear notification"
          onClick={(e) => {
            e.stopPropagation();
            dismissToast(n.id);
          }}
        >
          ✕
        </button>
      )}
      <div style={{ display: "flex", gap: 10 }}>
        <span className="notif-letter" style={{ color: letterColour, borderColor: `${letterColour}66` }}>
          {(n.agentName[0] ?? "?").toUpperCase()}
        </span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <span className="notif-name" style={{ color: nameColour }}>
              {n.agentName}
            </span>
            <Chip type={n.type} grantKind={n.grantKind} />
            <span className="notif-time">{clockTime(n.timestamp)}</span>
          </div>
          <div className="notif-summary">{n.summary}</div>
          {n.type === "approval" && n.toolName && (
            <div className="notif-tool" style={{ fontFamily: fonts.mono }}>
              {n.toolName.replace(/_/g, " ")}
            </div>
          )}
          {isLink && <div className="notif-open">Open Library →</div>}
          {!n.resolved && n.type === "approval" && <ToolApprovalControls n={n} onSettled={onSettled} />}
          {!n.resolved &&
            n.type === "app_grant" &&
            (n.grantKind === "pairing" ? <PairingCard n={n} onSettled={onSettled} /> : <GrantControls n={n} onSettled={onSettled} />)}
          {!n.resolved && n.type === "machine_access" && <MachineAccessControls n={n} onSettled={onSettled} />}
        </div>
      </div>
    </div>
  );
}
