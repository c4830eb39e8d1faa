// Which cloud conversation belongs to which companion, each companion's history, sending a
// message by the cloud or the local road, and the cloud's streamed replies.
import { conversations, helpers, onboarding, user } from "../../api/catalogue";
import { userMessage } from "../../api/client";
import { isDesktopApp } from "../../native/commands";
import { useAuthStore } from "../../state/auth";
import { useChatStore, type Artifact, type AttachmentMeta, type Message, type StatusAck, isApprovalStep } from "../../state/chat";
import { useSwarmStore } from "../../state/world";
import {
  asRecord,
  capitalised,
  dispatch,
  errorText,
  idOf,
  nowIso,
  readSession,
  slugOf,
  str,
  writeSession,
  type Conversation,
  type Instance,
  type Payload,
} from "./instance";
import { sendLocal } from "./localRuns";
import { finishReveal, flushReveal, resetReveal, revealText } from "./reveal";
import { toolDetails, toolPhrase } from "./toolPhrase";

const chat = () => useChatStore.getState();

export const CONVERSATION_FAILED =
  "[error] Couldn't open a conversation with this companion. Reopening the app usually clears it — if it keeps happening, the console line starting [chat] says which step failed.";
export const HISTORY_LIMIT = 200;
export const BACKFILL_LIMIT = 10;
const BACKFILL_BEFORE_RUN_MS = 15_000;
const BACKFILL_SAME_TEXT_MS = 120_000;

export interface SendOptions {
  displayContent?: string;
  configSource?: string;
  configSourceLabel?: string;
  attachmentMeta?: AttachmentMeta[];
}

// ---------------------------------------------------------------- roster and conversations

export async function resolveRoster(inst: Instance, force = false): Promise<void> {
  if (!force && inst.roster.size > 0) return;
  if (!force && inst.rosterWait) return inst.rosterWait;
  const run = (async () => {
    try {
      const list = await helpers.list();
      const next = new Map<string, string>();
      if (Array.isArray(list))
        for (const h of list) {
          const r = asRecord(h);
          const id = idOf(r?.id);
          const name = r?.name;
          if (id && typeof name === "string" && name.trim() !== "") next.set(name.toLowerCase(), id);
        }
      if (next.size > 0) inst.roster = next;
    } catch (e) {
      console.error("[chat] Failed to resolve companion roster:", e);
    }
  })();
  inst.rosterWait = run;
  try {
    await run;
  } finally {
    if (inst.rosterWait === run) inst.rosterWait = null;
  }
}

function conversationList(inst: Instance): Promise<Conversation[]> {
  if (!inst.conversations) {
    const loading = conversations.list().then((v) => (Array.isArray(v) ? (v.filter((c) => idOf(asRecord(c)?.id)) as Conversation[]) : []));
    inst.conversations = loading;
    // A failed fetch is tried again by the next caller.
    loading.catch(() => {
      if (inst.conversations === loading) inst.conversations = null;
    });
  }
  return inst.conversations;
}

export function ensureConversation(inst: Instance, slug: string): Promise<string | null> {
  const cached = inst.conversationIds.get(slug);
  if (cached) return Promise.resolve(cached);
  // One lookup per slug at a time: a send racing the start-up must not create a second one.
  const waiting = inst.conversationWaits.get(slug);
  if (waiting) return waiting;
  const run = (async (): Promise<string | null> => {
    await resolveRoster(inst);
    if (!inst.roster.has(slug)) await resolveRoster(inst, true);
    const companionId = inst.roster.get(slug);
    if (!companionId) {
      console.error(`[chat] No companion id for "${slug}" — roster has:`, [...inst.roster.keys()]);
      return null;
    }
    try {
      const list = await conversationList(inst);
      const found = list.find((c) => c.status === "active" && c.channel === "web" && idOf(c.primary_helper_id) === companionId);
      let id = found ? idOf(found.id) : null;
      if (!id) {
        const made = asRecord(await conversations.create({ title: `${capitalised(slug)} Chat`, primary_helper_id: companionId }));
        id = idOf(made?.id);
        if (!id) throw new Error("the new conversation has no id");
        list.push(made as unknown as Conversation);
      }
      inst.conversationIds.set(slug, id);
      return id;
    } catch (e) {
      console.error(`[chat] Failed to get/create conversation for ${slug}:`, e);
      return null;
    }
  })();
  inst.conversationWaits.set(slug, run);
  void run.finally(() => inst.conversationWaits.delete(slug));
  return run;
}

// ---------------------------------------------------------------- history

const WEBHOOK_BLOCK = /\n*\[WEBHOOK_CONTEXT[\s\S]*\[\/WEBHOOK_CONTEXT\]\s*$/i;

function channelOf(m: Payload): string {
  if (m.content_type === "status") return "status";
  if (m.input_modality === "voice") return "voice";
  return str(m.channel) ?? "web";
}

function artifactsOf(m: Payload): Artifact[] | undefined {
  const a = asRecord(m.artifact);
  if (Array.isArray(m.artifacts)) return m.artifacts.filter((x) => asRecord(x)) as Artifact[];
  if (!a) return undefined;
  if (Array.isArray(a.artifacts)) return a.artifacts.filter((x) => asRecord(x)) as Artifact[];
  return [a as Artifact];
}

export function attachmentsOf(extra: Payload | null): AttachmentMeta[] | undefined {
  const list = Array.isArray(extra?.attachments) ? extra.attachments : [];
  const out: AttachmentMeta[] = [];
  for (const x of list) {
    const a = asRecord(x);
    if (!a) continue;
    const size = typeof a.size_bytes === "number" ? a.size_bytes : typeof a.size === "number" ? a.size : 0;
    out.push({ id: str(a.file_id) ?? "", name: str(a.name) ?? "file", size });
  }
  return out.length > 0 ? out : undefined;
}

function trailOf(messageId: string, slug: string, extra: Payload | null): StatusAck[] | undefined {
  const trail = Array.isArray(extra?.tool_trail) ? extra.tool_trail : [];
  if (trail.length === 0) return undefined;
  return trail.map((x, i) => {
    const t = asRecord(x) ?? {};
    const ack: StatusAck = {
      id: `trail-${messageId}-${i}`,
      agentSlug: slug,
      text: t.text === undefined || t.text === null ? "" : String(t.text),
      phase: str(t.phase) ?? "complete",
      timestamp: 0,
      ...toolDetails(t),
    };
    if (str(t.color)) ack.color = t.color as string;
    return ack;
  });
}

/** One cloud message as the chat shows it; null for those that never appear. */
export function historyMessage(raw: unknown, slug: string): Message | null {
  const m = asRecord(raw);
  if (!m) return null;
  const extra = asRecord(m.extra_data);
  if (extra?.synthetic || m.content_type === "approval") return null;
  const messageId = idOf(m.id) ?? "";
  const id = str(extra?.client_id) ?? messageId;
  if (!id) return null;
  const inbound = m.direction === "inbound" || (m.direction === undefined && m.role === "user");
  const channel = channelOf(m);
  let content = typeof m.content === "string" ? m.content : "";
  const msg: Message = {
    id,
    role: inbound ? "user" : "assistant",
    content,
    timestamp: str(m.sent_at) ?? str(m.created_at) ?? "",
    agentSlug: slug,
    channel,
  };
  if (channel === "status") msg.statusPhase = str(extra?.status_phase) ?? "executing";
  if (str(extra?.client_id)?.startsWith("bot-done")) msg.botAck = true;
  const artifacts = artifactsOf(m);
  if (artifacts) msg.artifacts = artifacts;
  const attachments = attachmentsOf(extra);
  if (attachments) msg.attachments = attachments;
  if (str(extra?.config_source)) msg.configSource = extra!.config_source as string;
  if (str(extra?.config_source_label)) msg.configSourceLabel = extra!.config_source_label as string;
  const trail = trailOf(messageId, slug, extra);
  if (trail) msg.toolTrail = trail;

  if (inbound && str(extra?.config_source)) content = content.replace(/^\[[^\]]*\]\s*/, "");
  if (extra?.automation) {
    const name = str(extra.automation_name) ?? "Automation";
    msg.configSourceLabel = `Automation: ${name}`;
    msg.configSource = msg.configSource ?? "automation";
    content = str(extra.prompt) ?? name;
  }
  if (str(extra?.approval_tool)) content = toolPhrase(extra!.approval_tool as string, str(extra!.approval_detail) ?? "").done;
  msg.content = content.replace(WEBHOOK_BLOCK, "");
  return msg;
}

export async function loadHistory(inst: Instance, slug: string, conversationId: string): Promise<void> {
  if (inst.historyLoaded.has(slug)) return;
  inst.historyLoaded.add(slug);
  const shownBefore = new Set((chat().messages[slug] ?? []).map((m) => m.id));
  try {
    const list = await conversations.listMessages(conversationId, { limit: HISTORY_LIMIT, cross_channel: true });
    if (!Array.isArray(list)) return;
    const loaded = new Set<string>();
    for (const raw of list) {
      const m = historyMessage(raw, slug);
      if (!m) continue;
      chat().addMessage(slug, m);
      loaded.add(m.id);
    }
    // A message sent while the history was on its way belongs after it, not above it.
    useChatStore.setState((s) => {
      const now = s.messages[slug] ?? [];
      const during = now.filter((m) => !shownBefore.has(m.id) && !loaded.has(m.id));
      if (during.length === 0 || now.slice(-during.length).every((m, i) => m === during[i])) return s;
      return { messages: { ...s.messages, [slug]: [...now.filter((m) => !during.includes(m)), ...during] } };
    });
  } catch (e) {
    console.error(`[chat] Failed to load history for ${slug}:`, e);
  }
}

export async function switchCompanion(inst: Instance, slug: string): Promise<void> {
  const id = await ensureConversation(inst, slug);
  if (id) await loadHistory(inst, slug, id);
}

/** The replies a companion wrote meanwhile (after delegated tasks and automations). */
export async function backfillRecent(inst: Instance, slug: string, runStart?: number | null): Promise<void> {
  if (inst.disposed) return; // a late timer of a stopped runtime
  const conversationId = inst.conversationIds.get(slug);
  if (!conversationId) return;
  try {
    const list = await conversations.listMessages(conversationId, { limit: BACKFILL_LIMIT });
    if (!Array.isArray(list)) return;
    for (const raw of list) {
      const m = asRecord(raw);
      if (!m || m.direction === "inbound" || m.role === "user") continue;
      const extra = asRecord(m.extra_data);
      if (extra?.synthetic) continue;
      const sentAt = Date.parse(str(m.sent_at) ?? "");
      if (runStart && Number.isFinite(sentAt) && sentAt < runStart - BACKFILL_BEFORE_RUN_MS) continue;
      const id = str(extra?.client_id) ?? idOf(m.id);
      if (!id) continue;
      const shown = chat().messages[slug] ?? [];
      if (shown.some((x) => x.id === id)) continue;
      let content = typeof m.content === "string" ? m.content : "";
      if (extra?.automation) content = content.replace(/^\[Automation:[^\]]*\]\s*/, "");
      content = content.replace(WEBHOOK_BLOCK, "");
      if (content === "") continue;
      const at = Number.isFinite(sentAt) ? sentAt : Date.now();
      const same = shown.some(
        (x) => x.content.trim() === content.trim() && Math.abs(Date.parse(x.timestamp) - at) <= BACKFILL_SAME_TEXT_MS,
      );
      if (same) continue;
      const msg: Message = {
        id,
        role: "assistant",
        content,
        timestamp: str(m.sent_at) ?? nowIso(),
        agentSlug: slug,
        channel: channelOf(m),
      };
      if (msg.channel === "status") msg.statusPhase = str(extra?.status_phase) ?? "executing";
      const artifacts = artifactsOf(m);
      if (artifacts) msg.artifacts = artifacts;
      chat().addMessage(slug, msg);
    }
  } catch {
    /* the next history load shows it */
  }
}

// ---------------------------------------------------------------- inference mode

export async function loadInferenceMode(inst: Instance): Promise<void> {
  if (inst.mode !== null) return;
  try {
    const usage = asRecord(await user.getUsage());
    inst.mode = usage?.inference_mode === "claude_code" ? "claude_code" : "all_api";
  } catch {
    /* unknown: sends take the cloud road */
  }
}

// ---------------------------------------------------------------- sending

export const QUEUED_LOCAL = "queued — she'll pick it up next";
export const QUEUED_CLOUD = "added to the current task";

function addError(slug: string, content: string): void {
  chat().addMessage(slug, { id: `error-${Date.now()}`, role: "assistant", content, timestamp: nowIso(), agentSlug: slug, channel: "web" });
}

export async function send(
  inst: Instance,
  text: string,
  slug: string,
  attachments: readonly unknown[] = [],
  options: SendOptions = {},
): Promise<void> {
  const s = chat();
  const busy = s.thinkingAgent === slug || (s.streamingTexts[slug] ?? "") !== "";
  const caption = busy ? (inst.mode === "claude_code" ? QUEUED_LOCAL : QUEUED_CLOUD) : undefined;
  if (!busy) inst.replyText.delete(slug);

  const mine: Message = {
    id: `user-${Date.now()}`,
    role: "user",
    content: options.displayContent ?? text,
    timestamp: nowIso(),
    agentSlug: slug,
    channel: "web",
  };
  if (options.configSource) mine.configSource = options.configSource;
  if (options.configSourceLabel) mine.configSourceLabel = options.configSourceLabel;
  if (options.attachmentMeta && options.attachmentMeta.length > 0) mine.attachments = options.attachmentMeta;
  if (caption) mine.queuedCaption = caption;
  chat().addMessage(slug, mine);
  useSwarmStore.getState().triggerDispatchPulse(inst.roster.get(slug) ?? slug);
  if (!busy) chat().setThinkingAgent(slug);

  const conversationId = await ensureConversation(inst, slug);
  if (!conversationId) {
    if (!busy && chat().thinkingAgent === slug) chat().setThinkingAgent(null);
    addError(slug, CONVERSATION_FAILED);
    return;
  }
  if (!inst.connected) inst.ensureStream();
  await loadHistory(inst, slug, conversationId);
  if (!busy) chat().setThinkingAgent(slug);
  await loadInferenceMode(inst);
  // A companion event empties the roster; the local road needs the companion's id again.
  await resolveRoster(inst);

  const companionId = inst.roster.get(slug);
  if (inst.mode === "claude_code" && isDesktopApp() && companionId && attachments.length === 0) {
    const extra: Record<string, string> = {};
    if (options.configSource) extra.config_source = options.configSource;
    if (options.configSourceLabel) extra.config_source_label = options.configSourceLabel;
    await sendLocal(inst, text, slug, conversationId, companionId, Object.keys(extra).length > 0 ? extra : undefined);
    return;
  }
  try {
    await conversations.sendMessage(conversationId, { content: text, attachments });
  } catch (e) {
    console.error("[chat] Send failed:", e);
    // No reply can come for a message the cloud never took: the turn ends here, with the error,
    // and the composer takes the next message.
    if (!busy && chat().thinkingAgent === slug) chat().setThinkingAgent(null);
    addError(slug, `[error] Message send failed: ${userMessage(e, errorText(e))}`);
  }
}

export async function cancel(inst: Instance, slug: string, stopLocalRun: (slug: string) => void): Promise<void> {
  if (chat().thinkingAgent === slug) chat().setThinkingAgent(null);
  resetReveal(slug);
  chat().setStreamingText(null, slug);
  chat().freezeLingeringAcks(slug);
  stopLocalRun(slug);
  const id = inst.conversationIds.get(slug);
  if (id) await conversations.cancel(id).catch(() => undefined);
}

// ---------------------------------------------------------------- cloud replies

function trailEntry(a: StatusAck): Record<string, unknown> {
  const e: Record<string, unknown> = { text: a.text, phase: a.phase === "failed" ? "failed" : "complete" };
  if (a.color !== undefined) e.color = a.color;
  if (a.toolName !== undefined) e.tool_name = a.toolName;
  if (a.detail !== undefined) e.detail = a.detail;
  if (a.ok !== undefined) e.ok = a.ok;
  if (a.durationMs !== undefined) e.duration_ms = a.durationMs;
  if (a.resultPreview !== undefined) e.result_preview = a.resultPreview;
  return e;
}

export function onMessageStart(inst: Instance, p: Payload): void {
  const slug = slugOf(p.helper_name);
  if (inst.localBusy.has(slug)) return;
  inst.ended.delete(slug);
  flushReveal(slug);
  inst.replyText.set(slug, "");
  if (!inst.lastEndContinuing) chat().setThinkingAgent(slug);
  chat().setAgentActive(slug);
  const id = idOf(p.message_id);
  if (id) chat().setPendingMessageId(id, slug);
}

export function onMessageDelta(inst: Instance, p: Payload): void {
  const slug = slugOf(p.helper_name);
  if (inst.localBusy.has(slug) || inst.ended.has(slug)) return;
  if (slug === "corvu" && readSession("corvu_pending_greeting") === "1" && readSession("corvu_greeting_started") !== "1") {
    writeSession("corvu_greeting_started", "1");
    dispatch("corvu-first-greeting-start");
  }
  const text = `${inst.replyText.get(slug) ?? ""}${typeof p.delta === "string" ? p.delta : ""}`;
  inst.replyText.set(slug, text);
  revealText(text, slug);
}

export function onMessageEnd(inst: Instance, p: Payload): void {
  const slug = slugOf(p.helper_name);
  if (inst.localBusy.has(slug)) return;
  const messageId = idOf(p.message_id);
  const final: Message = {
    id: messageId ?? `assistant-${Date.now()}`,
    role: "assistant",
    content: str(p.full_text) ?? inst.replyText.get(slug) ?? "",
    timestamp: nowIso(),
    agentSlug: slug,
  };
  if (str(p.channel)) final.channel = p.channel as string;
  if (Array.isArray(p.artifacts)) final.artifacts = p.artifacts.filter((a) => asRecord(a)) as Artifact[];
  if (slug === "corvu" && readSession("corvu_pending_greeting") === "1") {
    writeSession("corvu_pending_greeting", null);
    dispatch("corvu-first-greeting-done", { text: final.content });
  }
  const continuing = p.continuing === true;
  inst.lastEndContinuing = continuing;
  inst.replyText.set(slug, "");
  if (!continuing) inst.ended.add(slug);
  const finish = () => {
    const acks = chat().statusAcks.filter((a) => a.agentSlug === slug && !isApprovalStep(a));
    chat().finalizeMessage(slug, final);
    if (!continuing) chat().setAgentIdle(slug);
    if (slug === "corvu") chat().removeStatusAck("config-active");
    if (messageId && acks.length > 0) void conversations.saveToolTrail(messageId, acks.map(trailEntry)).catch(() => undefined);
  };
  if (continuing) {
    flushReveal(slug);
    finish();
  } else finishReveal(final.content, slug, finish);
}

export function onMessageArtifacts(p: Payload): void {
  const id = idOf(p.message_id);
  const incoming = Array.isArray(p.artifacts) ? (p.artifacts.filter((a) => asRecord(a)) as Artifact[]) : [];
  if (!id || incoming.length === 0) return;
  const s = chat();
  for (const [slug, list] of Object.entries(s.messages)) {
    const at = list.findIndex((m) => m.id === id);
    if (at < 0) continue;
    const key = (a: Artifact) => str(a.action_target) ?? str(a.title) ?? str(a.action_label);
    const seen = new Set<string>();
    const merged: Artifact[] = [];
    for (const a of [...(list[at]!.artifacts ?? []), ...incoming]) {
      const k = key(a);
      if (k !== null) {
        if (seen.has(k)) continue;
        seen.add(k);
      }
      merged.push(a);
    }
    const next = [...list];
    next[at] = { ...list[at]!, artifacts: merged };
    useChatStore.setState({ messages: { ...s.messages, [slug]: next } });
    return;
  }
}

export function onMirrorInbound(p: Payload): void {
  const slug = slugOf(p.helper_name);
  const m: Message = {
    id: `mirror-${Date.now()}`,
    role: "user",
    content: typeof p.content === "string" ? p.content : "",
    timestamp: nowIso(),
    agentSlug: slug,
    channel: str(p.channel) ?? "telegram",
  };
  const attachments = attachmentsOf(asRecord(p.extra_data));
  if (attachments) m.attachments = attachments;
  chat().addMessage(slug, m);
}

export function onMirrorOutbound(p: Payload): void {
  const slug = slugOf(p.helper_name);
  const id = idOf(p.message_id);
  chat().addMessage(slug, {
    id: `mirror-out-${id ?? Date.now()}`,
    role: "assistant",
    content: typeof p.content === "string" ? p.content : "",
    timestamp: nowIso(),
    agentSlug: slug,
    channel: str(p.channel) ?? "telegram",
  });
}

// ---------------------------------------------------------------- configuration requests

const LABELS: Record<string, string> = {
  widget_swap: "Widget Config",
  config_popup: "Config Request",
  companion_config: "Companion Config",
  bot_config: "Bot Config",
  dashboard_config: "Dashboard Config",
  canvas_config: "Canvas Config",
  validate_integration: "Validate",
  skill_config: "Skill Config",
};

export interface ConfigRequest {
  message: string;
  source: string;
  slotId?: string | null;
  name?: string | null;
  id?: string | null;
  parentName?: string | null;
  cardId?: string | null;
  nodeId?: string | null;
}

/** The bracketed prefix put before a configuration request, and its chip label. */
export function configPrefix(r: ConfigRequest): { prefix: string; label: string } {
  const { source, name } = r;
  const idPart = r.id ? ` (${r.id})` : "";
  let prefix: string;
  if (r.slotId) prefix = `[Widget config — slot: ${r.slotId}] `;
  else if (source === "companion_config" && name) prefix = `[Companion config — ${name}${idPart}] `;
  else if (source === "bot_config" && name) prefix = `[Bot config — ${name}${idPart}${r.parentName ? `, parent: ${r.parentName}` : ""}] `;
  else if (source === "dashboard_config" && name)
    prefix = `[Dashboard config — "${name}"${idPart}${r.cardId ? `, card: ${r.cardId}` : ""}] `;
  else if (source === "canvas_config" && name) prefix = `[Canvas config — "${name}"${idPart}${r.nodeId ? `, node: ${r.nodeId}` : ""}] `;
  else if (source === "validate_integration" && name) prefix = `[Validate integration — "${name}"] `;
  else if (source === "skill_config" && name) prefix = `[Skill config — "${name}"] `;
  else prefix = `[${source}] `;
  const label = `${LABELS[source] ?? source}${name ? ` — ${name}` : ""}`;
  return { prefix, label };
}

export function onConfigRequest(inst: Instance, detail: unknown): void {
  const d = asRecord(detail);
  const message = str(d?.message);
  if (!d || !message) return;
  const text = (k: string) => idOf(d[k]);
  const r: ConfigRequest = {
    message,
    source: str(d.source) ?? "widget_swap",
    slotId: text("slotId"),
    name: text("name"),
    id: text("id"),
    parentName: text("parentName"),
    cardId: text("cardId"),
    nodeId: text("nodeId"),
  };
  const { prefix, label } = configPrefix(r);
  void send(inst, prefix + message, "corvu", [], { configSource: r.source, configSourceLabel: label, displayContent: message });
  chat().addStatusAck({
    id: "config-active",
    agentSlug: "corvu",
    text: r.name ? `Configuring: ${r.name}` : "Configuring",
    phase: "executing",
    timestamp: Date.now(),
  });
}

export function onTopologyChat(inst: Instance, detail: unknown): void {
  const d = asRecord(detail);
  const slug = str(d?.agentSlug)?.toLowerCase();
  const message = str(d?.message);
  if (!slug || !message) return;
  void send(inst, message, slug);
  const w = useSwarmStore.getState();
  const at = w.orchestrators.findIndex((o) => o.label.toLowerCase() === slug);
  if (at >= 0) w.setFocusIndex(at);
  setTimeout(() => {
    if (!inst.disposed) dispatch("corvu-chat-scroll-bottom");
  }, 50);
}

// ---------------------------------------------------------------- start

export async function firstMessageAfterOnboarding(): Promise<void> {
  const fromOnboarding =
    readSession("corvu_just_onboarded") === "true" || new URLSearchParams(window.location.search).get("from") === "onboarding";
  if (!fromOnboarding) return;
  const userId = idOf(useAuthStore.getState().user?.id) ?? "unknown";
  const key = `corvu_first_message_sent_${userId}`;
  if (localStorage.getItem(key)) return;
  writeSession("corvu_just_onboarded", null);
  window.history.replaceState(window.history.state, "", window.location.pathname);
  try {
    await onboarding.triggerFirstMessage({ brief: "world" });
    localStorage.setItem(key, "true");
    writeSession("corvu_pending_walkthrough", "1");
    dispatch("corvu-start-walkthrough");
  } catch (e) {
    console.error("[first-message] failed:", e);
  }
}

export async function bootstrapConversations(inst: Instance): Promise<void> {
  const slugs = ["corvu", ...[...inst.roster.keys()].filter((s) => s !== "corvu")];
  await Promise.all(
    slugs.map(async (slug) => {
      try {
        await switchCompanion(inst, slug);
      } catch (e) {
        console.error(`[chat] bootstrap: failed to load ${slug}:`, e);
      }
    }),
  );
}
