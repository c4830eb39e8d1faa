// The steps of a turn under a companion's message: tool runs, delegations and approvals that the
// user answers in place; the thinking dot; and the chips of what a reply produced.
import { useCallback, useMemo, useState, useSyncExternalStore, type CSSProperties } from "react";
import { useInRouterContext, useNavigate } from "react-router";
import { answerToolApproval, postApiCall } from "../../queries/chat";
import { agentAccentHex } from "../../state/orbTheme";
import { openSafeHref, toSafeInternalPath } from "../../ui/safeHref";
import { isApprovalStep, useChatStore, type Artifact, type StatusAck } from "../../state/chat";
import { useNotificationStore } from "../../state/notifications";
import { requestArtifactWindowOpen } from "../../state/panels";
import { PROCESS_STAGES, hexToRgba, stageInkMatrix, useProcessStageStore } from "../../state/stages";
import { useSwarmStore } from "../../state/world";
import { ActivityGlyph } from "./ActivityGlyph";
import { ChatIcon, type ChatIconName } from "./icons";
import { apiCallPath, formatDuration, mentionsDelegation, nameInText } from "./messageText";
import "./chat.css";

const RUNNING = new Set(["executing", "reviewing"]);
export const isRunning = (a: StatusAck) => RUNNING.has(a.phase);

// One timer per period for the whole page, however many messages and rows read it.
const clocks = new Map<number, { now: number; listeners: Set<() => void>; timer: ReturnType<typeof setInterval> | null }>();

function clockFor(ms: number) {
  let c = clocks.get(ms);
  if (!c) clocks.set(ms, (c = { now: Date.now(), listeners: new Set(), timer: null }));
  return c;
}

function subscribeClock(ms: number, listener: () => void): () => void {
  const c = clockFor(ms);
  c.listeners.add(listener);
  if (!c.timer) {
    c.now = Date.now();
    c.timer = setInterval(() => {
      c.now = Date.now();
      for (const l of c.listeners) l();
    }, ms);
  }
  return () => {
    c.listeners.delete(listener);
    if (c.listeners.size === 0 && c.timer) {
      clearInterval(c.timer);
      c.timer = null;
    }
  };
}

const noSubscription = () => () => undefined;

/** The current time, re-rendering every `ms` while `on`. */
export function useTicker(on: boolean, ms: number): number {
  const subscribe = useCallback((l: () => void) => subscribeClock(ms, l), [ms]);
  // The tick only wakes the reader; the time itself is read afresh.
  useSyncExternalStore(on ? subscribe : noSubscription, () => (on ? clockFor(ms).now : 0));
  return Date.now();
}

/** The stage colour filters the step trail's glyph is tinted through. */
export function StageInk() {
  return (
    <svg width={0} height={0} aria-hidden="true" style={{ position: "absolute", width: 0, height: 0 }}>
      {PROCESS_STAGES.map((s) => (
        <filter key={s.key} id={`corvu-stage-ink-${s.key}`} colorInterpolationFilters="sRGB">
          <feColorMatrix type="matrix" values={stageInkMatrix(s.color)} />
        </filter>
      ))}
    </svg>
  );
}

export function ThinkingDot({ color }: { color: string }) {
  return (
    <div role="status" aria-label="Thinking" style={{ height: 20, display: "flex", alignItems: "center", paddingLeft: 4 }}>
      <span
        className="chat-breathe chat-motion"
        style={{
          width: 8,
          height: 8,
          borderRadius: "50%",
          background: color,
          ["--dot-glow" as string]: hexToRgba(color, 0.6),
          boxShadow: `0 0 8px ${hexToRgba(color, 0.6)}`,
        }}
      />
    </div>
  );
}

const FAILED_RED = "#ff5a5a";

function ApprovalRow({ ack }: { ack: StatusAck }) {
  const approval = ack.approval!;
  const [sending, setSending] = useState(false);
  const [failed, setFailed] = useState(false);
  const answer = async (approved: boolean) => {
    if (sending) return;
    setSending(true);
    setFailed(false);
    try {
      await answerToolApproval(approval.approvalId, approved);
    } catch {
      // The answer did not reach the cloud: the row stays so the user can answer again.
      setFailed(true);
      setSending(false);
      return;
    }
    const result = approved ? "approved" : "denied";
    useChatStore.getState().resolveApprovalAck(approval.approvalId, result);
    useNotificationStore.getState().resolveApproval(approval.approvalId, result);
  };
  return (
    <div className="step-row step-approval" data-testid="approval-row">
      <span className="step-approval-dot chat-motion" />
      <span className="step-approval-tag">approve</span>
      <span className="step-text" style={{ color: approval.danger ? "#ef4444" : "rgba(255,255,255,0.86)" }}>
        {approval.askText}
      </span>
      <span style={{ display: "inline-flex", gap: 4, marginLeft: "auto" }}>
        <button
          type="button"
          className="step-answer step-approve"
          aria-label="Approve"
          title="Approve"
          disabled={sending}
          onClick={() => void answer(true)}
        >
          <ChatIcon name="check" size={11} />
        </button>
        <button
          type="button"
          className="step-answer step-deny"
          aria-label="Deny"
          title="Deny"
          disabled={sending}
          onClick={() => void answer(false)}
        >
          <ChatIcon name="x" size={11} />
        </button>
      </span>
      {failed && (
        <span role="alert" className="step-error">
          Couldn't send that — try again
        </span>
      )}
    </div>
  );
}

export function StepRow({ ack }: { ack: StatusAck }) {
  const running = isRunning(ack);
  const now = useTicker(running && ack.startedAt !== undefined, 1000);
  const [open, setOpen] = useState(false);
  if (isApprovalStep(ack)) return <ApprovalRow ack={ack} />;
  const failed = ack.phase === "failed";
  const named = nameInText(ack.text, 1, 5);
  const color = failed ? FAILED_RED : named ? agentAccentHex(named) : (ack.color ?? agentAccentHex(ack.agentSlug));
  const marker: { kind: "x" | "arrow" | "live" | "idle" } = failed
    ? { kind: "x" }
    : mentionsDelegation(ack.text) && !running
      ? { kind: "arrow" }
      : running
        ? { kind: "live" }
        : { kind: "idle" };
  const showDetail = ack.detail && !ack.text.toLowerCase().includes(ack.detail.toLowerCase());
  const duration = running ? (ack.startedAt !== undefined ? formatDuration(now - ack.startedAt) : "") : formatDuration(ack.durationMs);
  const preview = ack.resultPreview;
  const body = (
    <>
      <span className="step-marker">
        {marker.kind === "x" ? (
          <ChatIcon name="x" size={10} color={FAILED_RED} />
        ) : marker.kind === "arrow" ? (
          <ChatIcon name="arrowRight" size={10} color={color} />
        ) : marker.kind === "live" ? (
          <span className="step-live chat-motion" style={{ background: color, boxShadow: `0 0 6px ${color}` }} />
        ) : (
          <span className="step-idle" />
        )}
      </span>
      <span className="step-text" style={{ color: failed ? FAILED_RED : "rgba(255,255,255,0.78)" }}>
        {ack.text}
        {showDetail && (
          <>
            {" "}
            <span className="step-detail">{ack.detail}</span>
          </>
        )}
      </span>
      <span className="step-right">
        {duration && <span className="step-duration">{duration}</span>}
        {failed && <span className="step-failed">failed</span>}
        {preview && (
          <ChatIcon name="chevron" size={10} style={{ transform: open ? "rotate(90deg)" : undefined, transition: "transform 0.15s" }} />
        )}
      </span>
    </>
  );
  return (
    <div className="step-row-wrap">
      {preview ? (
        <button type="button" className="step-row step-row-button" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {body}
        </button>
      ) : (
        <div className="step-row">{body}</div>
      )}
      {preview && open && <pre className="step-preview">{preview}</pre>}
    </div>
  );
}

function trailDuration(rows: readonly StatusAck[], now: number): number {
  return rows.reduce(
    (sum, r) => sum + (r.durationMs ?? 0) + (isRunning(r) && r.startedAt !== undefined ? Math.max(0, now - r.startedAt) : 0),
    0,
  );
}

function TrailBody({ acks, live, defaultOpen = true }: { acks: readonly StatusAck[]; live: boolean; defaultOpen?: boolean }) {
  const rows = acks.filter((a) => !isApprovalStep(a));
  const pending = acks.filter(isApprovalStep);
  const anyRunning = rows.some(isRunning);
  const now = useTicker(live && anyRunning, 1000);
  const [open, setOpen] = useState(defaultOpen);
  const stage = useProcessStageStore((s) => (live ? s.stage : null));
  const shown = open || pending.length > 0;
  const failedCount = rows.filter((r) => r.phase === "failed").length;
  const duration = trailDuration(rows, now);
  const lastRunning = [...rows].reverse().find(isRunning);
  const stageInfo = stage !== null ? PROCESS_STAGES[stage] : undefined;
  return (
    <div className="step-trail" data-testid={live ? "live-step-trail" : "step-trail"}>
      {rows.length > 0 && (
        <button
          type="button"
          className="step-header"
          aria-label={shown ? "Hide the steps" : "Show the steps"}
          aria-expanded={shown}
          onClick={() => setOpen((v) => !v)}
        >
          {stageInfo ? (
            <>
              <ActivityGlyph state={stageInfo.glyph} size={20} theme="dark" style={{ filter: `url(#corvu-stage-ink-${stageInfo.key})` }} />
              <span className="step-stage" style={{ color: stageInfo.color }}>
                {stageInfo.name}
              </span>
            </>
          ) : (
            <>
              <span className="step-accent-line" />
              <span className="step-stage">{anyRunning ? "working" : "actions"}</span>
            </>
          )}
          <span className="step-count">
            {`${rows.length} ${rows.length === 1 ? "step" : "steps"}`}
            {duration > 0 ? ` · ${formatDuration(duration)}` : ""}
          </span>
          {failedCount > 0 && <span className="step-failed">{`${failedCount} failed`}</span>}
          {!shown && lastRunning && (
            <span className="step-latest">{`· ${lastRunning.text}${lastRunning.detail && !lastRunning.text.includes(lastRunning.detail) ? ` ${lastRunning.detail}` : ""}`}</span>
          )}
          <ChatIcon
            name="chevron"
            size={10}
            style={{ marginLeft: "auto", transform: shown ? "rotate(90deg)" : undefined, transition: "transform 0.15s" }}
          />
        </button>
      )}
      {(shown || rows.length === 0) && (
        <div className="step-rows">
          {(shown ? rows : []).map((a) => (
            <div key={a.id} className={live ? "step-fade" : undefined}>
              <StepRow ack={a} />
            </div>
          ))}
          {pending.map((a) => (
            <div key={a.id} className={live ? "step-fade" : undefined}>
              <StepRow ack={a} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export function StepTrail({ acks, defaultOpen = true }: { acks: readonly StatusAck[]; defaultOpen?: boolean }) {
  if (acks.length === 0) return null;
  return <TrailBody acks={acks} live={false} defaultOpen={defaultOpen} />;
}

export function LiveStepTrail({ agentSlug }: { agentSlug: string }) {
  const all = useChatStore((s) => s.statusAcks);
  const acks = useMemo(() => all.filter((a) => a.agentSlug === agentSlug), [all, agentSlug]);
  if (acks.length === 0) return null;
  return <TrailBody acks={acks} live />;
}

const CHIP_ICONS: Record<string, ChatIconName> = {
  knowledge_entry: "doc",
  dashboard: "grid",
  canvas: "canvas",
  file: "file",
  integration: "plug",
  dispatch: "send",
  preview: "eye",
};

/** The router's navigation where there is a router (every window of the app); else the history. */
function useOptionalNavigate(): (path: string) => void {
  // Whether a router is around never changes for a mounted chip row, so the hook order is stable.
  const inRouter = useInRouterContext();
  const navigate = inRouter ? useNavigate() : null;
  return (path) => (navigate ? void navigate(path) : window.history.pushState(null, "", path));
}

export function ArtifactChips({
  artifacts,
  accentColor = "#FF6D00",
  onNavigate,
}: {
  artifacts: readonly Artifact[];
  accentColor?: string;
  onNavigate?: (path: string) => void;
}) {
  const [used, setUsed] = useState<ReadonlySet<number>>(new Set());
  const navigate = useOptionalNavigate();
  if (artifacts.length === 0) return null;
  const press = (a: Artifact, i: number) => {
    const target = a.action_target ?? "";
    switch (a.action_type) {
      case "external_link":
        openSafeHref(target);
        return;
      case "artifact_window":
        if (target) requestArtifactWindowOpen({ artifactId: target });
        return;
      case "navigate": {
        const at = target.indexOf("/knowledge/");
        if (a.type === "knowledge_entry" && at >= 0) {
          const id = target.slice(at + "/knowledge/".length).split(/[/?#]/)[0];
          if (id) useSwarmStore.getState().openKnowledgeEntry(decodeURIComponent(id));
          return;
        }
        const path = toSafeInternalPath(target);
        if (!path) return;
        (onNavigate ?? navigate)(path);
        return;
      }
      case "api_call": {
        if (used.has(i)) return;
        setUsed((s) => new Set([...s, i]));
        const path = apiCallPath(target);
        if (path) void postApiCall(path).catch(() => undefined);
        return;
      }
      default:
        return;
    }
  };
  return (
    <div className="artifact-chips">
      {artifacts.map((a, i) => {
        const color = a.type === "knowledge_entry" ? "#FF6D00" : accentColor;
        const isUsed = used.has(i);
        const label =
          a.action_type === "api_call" && isUsed
            ? (a.action_label ?? "").includes("Retry")
              ? "Retrying..."
              : "Done"
            : (a.action_label ?? a.title ?? "Open");
        return (
          <button
            key={`${a.action_target ?? a.title ?? ""}-${i}`}
            type="button"
            className="artifact-chip"
            disabled={isUsed}
            title={a.title}
            style={{ ["--chip-color" as string]: color, ["--chip-glow" as string]: hexToRgba(color, 0.35) } as CSSProperties}
            onClick={() => press(a, i)}
          >
            <ChatIcon name={CHIP_ICONS[a.type ?? ""] ?? "doc"} size={12} color={color} />
            <span className="artifact-chip-label">{label}</span>
            {a.action_type === "external_link" && <span aria-hidden="true">↗</span>}
          </button>
        );
      })}
    </div>
  );
}
