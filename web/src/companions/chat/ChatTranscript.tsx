// One companion's conversation as both chat surfaces show it: the messages, the live steps, the
// thinking dot, the reply that is streaming and the line that says what the companion is doing
// and for how long. It follows new text only while the reader is at the bottom.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { resolveAgentId } from "../../state/agentNameMap";
import { isApprovalStep, useChatStore, type Message, type StatusAck } from "../../state/chat";
import { useVoiceStore } from "../../state/voice";
import { hexToRgba } from "../../state/stages";
import { ChatMessage } from "./ChatMessage";
import { CHAT_SCROLL_BOTTOM_EVENT, useChatRuntime } from "./runtime";
import { isRunning, LiveStepTrail, StageInk, ThinkingDot } from "./StepTrail";
import "./chat.css";

export const MEMORY_NOTE_AT = 30;
export const LINGER_MS = 1500;
export const LINGERING_STEPS_MS = 7000;
export const STICKY_THRESHOLD_PX = 40;
const EMPTY: Message[] = [];

// ---------------------------------------------------------------- turn status

export interface TurnInputs {
  thinking: boolean;
  streaming: boolean;
  toolActive: boolean;
  toolText: string | null;
  pendingApproval: boolean;
  voice: "speaking" | "listening" | "thinking" | null;
  runningTasks: number;
}

/** A running step's text for the status line: at most 39 characters, cut at a word end, capitalised. */
export function clipToolText(text: string): string {
  let t = text.trim();
  if (!t) return "";
  if (t.length > 40) {
    t = t.slice(0, 39);
    const cut = t.replace(/\s+\S*$/, "");
    t = cut || t;
  }
  t = t.replace(/(…|\.\.\.)+$/, "");
  return t[0]!.toUpperCase() + t.slice(1);
}

/** What the line says the companion is doing, or null when it is idle. */
export function turnPhase(i: TurnInputs): string | null {
  if (i.pendingApproval) return "Waiting for your approval…";
  if (i.voice === "speaking") return "Speaking…";
  if (i.voice === "listening") return "Listening…";
  if (i.toolActive) return `${clipToolText(i.toolText ?? "") || "Running tools"}…`;
  if (i.streaming) return "Responding…";
  if (i.thinking || i.voice === "thinking") return "Thinking…";
  return null;
}

const VOICE_STATES = new Set(["speaking", "listening", "thinking"]);

/** The turn inputs of one companion, from the chat and voice stores. */
export function useTurnStatus(slug: string): TurnInputs {
  const thinking = useChatStore((s) => s.thinkingAgent === slug);
  const streaming = useChatStore((s) => slug in s.streamingTexts);
  const acks = useChatStore((s) => s.statusAcks);
  const pairs = useChatStore((s) => s.activeDispatchPairs);
  const companionId = resolveAgentId(slug);
  const voice = useVoiceStore((s) => {
    const v = s as unknown as { voiceCompanionId?: string | null; agentState?: string };
    return companionId && v.voiceCompanionId === companionId && VOICE_STATES.has(v.agentState ?? "")
      ? (v.agentState as TurnInputs["voice"])
      : null;
  });
  return useMemo(() => {
    const mine = acks.filter((a) => a.agentSlug === slug);
    const tools = mine.filter((a) => !isApprovalStep(a) && isRunning(a));
    const prefix = companionId ? `${companionId}:` : null;
    return {
      thinking,
      streaming,
      toolActive: tools.length > 0,
      toolText: tools.length > 0 ? tools[tools.length - 1]!.text : null,
      pendingApproval: mine.some(isApprovalStep),
      voice,
      runningTasks: prefix ? [...pairs].filter((p) => p.startsWith(prefix)).length : 0,
    };
  }, [acks, pairs, slug, thinking, streaming, voice, companionId]);
}

export interface TurnTimer {
  turnStartedAt: number | null;
  turnEndedAt: number | null;
  visible: boolean;
}

export const TIMER_START: TurnTimer = { turnStartedAt: null, turnEndedAt: null, visible: false };

/** The timer after one look at the turn at `now`. */
export function nextTimer(t: TurnTimer, active: boolean, now: number): TurnTimer {
  if (active) {
    const running = t.turnStartedAt !== null && t.turnEndedAt === null;
    return { turnStartedAt: running ? t.turnStartedAt : now, turnEndedAt: null, visible: true };
  }
  if (t.turnStartedAt === null) return TIMER_START;
  const ended = t.turnEndedAt ?? now;
  if (now - ended >= LINGER_MS) return TIMER_START;
  return { turnStartedAt: t.turnStartedAt, turnEndedAt: ended, visible: true };
}

export function elapsedText(t: TurnTimer, now: number): string {
  if (t.turnStartedAt === null) return "0:00";
  const ms = Math.max(0, (t.turnEndedAt ?? now) - t.turnStartedAt);
  if (!Number.isFinite(ms)) return "0:00";
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function statusLineText(t: TurnTimer, phase: string | null, runningTasks: number, now: number): string {
  const parts = [elapsedText(t, now)];
  if (runningTasks > 0) parts.push(`${runningTasks} running task${runningTasks === 1 ? "" : "s"}`);
  if (phase) parts.push(phase);
  return parts.filter((p) => p !== "").join(" · ");
}

export function TurnStatusLine({ slug, color }: { slug: string; color: string }) {
  const inputs = useTurnStatus(slug);
  const phase = turnPhase(inputs);
  const active = phase !== null;
  const timer = useRef<TurnTimer>(TIMER_START);
  const [, redraw] = useState(0);
  const now = Date.now();
  timer.current = nextTimer(timer.current, active, now);
  const t = timer.current;

  useEffect(() => {
    if (!t.visible) return;
    const id = setInterval(() => redraw((n) => n + 1), 1000);
    return () => clearInterval(id);
  }, [t.visible]);
  // When the turn ends, one more look after the linger takes the line away.
  const endedAt = t.turnEndedAt;
  useEffect(() => {
    if (endedAt === null) return;
    const id = setTimeout(() => redraw((n) => n + 1), Math.max(0, endedAt + LINGER_MS - Date.now()) + 20);
    return () => clearTimeout(id);
  }, [endedAt]);

  if (!t.visible) return null;
  const text = statusLineText(t, active ? phase : null, inputs.runningTasks, now);
  if (!text) return null;
  return (
    <div className="turn-status" role="status" aria-live="polite" title={text} data-testid="turn-status">
      <span className="turn-status-dot chat-motion" style={{ background: color, boxShadow: `0 0 6px ${hexToRgba(color, 0.7)}` }} />
      <span className="turn-status-text">{text}</span>
    </div>
  );
}

// ---------------------------------------------------------------- sticky scrolling

export interface StickyScrollTracker {
  stuck: boolean;
  lastScrollTop: number | null;
}

/** The tracker after a scroll event that left the container at `top` with `distance` to the bottom. */
export function trackScroll(t: StickyScrollTracker, top: number, distance: number): StickyScrollTracker {
  const up = t.lastScrollTop !== null && top < t.lastScrollTop && distance > 2;
  return { lastScrollTop: top, stuck: up ? false : distance <= STICKY_THRESHOLD_PX };
}

export function useStickyScroll(container: RefObject<HTMLElement | null>, content: RefObject<HTMLElement | null>) {
  const tracker = useRef<StickyScrollTracker>({ stuck: true, lastScrollTop: null });
  const jump = useCallback(() => {
    const el = container.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [container]);

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const onScroll = () => {
      tracker.current = trackScroll(tracker.current, el.scrollTop, el.scrollHeight - el.scrollTop - el.clientHeight);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [container]);

  useEffect(() => {
    const inner = content.current;
    if (!inner || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      if (tracker.current.stuck) jump();
    });
    ro.observe(inner);
    // The view itself shrinks too (a working line, chips above the composer): stay at the end.
    if (container.current) ro.observe(container.current);
    return () => ro.disconnect();
  }, [container, content, jump]);

  const scrollToBottom = useCallback(() => {
    requestAnimationFrame(() => {
      tracker.current = { stuck: true, lastScrollTop: null };
      jump();
    });
  }, [jump]);

  return { scrollToBottom, tracker };
}

// ---------------------------------------------------------------- the transcript

const hasSteps = (acks: readonly StatusAck[], slug: string) => acks.some((a) => a.agentSlug === slug);
const stepRunning = (acks: readonly StatusAck[], slug: string) => acks.some((a) => a.agentSlug === slug && isRunning(a));

/** Moves steps that outlive their turn onto the last reply after a quiet 7 s. */
function useLingeringSteps(slug: string) {
  const thinking = useChatStore((s) => s.thinkingAgent === slug);
  const streaming = useChatStore((s) => slug in s.streamingTexts);
  const running = useChatStore((s) => stepRunning(s.statusAcks, slug));
  const total = useChatStore((s) => s.statusAcks.length);
  useEffect(() => {
    const s = useChatStore.getState();
    const quiet = (st: typeof s) => st.thinkingAgent !== slug && !(slug in st.streamingTexts) && !stepRunning(st.statusAcks, slug);
    if (!quiet(s) || !hasSteps(s.statusAcks, slug)) return;
    const id = setTimeout(() => {
      const now = useChatStore.getState();
      if (quiet(now) && hasSteps(now.statusAcks, slug)) now.freezeLingeringAcks(slug);
    }, LINGERING_STEPS_MS);
    return () => clearTimeout(id);
  }, [slug, thinking, streaming, running, total]);
}

/** Settled messages are drawn in runs of this many; a run far outside the view skips layout and paint. */
export const MESSAGE_RUN = 40;

const sameRun = (a: { messages: readonly Message[] }, b: { messages: readonly Message[] }) =>
  a.messages.length === b.messages.length && a.messages.every((m, i) => m === b.messages[i]);

/** One run of settled messages: drawn again only when one of its own messages changes. */
const MessageRun = memo(function MessageRun({ messages }: { messages: readonly Message[] }) {
  return (
    <div className="chat-run">
      {messages.map((m) => (
        <ChatMessage key={m.id} message={m} />
      ))}
    </div>
  );
}, sameRun);

/**
 * The settled messages: drawn again only when the list changes, not on every streamed character,
 * and then only the runs that hold a changed message. Runs keep the page's box count per frame
 * small in a long conversation, where a reply streaming at the end would otherwise make the
 * browser walk every message's box.
 */
const MessageList = memo(function MessageList({ messages }: { messages: readonly Message[] }) {
  const runs: (readonly Message[])[] = [];
  for (let i = 0; i < messages.length; i += MESSAGE_RUN) runs.push(messages.slice(i, i + MESSAGE_RUN));
  return (
    <>
      {runs.map((run, k) => (
        <MessageRun key={k} messages={run} />
      ))}
    </>
  );
});

export function ChatTranscript({ slug, name, color, hintSize = 12 }: { slug: string; name: string; color: string; hintSize?: number }) {
  const runtime = useChatRuntime();
  const messages = useChatStore((s) => s.messages[slug] ?? EMPTY);
  const streamed = useChatStore((s) => {
    const t = s.streamingTexts[slug];
    return typeof t === "string" && t !== "" ? t : null;
  });
  const pendingId = useChatStore((s) => s.pendingMessageIds[slug]);
  const thinking = useChatStore((s) => s.thinkingAgent === slug);
  const running = useChatStore((s) => stepRunning(s.statusAcks, slug));
  const scroller = useRef<HTMLDivElement | null>(null);
  const inner = useRef<HTMLDivElement | null>(null);
  const { scrollToBottom } = useStickyScroll(scroller, inner);
  useLingeringSteps(slug);

  useEffect(() => {
    // After the surface's own effects, which start the runtime this asks.
    const id = setTimeout(() => void runtime.switchCompanion(slug), 0);
    scrollToBottom();
    return () => clearTimeout(id);
  }, [slug, runtime, scrollToBottom]);

  useEffect(() => {
    window.addEventListener(CHAT_SCROLL_BOTTOM_EVENT, scrollToBottom);
    return () => window.removeEventListener(CHAT_SCROLL_BOTTOM_EVENT, scrollToBottom);
  }, [scrollToBottom]);

  const streamingMessage = useMemo<Message | null>(
    () =>
      streamed === null
        ? null
        : { id: pendingId ?? "streaming", role: "assistant", content: streamed, timestamp: new Date().toISOString(), agentSlug: slug },
    [streamed, pendingId, slug],
  );

  const empty = messages.length === 0 && streamed === null;
  return (
    <div ref={scroller} className="chat-transcript" data-testid="chat-transcript">
      <StageInk />
      <div ref={inner} className="chat-transcript-inner">
        {empty ? (
          <div className="chat-empty" style={{ fontSize: hintSize }}>{`Message ${name}...`}</div>
        ) : (
          <>
            {messages.length >= MEMORY_NOTE_AT && (
              <div className="chat-memory-note">don't worry — your companions remember everything. just ask them.</div>
            )}
            <MessageList messages={messages} />
            <LiveStepTrail agentSlug={slug} />
            {(thinking || running) && streamed === null && <ThinkingDot color={color} />}
            {streamingMessage && <ChatMessage message={streamingMessage} isStreaming />}
            <TurnStatusLine slug={slug} color={color} />
          </>
        )}
      </div>
    </div>
  );
}

export default ChatTranscript;
