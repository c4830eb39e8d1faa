// The consent cards of the native side's grant requests: the grant card (applications, folders
// and the operating-system permissions) and the browser pairing card with its dialog. Each
// answers with `local_grant_request_respond` and closes itself a short while after its answer.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import {
  accessibilityRequest,
  accessibilityStatus,
  chromiumPairingCode,
  listenForBrowserExtension,
  openAccessibilitySettings,
  openScreenRecordingSettings,
  platformWords,
  respondToGrantRequest,
  screenRecordingRequest,
  screenRecordingStatus,
} from "../../queries/desktop";
import { useNotificationStore, type AgentNotification, type ApprovalResult } from "../../state/notifications";
import { dismissToast } from "../../state/toasts";
import { ANSWERED_CLOSE_MS, REFUSED_CLOSE_MS } from "./consent";
import "./grants.css";

export const OS_WAIT_LIMIT_MS = 90_000;
export const OS_POLL_MS = 1_000;
export const OS_STILL_OFF =
  "macOS didn't turn it on. If no prompt appeared, macOS has already listed Corvu OS — the switch is in System Settings.";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function useSettle(n: AgentNotification, onSettled?: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settled = useRef(onSettled);
  settled.current = onSettled;
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return (afterMs: number) => {
    if (timer.current) return;
    timer.current = setTimeout(() => {
      dismissToast(n.id);
      settled.current?.();
    }, afterMs);
  };
}

export interface GrantResponse {
  pending: boolean;
  waitingOnOs: boolean;
  localResult: ApprovalResult | null;
  errorText: string | null;
  respond: (allow: boolean) => void;
  openSystemSettings: () => void;
  kind: string;
  isOsPermission: boolean;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function useGrantResponse(n: AgentNotification, onSettled?: () => void): GrantResponse {
  const kind = n.grantKind ?? "app";
  const isOsPermission = kind === "accessibility" || kind === "screen_recording";
  const [pending, setPending] = useState(false);
  const [waitingOnOs, setWaitingOnOs] = useState(false);
  const [localResult, setLocalResult] = useState<ApprovalResult | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const busy = useRef(false);
  const close = useSettle(n, onSettled);

  const finish = (nonce: string, result: ApprovalResult, msg: string | null) => {
    if (msg) setErrorText(msg);
    setLocalResult(result);
    useNotificationStore.getState().resolveApproval(nonce, result);
    close(msg ? REFUSED_CLOSE_MS : ANSWERED_CLOSE_MS);
  };

  const respond = (allow: boolean) => {
    const nonce = n.approvalId;
    if (!nonce || busy.current) return;
    busy.current = true;
    setPending(true);
    void (async () => {
      try {
        if (allow && isOsPermission) {
          setWaitingOnOs(true);
          const ask = kind === "accessibility" ? accessibilityRequest : screenRecordingRequest;
          const status = kind === "accessibility" ? accessibilityStatus : screenRecordingStatus;
          let on = (await ask()) === true;
          const since = Date.now();
          while (!on && Date.now() - since < OS_WAIT_LIMIT_MS) {
            await sleep(OS_POLL_MS);
            on = (await status()) === true;
          }
          setWaitingOnOs(false);
          if (!on) {
            await respondToGrantRequest(nonce, false).catch(() => undefined);
            finish(nonce, "denied", OS_STILL_OFF);
            return;
          }
        }
        await respondToGrantRequest(nonce, allow);
        finish(nonce, allow ? "approved" : "denied", null);
      } catch (e) {
        setWaitingOnOs(false);
        finish(nonce, "denied", message(e));
      }
    })();
  };

  const openSystemSettings = () => {
    const open = kind === "accessibility" ? openAccessibilitySettings : openScreenRecordingSettings;
    open().catch(() => undefined);
  };

  return { pending, waitingOnOs, localResult, errorText, respond, openSystemSettings, kind, isOsPermission };
}

export interface PairingResponse {
  code: string | null;
  localResult: ApprovalResult | null;
  notNow: () => void;
}

export function usePairingResponse(n: AgentNotification, onSettled?: () => void): PairingResponse {
  const [code, setCode] = useState<string | null>(null);
  const [localResult, setLocalResult] = useState<ApprovalResult | null>(null);
  const done = useRef(false);
  const close = useSettle(n, onSettled);
  const nonce = n.approvalId ?? "";

  const settle = useRef((_result: ApprovalResult) => {});
  settle.current = (result: ApprovalResult) => {
    if (done.current) return;
    done.current = true;
    setLocalResult(result);
    if (nonce) useNotificationStore.getState().resolveApproval(nonce, result);
    close(ANSWERED_CLOSE_MS);
  };

  useEffect(() => {
    let live = true;
    chromiumPairingCode().then(
      (c) => live && setCode(c),
      () => undefined,
    );
    let off: (() => void) | null = null;
    void listenForBrowserExtension((s) => {
      if (!s.connected || done.current) return;
      respondToGrantRequest(nonce, true).catch(() => undefined);
      settle.current("approved");
    }).then((u) => {
      if (live) off = u;
      else u();
    });
    return () => {
      live = false;
      off?.();
    };
  }, [nonce]);

  const notNow = () => {
    if (done.current) return;
    respondToGrantRequest(nonce, false).catch(() => undefined);
    settle.current("denied");
  };
  return { code, localResult, notNow };
}

function targetWords(n: AgentNotification, kind: string): string {
  if (kind === "folder") return `the folder ${n.grantAppName ?? ""}`;
  if (kind === "accessibility") return "macOS Accessibility for Corvu OS";
  if (kind === "screen_recording") return "macOS Screen Recording for Corvu OS";
  return n.grantAppName || "this app";
}

/** The answer controls of a grant card (every kind but pairing). */
export function GrantControls({ n, onSettled }: { n: AgentNotification; onSettled?: () => void }) {
  const r = useGrantResponse(n, onSettled);
  const words = platformWords();
  const target = targetWords(n, r.kind);
  if (r.localResult) {
    return (
      <div data-testid="grant-answer">
        <div className={`consent-result ${r.localResult === "approved" ? "consent-approved" : "grant-not-now"}`}>
          {r.localResult === "approved" ? "Allowed" : "Not now"}
        </div>
        {r.errorText && <div className="consent-error">{r.errorText}</div>}
        {r.isOsPermission && r.localResult === "denied" && r.errorText && (
          <button type="button" className="grant-settings-button" onClick={r.openSystemSettings}>
            Open System Settings
          </button>
        )}
      </div>
    );
  }
  const allowLabel = r.isOsPermission ? `Turn on ${target}` : `Allow ${n.agentName || "Corvu"} to use ${target}`;
  return (
    <div className="consent-controls">
      <div style={{ display: "flex", gap: 8 }}>
        <button
          type="button"
          className="consent-button consent-allow"
          aria-label={allowLabel}
          disabled={r.pending}
          onClick={() => r.respond(true)}
        >
          {r.waitingOnOs ? "Waiting for macOS…" : r.isOsPermission ? "Turn on" : "Allow"}
        </button>
        <button type="button" className="consent-button consent-decline" disabled={r.pending} onClick={() => r.respond(false)}>
          Not now
        </button>
      </div>
      {r.waitingOnOs ? (
        <div className="consent-note">
          Flip the switch in the macOS prompt — this card finishes on its own.{" "}
          <button type="button" className="grant-link" onClick={r.openSystemSettings}>
            No prompt? Open System Settings
          </button>
        </div>
      ) : (
        <div className="consent-note">{`You can turn this off later in Settings → ${words.thisMachineTitle}.`}</div>
      )}
    </div>
  );
}

/** The pairing card and, while it waits, the dialog with the pairing steps. */
export function PairingCard({ n, onSettled }: { n: AgentNotification; onSettled?: () => void }) {
  const r = usePairingResponse(n, onSettled);
  if (r.localResult) {
    return (
      <div className={`consent-result ${r.localResult === "approved" ? "consent-approved" : "grant-not-now"}`}>
        {r.localResult === "approved" ? "Connected" : "Not now"}
      </div>
    );
  }
  const browser = n.grantAppName || "Your browser";
  return (
    <>
      <div className="consent-note">The pairing steps are on screen — this finishes on its own.</div>
      {createPortal(
        <div className="pairing-layer">
          <div className="pairing-dialog" role="dialog" aria-modal="true" aria-label="Connect your browser">
            <div className="pairing-heading">Connect your browser</div>
            <p className="pairing-line">{`${browser} needs the Corvu OS extension once — after that, companions can use the browser you're already signed into.`}</p>
            <div className="pairing-label">Pairing code</div>
            <div className="pairing-code" data-testid="pairing-code">
              {r.code ?? "starting…"}
            </div>
            <ol className="pairing-steps">
              <li>
                <span className="pairing-badge">1</span>
                <span>
                  Open your browser&apos;s extensions page (type <code>chrome://extensions</code> in the address bar) and turn on Developer
                  mode.
                </span>
              </li>
              <li>
                <span className="pairing-badge">2</span>
                <span>Click &quot;Load unpacked&quot; and pick the Corvu OS extension folder.</span>
              </li>
              <li>
                <span className="pairing-badge">3</span>
                <span>Click the extension&apos;s icon, paste the code below, press Pair.</span>
              </li>
            </ol>
            <div className="pairing-footer">
              <span>This finishes on its own the moment the extension connects.</span>
              <button type="button" className="consent-button consent-decline" onClick={r.notNow}>
                Not now
              </button>
            </div>
          </div>
        </div>,
        document.body,
      )}
    </>
  );
}
