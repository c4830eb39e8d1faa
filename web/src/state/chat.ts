// Everything the chat surfaces show about the conversations with the user's companions, keyed by
// companion slug (the lower-cased display name; the main companion is "corvu"). One store per
// window, nothing persisted; sign-out empties it. The conversation runtime is the main writer.
//
// Every operation replaces the maps, sets and lists it changes and returns the old state when it
// changes nothing, so a reader that selects one slug's field is woken only by changes to it.
import { create } from "zustand";

export type StatusPhase = "received" | "executing" | "reviewing" | "complete" | "failed";
export type WsStatus = "disconnected" | "connecting" | "connected" | "error";

export interface Artifact {
  type?: string;
  title?: string;
  action_label?: string;
  action_type?: string;
  action_target?: string;
  [key: string]: unknown;
}

export interface AttachmentMeta {
  id: string;
  name: string;
  size: number;
}

export interface ApprovalInfo {
  approvalId: string;
  askText: string;
  doneText: string;
  danger: boolean;
  resolved?: boolean;
}

export interface StatusAck {
  id: string;
  agentSlug: string;
  text: string;
  phase: StatusPhase | string;
  timestamp: number;
  startedAt?: number;
  color?: string;
  botName?: string;
  toolName?: string;
  detail?: string;
  resultPreview?: string;
  ok?: boolean;
  durationMs?: number;
  approval?: ApprovalInfo;
}

export interface IntegrationConnect {
  toolkit: string;
  displayName: string;
  authUrl: string;
  logoUrl: string;
}

export interface Message {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: string;
  agentSlug: string;
  channel?: string;
  statusPhase?: StatusPhase | string;
  artifacts?: Artifact[];
  toolTrail?: StatusAck[];
  attachments?: AttachmentMeta[];
  configSource?: string;
  configSourceLabel?: string;
  queuedCaption?: string;
  botAck?: boolean;
  integrationConnect?: IntegrationConnect;
}

export interface ByoAuthError {
  agentSlug: string;
  messageId: string;
  error: string;
}

interface ChatFields {
  messages: Record<string, Message[]>;
  streamingTexts: Record<string, string>;
  pendingMessageIds: Record<string, string>;
  thinkingAgent: string | null;
  wsStatus: WsStatus;
  statusAcks: StatusAck[];
  activeAgents: ReadonlySet<string>;
  activeDispatchPairs: ReadonlySet<string>;
  pendingArtifacts: Record<string, Artifact[]>;
  byoAuthError: ByoAuthError | null;
}

export interface ChatState extends ChatFields {
  /** Opacity of the newest revealed character, written by the typing reveal without an update. */
  _leadingCharOpacity?: number;
  addMessage: (slug: string, message: Message) => void;
  finalizeMessage: (slug: string, message: Message) => void;
  setStreamingText: (text: string | null | undefined, slug: string) => void;
  setPendingMessageId: (id: string | null, slug: string | undefined) => void;
  setThinkingAgent: (slug: string | null) => void;
  setWsStatus: (status: WsStatus) => void;
  addStatusAck: (ack: StatusAck) => void;
  removeStatusAck: (id: string) => void;
  clearStatusAcks: (slug?: string) => void;
  freezeLingeringAcks: (slug: string) => void;
  resolveApprovalAck: (approvalId: string, result: string) => void;
  renameAgent: (oldSlug: string, newSlug: string) => void;
  setAgentActive: (slug: string) => void;
  setAgentIdle: (slug: string) => void;
  addDispatchPair: (parentId: string, childId: string) => void;
  removeDispatchPairsFor: (id: string) => void;
  setPendingArtifact: (slug: string, artifact: Artifact) => void;
  setByoAuthError: (slug: string, messageId: string, error: string) => void;
  clearByoAuthError: () => void;
  reset: () => void;
}

const initialFields = (): ChatFields => ({
  messages: {},
  streamingTexts: {},
  pendingMessageIds: {},
  thinkingAgent: null,
  wsStatus: "disconnected",
  statusAcks: [],
  activeAgents: new Set<string>(),
  activeDispatchPairs: new Set<string>(),
  pendingArtifacts: {},
  byoAuthError: null,
});

/** A reply: the companion speaking, not a one-line status entry. */
export const isReply = (m: Pick<Message, "role" | "channel">): boolean => m.role === "assistant" && m.channel !== "status";

/** A step that waits for the user's answer; no rule closes, freezes or moves one. */
export const isApprovalStep = (a: StatusAck): boolean => a.approval !== undefined && a.approval.resolved !== true;

/** The identity of an artifact: its target, else its title, else its label; none when all are empty. */
export function artifactKey(a: Artifact): string | null {
  for (const k of [a.action_target, a.title, a.action_label]) if (typeof k === "string" && k !== "") return k;
  return null;
}

/** The first artifact of each key, in order; a keyless one is only dropped as an exact copy. */
export function dedupeArtifacts(list: readonly Artifact[]): Artifact[] {
  const seen = new Set<string>();
  const out: Artifact[] = [];
  for (const a of list) {
    const k = artifactKey(a) ?? `json:${JSON.stringify(a)}`;
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(a);
  }
  return out;
}

/** The artifacts of the list that none of the messages carries yet (keyless ones always stay). */
export function dropShownArtifacts(messages: readonly Message[], list: readonly Artifact[]): Artifact[] {
  if (list.length === 0) return list as Artifact[];
  const shown = new Set<string>();
  for (const m of messages)
    for (const a of m.artifacts ?? []) {
      const k = artifactKey(a);
      if (k !== null) shown.add(k);
    }
  return list.filter((a) => {
    const k = artifactKey(a);
    return k === null || !shown.has(k);
  });
}

/** One entry per id in first-seen order, the later entry's content winning. */
export function mergeTrail(first: readonly StatusAck[], later: readonly StatusAck[]): StatusAck[] {
  const byId = new Map<string, StatusAck>();
  for (const a of first) byId.set(a.id, a);
  for (const a of later) byId.set(a.id, a);
  return [...byId.values()];
}

const closeStep = (a: StatusAck): StatusAck => ({ ...a, phase: a.phase === "failed" ? "failed" : "complete" });

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export const useChatStore = create<ChatState>((set) => ({
  ...initialFields(),

  addMessage: (slug, message) =>
    set((s) => {
      const list = s.messages[slug] ?? [];
      if (list.some((m) => m.id === message.id)) return s;
      const queue = s.pendingArtifacts[slug] ?? [];
      if (!isReply(message) || queue.length === 0) return { messages: { ...s.messages, [slug]: [...list, message] } };
      const artifacts = dedupeArtifacts(dropShownArtifacts(list, [...(message.artifacts ?? []), ...queue]));
      return {
        messages: { ...s.messages, [slug]: [...list, { ...message, artifacts }] },
        pendingArtifacts: { ...s.pendingArtifacts, [slug]: [] },
      };
    }),

  finalizeMessage: (slug, message) =>
    set((s) => {
      const list = s.messages[slug] ?? [];
      const at = list.findIndex((m) => m.id === message.id);
      const reply = isReply(message);
      const mine = (a: StatusAck) => a.agentSlug === slug && !isApprovalStep(a);
      const closed = reply ? s.statusAcks.filter(mine).map(closeStep) : [];

      const patch: Partial<ChatFields> = {
        streamingTexts: without(s.streamingTexts, slug),
        pendingMessageIds: without(s.pendingMessageIds, slug),
      };
      if (s.thinkingAgent === slug) patch.thinkingAgent = null;
      if (reply && closed.length > 0) patch.statusAcks = s.statusAcks.filter((a) => !mine(a));

      const working: Message = { ...message };
      let changed = false;
      const trail = mergeTrail(message.toolTrail ?? [], closed);
      if (trail.length > 0) {
        working.toolTrail = trail;
        changed = true;
      }
      const others = at >= 0 ? list.filter((m) => m.id !== message.id) : list;
      const queue = reply ? (s.pendingArtifacts[slug] ?? []) : [];
      const joined = dedupeArtifacts([...dropShownArtifacts(others, message.artifacts ?? []), ...dropShownArtifacts(others, queue)]);
      if (joined.length > 0 || (message.artifacts?.length ?? 0) > 0 || queue.length > 0) {
        working.artifacts = joined;
        changed = true;
      }
      if (changed && s.pendingArtifacts[slug] !== undefined && s.pendingArtifacts[slug]!.length > 0)
        patch.pendingArtifacts = { ...s.pendingArtifacts, [slug]: [] };

      if (at >= 0) {
        const old = list[at]!;
        const merged = mergeTrail(old.toolTrail ?? [], working.toolTrail ?? []);
        const updated: Message = { ...old, content: working.content };
        if (working.artifacts !== undefined) updated.artifacts = working.artifacts;
        if (merged.length > 0) updated.toolTrail = merged;
        const next = [...list];
        next[at] = updated;
        patch.messages = { ...s.messages, [slug]: next };
        return patch;
      }
      const last = list[list.length - 1];
      const alreadyShown =
        last !== undefined && isReply(last) && working.channel !== "status" && working.content !== "" && last.content === working.content;
      if (!alreadyShown) patch.messages = { ...s.messages, [slug]: [...list, working] };
      return patch;
    }),

  setStreamingText: (text, slug) =>
    set((s) => {
      const clearPending = text === null && slug in s.pendingMessageIds;
      const same = text === null || text === undefined ? !(slug in s.streamingTexts) : s.streamingTexts[slug] === text;
      if (same && !clearPending && s.thinkingAgent === null) return s;
      const patch: Partial<ChatFields> = { thinkingAgent: null };
      if (!same)
        patch.streamingTexts =
          text === null || text === undefined ? without(s.streamingTexts, slug) : { ...s.streamingTexts, [slug]: text };
      if (clearPending) patch.pendingMessageIds = without(s.pendingMessageIds, slug);
      return patch;
    }),

  setPendingMessageId: (id, slug) =>
    set((s) => {
      if (!slug) return s;
      if (id === null) return slug in s.pendingMessageIds ? { pendingMessageIds: without(s.pendingMessageIds, slug) } : s;
      return s.pendingMessageIds[slug] === id ? s : { pendingMessageIds: { ...s.pendingMessageIds, [slug]: id } };
    }),

  setThinkingAgent: (slug) => set((s) => (s.thinkingAgent === slug ? s : { thinkingAgent: slug })),

  setWsStatus: (status) => set((s) => (s.wsStatus === status ? s : { wsStatus: status })),

  addStatusAck: (ack) => set((s) => ({ statusAcks: [...s.statusAcks.filter((a) => a.id !== ack.id), ack] })),

  removeStatusAck: (id) =>
    set((s) => (s.statusAcks.some((a) => a.id === id) ? { statusAcks: s.statusAcks.filter((a) => a.id !== id) } : s)),

  clearStatusAcks: (slug) =>
    set((s) => {
      const keep = slug === undefined ? [] : s.statusAcks.filter((a) => a.agentSlug !== slug);
      return keep.length === s.statusAcks.length ? s : { statusAcks: keep };
    }),

  freezeLingeringAcks: (slug) =>
    set((s) => {
      const own = s.statusAcks.filter((a) => a.agentSlug === slug);
      if (own.some(isApprovalStep)) return s;
      const steps = own.filter((a) => a.approval === undefined);
      if (steps.length === 0) return s;
      const ids = new Set(steps.map((a) => a.id));
      const patch: Partial<ChatFields> = { statusAcks: s.statusAcks.filter((a) => !(a.agentSlug === slug && ids.has(a.id))) };
      const list = s.messages[slug] ?? [];
      let at = list.length - 1;
      while (at >= 0 && !isReply(list[at]!)) at--;
      if (at >= 0) {
        const target = list[at]!;
        const trail = target.toolTrail ?? [];
        const held = new Set(trail.map((a) => a.id));
        const added = steps.filter((a) => !held.has(a.id)).map(closeStep);
        if (added.length > 0) {
          const next = [...list];
          next[at] = { ...target, toolTrail: [...trail, ...added] };
          patch.messages = { ...s.messages, [slug]: next };
        }
      }
      return patch;
    }),

  resolveApprovalAck: (approvalId, result) =>
    set((s) => {
      const step = s.statusAcks.find((a) => a.approval?.approvalId === approvalId);
      if (!step?.approval) return s;
      const patch: Partial<ChatFields> = { statusAcks: s.statusAcks.filter((a) => a.approval?.approvalId !== approvalId) };
      if (result !== "approved") return patch;
      const slug = step.agentSlug;
      const id = `approval-done-${approvalId}`;
      const list = s.messages[slug] ?? [];
      if (list.some((m) => m.id === id)) return patch;
      const done: Message = {
        id,
        role: "assistant",
        content: step.approval.doneText,
        timestamp: new Date().toISOString(),
        agentSlug: slug,
        channel: "status",
        statusPhase: "complete",
      };
      patch.messages = { ...s.messages, [slug]: [...list, done] };
      return patch;
    }),

  renameAgent: (oldSlug, newSlug) =>
    set((s) => {
      if (oldSlug === newSlug || s.messages[oldSlug] === undefined) return s;
      const messages = without(s.messages, oldSlug);
      messages[newSlug] = s.messages[oldSlug]!;
      const patch: Partial<ChatFields> = { messages };
      const move = <T>(map: Record<string, T>, when: (v: T) => boolean): Record<string, T> | undefined => {
        if (!(oldSlug in map) || !when(map[oldSlug]!)) return undefined;
        const next = without(map, oldSlug);
        next[newSlug] = map[oldSlug]!;
        return next;
      };
      const streaming = move(s.streamingTexts, (v) => v !== "");
      if (streaming) patch.streamingTexts = streaming;
      const pending = move(s.pendingMessageIds, (v) => v !== "");
      if (pending) patch.pendingMessageIds = pending;
      const queued = move(s.pendingArtifacts, () => true);
      if (queued) patch.pendingArtifacts = queued;
      if (s.thinkingAgent === oldSlug) patch.thinkingAgent = newSlug;
      if (s.activeAgents.has(oldSlug)) patch.activeAgents = new Set([...s.activeAgents].map((x) => (x === oldSlug ? newSlug : x)));
      if (s.statusAcks.some((a) => a.agentSlug === oldSlug))
        patch.statusAcks = s.statusAcks.map((a) => (a.agentSlug === oldSlug ? { ...a, agentSlug: newSlug } : a));
      return patch;
    }),

  setAgentActive: (slug) => set((s) => (s.activeAgents.has(slug) ? s : { activeAgents: new Set([...s.activeAgents, slug]) })),

  setAgentIdle: (slug) =>
    set((s) => {
      if (!s.activeAgents.has(slug)) return s;
      const next = new Set(s.activeAgents);
      next.delete(slug);
      return { activeAgents: next };
    }),

  addDispatchPair: (parentId, childId) =>
    set((s) => {
      const pair = `${parentId}:${childId}`;
      return s.activeDispatchPairs.has(pair) ? s : { activeDispatchPairs: new Set([...s.activeDispatchPairs, pair]) };
    }),

  removeDispatchPairsFor: (id) =>
    set((s) => {
      const keep = [...s.activeDispatchPairs].filter((pair) => {
        const cut = pair.indexOf(":");
        return pair.slice(0, cut) !== id && pair.slice(cut + 1) !== id;
      });
      return keep.length === s.activeDispatchPairs.size ? s : { activeDispatchPairs: new Set(keep) };
    }),

  setPendingArtifact: (slug, artifact) =>
    set((s) => ({ pendingArtifacts: { ...s.pendingArtifacts, [slug]: [...(s.pendingArtifacts[slug] ?? []), artifact] } })),

  setByoAuthError: (slug, messageId, error) => set({ byoAuthError: { agentSlug: slug, messageId, error } }),

  clearByoAuthError: () => set((s) => (s.byoAuthError === null ? s : { byoAuthError: null })),

  reset: () => set(initialFields()),
}));

/** The store on the window for developer tools and end-to-end tests; only in development and test
 *  builds, as it shows every conversation. */
export function exposeChatStoreForDevelopment(): void {
  if (!import.meta.env.DEV && import.meta.env.MODE !== "test") return;
  (window as unknown as { __chatStore?: unknown }).__chatStore = useChatStore;
}
