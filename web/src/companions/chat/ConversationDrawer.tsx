// The main window's conversation with the main companion, docked at the right edge under the
// top bar: open, a full-height panel; closed, a round handle. It also offers a fresh start, the
// pop-out, the stream's state and the switch between manual and automatic actions.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { actionsModeQuery, freshStart, setActionsMode } from "../../queries/chat";
import { palette } from "../../ui/tokens";
import { detachPanel } from "../../ui/useDetachable";
import { resolveAgentId } from "../../state/agentNameMap";
import { isApprovalStep, useChatStore, type StatusAck } from "../../state/chat";
import { useConversationDrawerStore } from "../../state/conversationDrawer";
import { useNotificationStore } from "../../state/notifications";
import { DRAWER_OPEN_EVENT } from "../../state/panels";
import { useConversationRuntime } from "../../services/conversation/runtime";
import { useStageAreaStore } from "../../state/stageArea";
import { useVoiceStore } from "../../state/voice";
import { AttachmentChips, ChatComposer, DropSurface, LocalLoginExpiredBanner, useAttachments } from "./ChatComposer";
import { ChatTranscript } from "./ChatTranscript";
import { useCompanionList } from "./companionList";
import { ChatIcon } from "./icons";
import { ChatRuntimeContext } from "./runtime";
import { isRunning } from "./StepTrail";
import { useProcessStageTracker } from "./useProcessStageTracker";
import "./chat.css";

export const DRAWER_SLUG = "corvu";
export const DRAWER_NAME = "Corvu";
export const DRAWER_COLOR = palette.accent;
export const PANEL_WIDTH = 420;
export const RAIL = 44;
export const FRESH_PAUSE_MS = 1500;
export const FRESH_DONE_MS = 2200;
export const FRESH_ERROR_MS = 4000;
export const MODE_FAILURE = "Couldn't switch the actions mode. It's unchanged — try again.";

export interface DockInsets {
  rightInset: number;
  rightFull: number;
  dockInset: number;
}

export function dockInsets(open: boolean, windowWidth: number): DockInsets {
  if (!open) return { rightInset: RAIL, rightFull: RAIL, dockInset: RAIL };
  const w = Math.min(PANEL_WIDTH, Math.floor(windowWidth * 0.94));
  return { rightInset: RAIL + Math.round(0.72 * w), rightFull: RAIL + w, dockInset: w };
}

const reducedMotion = () => {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
};

/** The text of what the companion is doing, for the working line and the handle; null when idle. */
export function workingText(acks: readonly StatusAck[], slug: string, thinking: boolean, streaming: boolean): string | null {
  if (streaming) return null;
  const running = acks.filter((a) => a.agentSlug === slug && !isApprovalStep(a) && isRunning(a));
  if (running.length > 0) return running[running.length - 1]!.text;
  return thinking ? "Thinking…" : null;
}

function useDrawerActivity() {
  const thinking = useChatStore((s) => s.thinkingAgent === DRAWER_SLUG);
  const streaming = useChatStore((s) => typeof s.streamingTexts[DRAWER_SLUG] === "string" && s.streamingTexts[DRAWER_SLUG] !== "");
  const acks = useChatStore((s) => s.statusAcks);
  const anyRunning = acks.some((a) => a.agentSlug === DRAWER_SLUG && isRunning(a));
  return { works: thinking || streaming || anyRunning, working: workingText(acks, DRAWER_SLUG, thinking, streaming) };
}

/**
 * The companion a fresh start is for: the drawer's own, whatever the world has in focus. Its id is
 * known once the companion list has arrived; the placeholder has none.
 */
function freshStartTarget(): string | null {
  return resolveAgentId(DRAWER_SLUG);
}

type FreshState = "idle" | "refreshing" | "done";

function useFreshStart() {
  const [state, setState] = useState<FreshState>("idle");
  const [error, setError] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const running = useRef(false);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const start = useCallback(async () => {
    const target = freshStartTarget();
    if (!target || running.current) return;
    running.current = true;
    if (timer.current) clearTimeout(timer.current);
    setError(false);
    setState("refreshing");
    const pause = new Promise((r) => setTimeout(r, reducedMotion() ? 0 : FRESH_PAUSE_MS));
    const done = await Promise.all([
      pause,
      freshStart(target).then(
        () => true,
        () => false,
      ),
    ]).then(([, ok]) => ok);
    running.current = false;
    if (done) {
      setState("done");
      timer.current = setTimeout(() => setState("idle"), FRESH_DONE_MS);
    } else {
      setState("idle");
      setError(true);
      timer.current = setTimeout(() => setError(false), FRESH_ERROR_MS);
    }
  }, []);
  return { state, error, start };
}

function FreshStartButton({ fresh }: { fresh: ReturnType<typeof useFreshStart> }) {
  const { state, error } = fresh;
  const tip = error
    ? "Couldn't refresh — try again."
    : state === "refreshing"
      ? "Refreshing…"
      : state === "done"
        ? `${DRAWER_NAME} is working from a clean slate`
        : `Fresh start — get ${DRAWER_NAME} out of a rut`;
  const color = error ? "#ef4444" : state === "done" ? "#2BD576" : undefined;
  return (
    <>
      <button
        type="button"
        className="drawer-icon"
        aria-label={`Fresh start with ${DRAWER_NAME}`}
        title={tip}
        disabled={state === "refreshing"}
        style={color ? { color } : undefined}
        onClick={() => void fresh.start()}
      >
        <ChatIcon name="refresh" size={13} className={state === "refreshing" ? "chat-spin chat-motion" : undefined} />
      </button>
      <span className="visually-hidden" aria-live="polite">
        {error
          ? "Refresh failed."
          : state === "refreshing"
            ? "Refreshing the conversation."
            : state === "done"
              ? "Conversation refreshed."
              : ""}
      </span>
    </>
  );
}

export function skeletonBubbles(messageCount: number) {
  const n = Math.min(Math.max(messageCount, 3), 6);
  const widths = [72, 54, 86, 63, 78, 48];
  return Array.from({ length: n }, (_, i) => ({ user: i % 3 === 1, width: widths[i % 6]!, height: i % 4 === 0 ? 34 : 22 }));
}

function Skeleton() {
  const count = useChatStore((s) => s.messages[DRAWER_SLUG]?.length ?? 0);
  return (
    <div className="chat-transcript" aria-hidden="true" data-testid="drawer-skeleton">
      <div className="chat-transcript-inner" style={{ gap: 10 }}>
        {skeletonBubbles(count).map((b, i) => (
          <div key={i} style={{ display: "flex", justifyContent: b.user ? "flex-end" : "flex-start" }}>
            <div
              className="skeleton-bubble chat-motion"
              style={{ width: `${b.width}%`, height: b.height, animationDelay: `${i * 90}ms` }}
            />
          </div>
        ))}
      </div>
    </div>
  );
}

function ActionsMenu() {
  const client = useQueryClient();
  const q = actionsModeQuery.use([], { staleTime: 60_000 });
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const wrap = useRef<HTMLDivElement | null>(null);
  const auto = q.data?.tier2_auto === true;

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const choose = async (next: boolean) => {
    if (next === auto) {
      setOpen(false);
      return;
    }
    setSaving(true);
    try {
      await setActionsMode(next);
      await client.invalidateQueries({ queryKey: actionsModeQuery.key() });
      setOpen(false);
    } catch {
      const now = Date.now();
      useNotificationStore.getState().push({
        id: `autonomy-toggle-error-${now}`,
        type: "failure",
        agentName: "System",
        summary: MODE_FAILURE,
        timestamp: new Date(now).toISOString(),
      });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div ref={wrap} className="drawer-actions">
      {open && (
        <div role="menu" aria-label="Mode" className="drawer-menu">
          <div className="drawer-menu-head">Mode</div>
          {[
            { value: false, name: "Manual", line: "Companions ask before acting." },
            { value: true, name: "Auto", line: "Companions act on their own." },
          ].map((c) => (
            <button
              key={c.name}
              type="button"
              role="menuitemradio"
              aria-checked={auto === c.value}
              className="drawer-menu-item"
              onClick={() => void choose(c.value)}
            >
              <span style={{ flex: 1 }}>
                <span className="drawer-menu-name">{c.name}</span>
                <span className="drawer-menu-line">{c.line}</span>
              </span>
              {auto === c.value && <ChatIcon name="check" size={12} color={palette.accent} />}
            </button>
          ))}
          <div className="drawer-menu-foot">Deletes, sends and anything involving money always ask.</div>
        </div>
      )}
      <button
        type="button"
        className="drawer-mode"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={auto ? "Actions: auto — companions act without asking" : "Actions: manual — companions ask first"}
        title={
          auto
            ? "Auto — companions act on their own. Deletes, sends and anything involving money still ask."
            : "Manual — companions ask before acting on your machine or your data."
        }
        disabled={q.isPending || saving}
        onClick={() => setOpen((v) => !v)}
      >
        <span
          className="drawer-mode-dot"
          style={auto ? { background: palette.accent, boxShadow: `0 0 6px ${palette.accentGlow}` } : undefined}
        />
        <span>Actions</span>
        <span className="drawer-mode-value">{auto ? "Auto" : "Manual"}</span>
        <ChatIcon name="chevronDown" size={10} style={{ transform: open ? "rotate(180deg)" : undefined, transition: "transform 0.15s" }} />
      </button>
    </div>
  );
}

function ConnectionDot() {
  const ws = useChatStore((s) => s.wsStatus);
  const style: CSSProperties =
    ws === "connected"
      ? { background: DRAWER_COLOR, boxShadow: `0 0 6px ${palette.accentGlow}` }
      : ws === "connecting"
        ? { background: palette.amber }
        : { background: "rgba(255,255,255,0.25)" };
  return <span className="drawer-conn" title={`Connection: ${ws}`} style={style} data-status={ws} />;
}

const WALKTHROUGH = { "data-walkthrough-id": "conversation", "data-walkthrough-tooltip": "This is where you and your companions talk." };

export function ConversationDrawer() {
  const open = useConversationDrawerStore((s) => s.open);
  const setOpen = useConversationDrawerStore((s) => s.setOpen);
  const { works, working } = useDrawerActivity();
  const fresh = useFreshStart();
  const attachments = useAttachments("[drawer]");
  const voiceMode = useVoiceStore((s) => {
    const id = (s as unknown as { voiceCompanionId?: string | null }).voiceCompanionId ?? null;
    return id !== null && id === resolveAgentId(DRAWER_SLUG);
  });
  useCompanionList("[drawer]");
  useProcessStageTracker();
  const runtime = useConversationRuntime();

  useEffect(() => {
    const onDrawer = (e: Event) => {
      const v = (e as CustomEvent<{ open?: unknown } | null>).detail?.open;
      if (typeof v === "boolean") useConversationDrawerStore.getState().setOpen(v);
    };
    const onOpen = () => useConversationDrawerStore.getState().setOpen(true);
    window.addEventListener("corvu:conversation-drawer", onDrawer);
    window.addEventListener(DRAWER_OPEN_EVENT, onOpen);
    return () => {
      window.removeEventListener("corvu:conversation-drawer", onDrawer);
      window.removeEventListener(DRAWER_OPEN_EVENT, onOpen);
    };
  }, []);

  useEffect(() => {
    const apply = () => {
      const d = dockInsets(open, window.innerWidth);
      const area = useStageAreaStore.getState();
      area.setRightInset(d.rightInset);
      area.setRightFull(d.rightFull);
      area.setDockInset(d.dockInset);
    };
    apply();
    window.addEventListener("resize", apply);
    return () => window.removeEventListener("resize", apply);
  }, [open]);
  useEffect(
    () => () => {
      const area = useStageAreaStore.getState();
      area.setRightInset(0);
      area.setRightFull(0);
      area.setDockInset(null);
    },
    [],
  );

  const width = `min(${PANEL_WIDTH}px, 94vw)`;
  if (!open)
    return (
      <button
        type="button"
        className={`drawer-handle chat-motion${works ? " drawer-handle-busy" : ""}`}
        aria-label={working ? `Chat — ${working}` : "Chat"}
        onClick={() => setOpen(true)}
        data-testid="drawer-handle"
        {...WALKTHROUGH}
      >
        <ChatIcon name="chevronLeft" size={14} color={DRAWER_COLOR} />
        <span className="drawer-handle-word">Chat</span>
      </button>
    );

  return (
    <ChatRuntimeContext.Provider value={runtime}>
      <aside
        className="drawer-panel chat-surface chat-motion"
        aria-label={`Conversation with ${DRAWER_NAME}`}
        data-walkthrough-id="cinematic-chatPanel"
        style={{ width }}
        data-testid="conversation-dock"
      >
        <DropSurface attachments={attachments} className="drawer-inner">
          <header className="drawer-header" {...WALKTHROUGH}>
            <span className={`drawer-status-dot${works ? " drawer-status-busy chat-motion" : ""}`} style={{ background: DRAWER_COLOR }} />
            <span className="drawer-name">{DRAWER_NAME}</span>
            <span style={{ flex: 1 }} />
            <FreshStartButton fresh={fresh} />
            <button
              type="button"
              className="drawer-icon"
              aria-label="Pop out into separate window"
              title="Pop out into separate window"
              onClick={() =>
                void detachPanel({
                  panelType: "chat",
                  panelId: DRAWER_SLUG,
                  defaultTitle: `Chat — ${DRAWER_NAME}`,
                  defaultWidth: 420,
                  defaultHeight: 650,
                  minWidth: 320,
                  minHeight: 300,
                })
              }
            >
              <ChatIcon name="popout" size={13} />
            </button>
            <ConnectionDot />
            <button
              type="button"
              className="drawer-icon"
              aria-label="Hide the conversation"
              title="Hide the conversation"
              onClick={() => setOpen(false)}
            >
              <ChatIcon name="x" size={13} />
            </button>
          </header>
          <div className={`drawer-working${working ? " drawer-working-on" : ""}`} aria-hidden={!working}>
            {working && (
              <>
                <span className="turn-status-dot chat-motion" style={{ background: DRAWER_COLOR }} />
                <span className="drawer-working-text">{working}</span>
              </>
            )}
          </div>
          {fresh.state === "refreshing" ? <Skeleton /> : <ChatTranscript slug={DRAWER_SLUG} name={DRAWER_NAME} color={DRAWER_COLOR} />}
          <div className="drawer-foot">
            <AttachmentChips attachments={attachments} />
            <LocalLoginExpiredBanner slug={DRAWER_SLUG} />
            <ChatComposer
              slug={DRAWER_SLUG}
              name={DRAWER_NAME}
              color={DRAWER_COLOR}
              voiceMode={voiceMode}
              tag="[drawer]"
              attachments={attachments}
              variant="drawer"
            />
            <div className="drawer-footer">
              <ActionsMenu />
            </div>
          </div>
        </DropSurface>
      </aside>
    </ChatRuntimeContext.Provider>
  );
}

export default ConversationDrawer;
