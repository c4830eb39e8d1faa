// The tenant stream's work events: delegated tasks, bots, tool steps, approvals and automations,
// turned into live steps, status messages, notices and effects on the world's orbs.
import { isDesktopApp } from "../../native/commands";
import { useChatStore } from "../../state/chat";
import { handleMachineAccessRequest } from "../../state/machineAccess";
import { useNotificationStore, type AgentNotification } from "../../state/notifications";
import { useRegionStore } from "../../state/regions";
import { useRunningAutomations } from "../../state/runningAutomations";
import { useVoiceStore } from "../../state/voice";
import { focusedCompanion, useSwarmStore } from "../../state/world";
import { backfillRecent } from "./conversations";
import { accentHex, asRecord, idOf, invalidate, nowIso, r6, slugOf, str, type Instance, type Payload } from "./instance";
import { requestArtifactWindowOpen, requestDrawerOpen } from "../../state/panels";
import { toolDetails, toolPhrase } from "./toolPhrase";

const chat = () => useChatStore.getState();
const world = () => useSwarmStore.getState();
const notify = (n: Omit<AgentNotification, "timestamp"> & { timestamp?: string }) =>
  useNotificationStore.getState().push({ timestamp: nowIso(), ...n } as AgentNotification);

export const BACKFILL_AFTER_TASK_MS = 20_000;
export const ACK_MIN_VISIBLE_MS = 650;
const ACTIVE_STATES = new Set(["working", "delegating", "thinking", "active", "queued", "error"]);
const THINKING_STATES = new Set(["working", "thinking"]);
const BOT_BUSY = new Set(["working", "active", "queued", "thinking", "delegating"]);
const SUMMARY_LIMIT = 160;

/** The first sentence of a brief, at most 160 characters, cut at a word. */
export function briefSummary(brief: unknown): string {
  const t = typeof brief === "string" ? brief.trim() : "";
  const m = /^[\s\S]*?[.!?](?=\s|$)/.exec(t);
  let s = (m ? m[0] : t).trim();
  if (s.length > SUMMARY_LIMIT)
    s = `${s
      .slice(0, SUMMARY_LIMIT)
      .replace(/\s+\S*$/, "")
      .trim()}…`;
  return s;
}

/** A companion's state from the cloud: busy states mark it active, some also thinking. */
export function applyCompanionState(slug: string, state: string): void {
  if (state === "idle") {
    if (chat().thinkingAgent === slug) chat().setThinkingAgent(null);
    chat().setAgentIdle(slug);
    return;
  }
  if (!ACTIVE_STATES.has(state)) return;
  chat().setAgentActive(slug);
  if (THINKING_STATES.has(state)) chat().setThinkingAgent(slug);
}

const firstOrchestrator = () => world().orchestrators.find((o) => o.orchestrator);

/** On every opening of the stream: the companions' states and the main companion's worker orbs. */
export function syncCompanionStatus(list: unknown): void {
  if (!Array.isArray(list)) return;
  for (const h of list) {
    const r = asRecord(h);
    const name = str(r?.name);
    if (!r || !name) continue;
    applyCompanionState(name.toLowerCase(), str(r.status) ?? "idle");
  }
  const main = firstOrchestrator();
  if (!main) return;
  for (const h of list) {
    const r = asRecord(h);
    const botId = idOf(r?.id);
    if (!r || !botId || r.agent_type !== "bot" || idOf(r.parent_companion_id) !== main.id) continue;
    const orbId = `${main.id}-${botId}`;
    const orb = world().spawnedOrbs.find((o) => o.id === orbId);
    if (BOT_BUSY.has(str(r.status) ?? "")) {
      if (!orb) world().spawnWorkerOrb(main.id, botId, botId);
    } else if (orb && orb.state !== "dissolving") world().dissolveWorkerOrb(orbId);
  }
}

const completeExecuting = (slug: string) => {
  for (const a of chat().statusAcks) if (a.agentSlug === slug && a.phase === "executing") chat().addStatusAck({ ...a, phase: "complete" });
};

const statusMessage = (slug: string, id: string, content: string, phase: string, extra: Record<string, unknown> = {}) =>
  chat().addMessage(slug, {
    id,
    role: "assistant",
    content,
    timestamp: nowIso(),
    agentSlug: slug,
    channel: "status",
    statusPhase: phase,
    ...extra,
  });

export function onTaskDispatched(inst: Instance, p: Payload): void {
  const to = idOf(p.to_companion_id);
  const taskId = idOf(p.task_id);
  const from = idOf(p.from_companion_id);
  if (to && taskId) {
    if (from && from !== firstOrchestrator()?.id) world().fireCone(from, to, taskId);
    else world().fireOrchestratorCone(to, taskId);
  }
  if (to) world().triggerDispatchPulse(to);
  const target = str(p.to_companion)?.toLowerCase() ?? "";
  const source = slugOf(p.from_companion);
  const summary = briefSummary(p.brief_summary);
  if (target) chat().setAgentActive(target);
  chat().setAgentActive(source);
  const sourceId = inst.roster.get(source);
  if (sourceId && to) chat().addDispatchPair(sourceId, to);
  if (target && taskId)
    statusMessage(target, `received-${taskId}`, summary || "Working on it", "received", { configSource: str(p.from_companion) ?? "Corvu" });
  const toName = str(p.to_companion) ?? "companion";
  if (p.origin !== "voice") {
    const ack = {
      id: `dispatch-${taskId ?? toName}`,
      agentSlug: source,
      text: `delegating to ${toName}`,
      phase: "executing",
      timestamp: Date.now(),
    };
    chat().addStatusAck(target ? { ...ack, color: accentHex(target) } : ack);
  }
  notify({
    id: `dispatch-${taskId ?? Date.now()}`,
    type: "dispatch",
    agentName: str(p.from_companion) ?? "Corvu",
    summary: `Delegating to ${toName}: ${summary || "new task"}`,
    companionSlug: target,
  });
}

export function onTaskStarted(inst: Instance, p: Payload): void {
  const id = idOf(p.companion_id);
  if (id) world().triggerDispatchPulse(id);
  invalidate(inst, ["rail-corvu-tasks"]);
}

export function onTaskProgress(p: Payload): void {
  const name = str(p.companion_name);
  const tool = str(p.tool_name);
  if (!name || !tool) return;
  const slug = name.toLowerCase();
  completeExecuting(slug);
  const key = tool.toLowerCase().replace(/[^a-z0-9]+/g, "-");
  const ack = {
    id: `tool-${idOf(p.companion_id) ?? ""}-${key}`,
    agentSlug: slug,
    text: tool.replace(/_/g, " ").toLowerCase(),
    phase: "executing",
    timestamp: Date.now(),
  };
  chat().addStatusAck(str(p.bot_name) ? { ...ack, botName: p.bot_name as string } : ack);
}

const stepText = (t: unknown, fallback: string) => (str(t) ?? fallback).replace(/\.\.\.$/, "").trim();
const aboutDelegating = (text: string) => /dispatch|delegat/i.test(text);

export function onTaskStatusAck(p: Payload): void {
  const name = str(p.companion_name);
  if (!name) return;
  const slug = name.toLowerCase();
  const id = str(p.ack_id) ?? `ack-${name}`;
  const text = stepText(p.status_text, "working...");
  const details = toolDetails(p);
  const botName = str(p.bot_name);
  if (aboutDelegating(text) && !botName) return;
  const bot = botName ? { botName } : {};
  if (p.phase === "complete") {
    const phase = details.ok === false ? "failed" : "complete";
    const existing = chat().statusAcks.find((a) => a.id === id);
    if (!existing) {
      chat().addStatusAck({ id, agentSlug: slug, text, phase, timestamp: Date.now(), ...bot, ...details });
      return;
    }
    // A step that just started stays visible long enough to be read.
    const age = Date.now() - existing.timestamp;
    const apply = () => {
      const now = chat().statusAcks.find((a) => a.id === id);
      if (now) chat().addStatusAck({ ...now, ...details, phase });
    };
    if (age < ACK_MIN_VISIBLE_MS) setTimeout(apply, ACK_MIN_VISIBLE_MS - age);
    else apply();
    return;
  }
  chat().setAgentActive(slug);
  const now = Date.now();
  chat().addStatusAck({
    id,
    agentSlug: slug,
    text,
    phase: str(p.phase) ?? "executing",
    timestamp: now,
    startedAt: now,
    ...bot,
    ...details,
  });
}

export function onToolExecuted(p: Payload): void {
  const name = str(p.companion_name);
  const tool = str(p.tool);
  if (p.channel !== "voice" || !name || !tool) return;
  const slug = name.toLowerCase();
  const text = stepText(p.status_text, tool.replace(/_/g, " "));
  if (aboutDelegating(text) && !str(p.bot_name)) return;
  const details = toolDetails(p);
  const failed = details.ok === false || p.status === "error";
  chat().addStatusAck({
    id: `voice-tool-${slug}-${Date.now()}-${r6().slice(0, 5)}`,
    agentSlug: slug,
    text,
    phase: failed ? "failed" : "complete",
    timestamp: Date.now(),
    ...details,
    ...(failed ? { ok: false } : {}),
  });
}

export function onTaskCompleted(inst: Instance, p: Payload): void {
  const arrived = Date.now();
  const companionId = idOf(p.companion_id);
  const taskId = idOf(p.task_id);
  const fromId = idOf(p.from_helper_id);
  if (companionId) world().triggerDispatchPulse(companionId);
  if (companionId && taskId && fromId && fromId !== companionId && world().orchestrators.some((o) => o.id === fromId && o.orchestrator))
    world().fireCone(companionId, fromId, `ret-${taskId}`);
  const name = str(p.companion_name);
  const slug = name?.toLowerCase() ?? null;
  if (slug) {
    completeExecuting(slug);
    chat().setAgentIdle(slug);
  }
  if (companionId) chat().removeDispatchPairsFor(companionId);
  if (name) chat().setAgentIdle("corvu");
  invalidate(inst, ["swarm", "inflight"], ["swarm", "completed"], ["rail-tile-summary"], ["rail-corvu-tasks"], ["rail-corvu-artifacts"]);
  const delegating = [...inst.roster].find(([, id]) => id === fromId)?.[0] ?? "corvu";
  setTimeout(() => void backfillRecent(inst, delegating, arrived), BACKFILL_AFTER_TASK_MS);
  if (name && slug) {
    chat().addStatusAck({
      id: `done-${taskId ?? name}`,
      agentSlug: delegating,
      text: `${name} finished`,
      phase: "complete",
      timestamp: Date.now(),
      color: accentHex(slug),
    });
    const result = str(p.result_summary);
    notify({
      id: `complete-${taskId ?? Date.now()}`,
      type: "completion",
      agentName: name,
      summary: `${name} finished${result ? `: ${result.slice(0, 60)}` : ""}`,
      companionSlug: slug,
    });
  }
  const artifacts = Array.isArray(p.artifacts) ? p.artifacts.filter((a) => asRecord(a)) : [];
  if (artifacts.length === 0 || !slug) return;
  const list = chat().messages[slug] ?? [];
  for (let i = list.length - 1; i >= 0; i--) {
    if (list[i]!.role !== "assistant" || list[i]!.channel === "status") continue;
    const next = [...list];
    next[i] = { ...list[i]!, artifacts: artifacts as Record<string, unknown>[] };
    useChatStore.setState((s) => ({ messages: { ...s.messages, [slug]: next } }));
    break;
  }
  const entries = artifacts.map((a) => asRecord(a)!).filter((a) => a.type === "knowledge_entry");
  if (entries.length > 0) useRegionStore.getState().bump();
  const first = entries.find((a) => typeof a.action_target === "string");
  const target = first ? (first.action_target as string) : "";
  const at = target.indexOf("/knowledge/");
  if (!first || at < 0) return;
  requestArtifactWindowOpen({ artifactId: target.slice(at + "/knowledge/".length), ...(name ? { companionName: name } : {}) });
  const more = entries.length - 1;
  notify({
    id: `artifact-${target.slice(at + "/knowledge/".length)}`,
    type: "artifact",
    agentName: name ?? "Corvu",
    summary: `${str(first.title) ?? "A new artifact"} is ready${more > 0 ? ` (+${more} more)` : ""} — saved to your Library.`,
    companionSlug: slug,
  });
}

export function onTaskFailed(inst: Instance, p: Payload): void {
  const slug = slugOf(p.companion_name);
  chat().setAgentIdle(slug);
  chat().setAgentIdle("corvu");
  const companionId = idOf(p.companion_id);
  if (companionId) chat().removeDispatchPairsFor(companionId);
  chat().clearStatusAcks(slug);
  invalidate(inst, ["rail-corvu-tasks"]);
  const name = str(p.companion_name) ?? "Task";
  const taskId = idOf(p.task_id);
  const dispatchId = `dispatch-${taskId ?? name}`;
  const corvu = chat().messages.corvu ?? [];
  const at = corvu.findIndex((m) => m.id === dispatchId);
  if (at >= 0) {
    const next = [...corvu];
    next[at] = { ...corvu[at]!, content: `${name} — failed`, statusPhase: "failed" };
    useChatStore.setState((s) => ({ messages: { ...s.messages, corvu: next } }));
  }
  const artifacts = Array.isArray(p.artifacts) ? { artifacts: p.artifacts.filter((a) => asRecord(a)) as Record<string, unknown>[] } : {};
  statusMessage(slug, `dispatch-failed-${taskId ?? Date.now()}`, `${name} failed: ${str(p.error) ?? "unknown error"}`, "failed", artifacts);
  notify({
    id: `fail-${taskId ?? Date.now()}`,
    type: "failure",
    agentName: name,
    summary: str(p.error) ?? "Unknown error",
    companionSlug: slug,
  });
}

export function onDispatchVoiceInject(p: Payload): void {
  const v = useVoiceStore.getState();
  const helperId = idOf(p.helper_id);
  if (!v.awake || !helperId || v.voiceCompanionId !== helperId || !v.sendData) {
    console.info(
      "[voice-bridge] dispatch summary NOT relayed to voice:",
      !v.awake ? "voice asleep" : !v.sendData ? "no data channel" : "another companion",
    );
    return;
  }
  const text = JSON.stringify({ action: "dispatch_result", from_name: str(p.helper_name) ?? "companion", summary: p.summary });
  v.sendData(text).catch((e: unknown) => console.warn("[voice-bridge] Failed to relay dispatch summary:", e));
}

export function onKeArtifact(inst: Instance, p: Payload): void {
  const name = str(p.helper_name);
  const entryId = idOf(p.entry_id);
  if (!name || !entryId) return;
  const title = str(p.title) ?? "";
  chat().setPendingArtifact(name.toLowerCase(), {
    type: "knowledge_entry",
    action_label: str(p.action_label) ?? `View: ${title}`,
    action_type: "navigate",
    action_target: str(p.action_target) ?? `/knowledge/${entryId}`,
    title,
  });
  useRegionStore.getState().bump();
  invalidate(inst, ["rail-corvu-artifacts"]);
}

export function onBotSpawned(p: Payload): void {
  const parent = idOf(p.parent_companion_id);
  const botId = idOf(p.bot_id);
  const botName = str(p.bot_name);
  const worker = p.worker === true;
  if (parent && botId) {
    if (worker) world().spawnWorkerOrb(parent, botId, botId);
    else world().spawnOrb(parent, botId, botName ?? botId);
    chat().addDispatchPair(parent, botId);
  }
  const parentName = str(p.parent_companion_name);
  if (!worker && botName && parentName)
    statusMessage(parentName.toLowerCase(), `bot-spawned-${botId ?? botName}-${Date.now()}`, `${botName} delegated`, "complete");
}

export function onBotDissolved(inst: Instance, p: Payload): void {
  const parent = idOf(p.parent_companion_id);
  const botId = idOf(p.bot_id);
  const worker = p.worker === true;
  if (parent && botId) {
    if (worker) world().dissolveWorkerOrb(`${parent}-${botId}`);
    else {
      world().dissolveOrb(`${parent}-${botId}`);
      world().triggerDispatchPulse(parent);
    }
  }
  if (botId) chat().removeDispatchPairsFor(botId);
  invalidate(inst, ["swarm", "inflight"], ["swarm", "completed"]);
  const botName = str(p.bot_name);
  if (worker || !botName) return;
  const ok = p.success !== false;
  const parentName = str(p.parent_companion_name);
  if (parentName)
    statusMessage(
      parentName.toLowerCase(),
      `bot-done-${botId ?? botName}`,
      `${botName} ${ok ? "finished" : "failed"}`,
      ok ? "complete" : "failed",
      {
        botAck: true,
      },
    );
  notify({
    id: `bot-done-${botId ?? botName}`,
    type: ok ? "bot_complete" : "failure",
    agentName: parentName ?? "Companion",
    summary: `${botName} — ${ok ? "complete" : "failed"}`,
  });
}

export function onHelperStateChange(inst: Instance, p: Payload): void {
  const name = str(p.helper_name);
  const state = str(p.state);
  if (name && state) applyCompanionState(name.toLowerCase(), state);
  invalidate(inst, ["swarm", "agents"], ["helpers"]);
}

export function onToolApprovalRequest(p: Payload): void {
  const approvalId = idOf(p.approval_id);
  if (!approvalId) return;
  const slug = slugOf(p.helper_name);
  const tool = str(p.display_tool) ?? (str(p.tool_name) ?? "unknown").replace(/_/g, " ");
  const detail = str(p.display_detail) ?? "";
  requestDrawerOpen({ source: "approval", companionSlug: slug });
  const w = world();
  const focused = focusedCompanion(w).label.toLowerCase();
  if (focused !== slug) {
    const input =
      detail ||
      (typeof p.tool_input === "string" ? p.tool_input : p.tool_input === undefined ? "" : JSON.stringify(p.tool_input).slice(0, 80));
    notify({
      id: `approval-${approvalId}`,
      type: "approval",
      agentName: str(p.helper_name) ?? str(p.companion_name) ?? "Companion",
      summary: `Requesting permission to ${tool.toLowerCase()}`,
      approvalId,
      toolName: str(p.tool_name) ?? "",
      toolInput: input,
      companionSlug: slug,
    });
  }
  const phrase = toolPhrase(tool, detail);
  chat().addStatusAck({
    id: `approval-${approvalId}`,
    agentSlug: slug,
    text: phrase.ask,
    phase: "received",
    timestamp: Date.now(),
    color: accentHex(slug),
    approval: { approvalId, askText: phrase.ask, doneText: phrase.done, danger: phrase.danger },
  });
  if (chat().thinkingAgent === slug) chat().setThinkingAgent(null);
}

export function onToolApprovalResolved(p: Payload): void {
  const approvalId = idOf(p.approval_id);
  if (!approvalId) return;
  const result = p.approved === true ? "approved" : "denied";
  useNotificationStore.getState().resolveApproval(approvalId, result);
  chat().resolveApprovalAck(approvalId, result);
}

export function onMachineAccessRequest(p: Payload): void {
  if (isDesktopApp()) handleMachineAccessRequest(p);
}

const automationSlug = (p: Payload) => slugOf(p.companion_slug ?? p.companion_name);

export function onRecurringTaskStarted(inst: Instance, p: Payload): void {
  const r = idOf(p.task_id) ?? String(Date.now());
  const title = str(p.title) ?? "Automation";
  const slug = automationSlug(p);
  const taskId = idOf(p.task_id);
  if (taskId) useRunningAutomations.getState().start(taskId);
  invalidate(inst, ["recurring-tasks"]);
  notify({ id: `auto-start-${r}`, type: "automation", agentName: str(p.companion_name) ?? "Automation", summary: title });
  chat().addStatusAck({
    id: `automation-${r}`,
    agentSlug: slug,
    text: `Executing automation: ${title}`,
    phase: "executing",
    timestamp: Date.now(),
  });
  chat().addMessage(slug, {
    id: `automation-msg-${idOf(p.run_id) ?? r}-${Date.now()}`,
    role: "user",
    content: str(p.prompt) ?? title,
    timestamp: nowIso(),
    agentSlug: slug,
    channel: "web",
    configSource: "automation",
    configSourceLabel: `Automation: ${title}`,
  });
  chat().setAgentActive(slug);
}

function runEnded(inst: Instance, p: Payload, failed: boolean): void {
  const r = idOf(p.task_id) ?? String(Date.now());
  const slug = automationSlug(p);
  const title = str(p.title);
  notify(
    failed
      ? {
          id: `auto-fail-${r}`,
          type: "automation_fail",
          agentName: str(p.companion_name) ?? "Automation",
          summary: str(p.error) ?? title ?? "Scheduled task failed",
        }
      : {
          id: `auto-done-${r}`,
          type: "automation_done",
          agentName: str(p.companion_name) ?? "Automation",
          summary: title ?? "Scheduled task completed",
        },
  );
  chat().removeStatusAck(`automation-${r}`);
  chat().setAgentIdle(slug);
  const taskId = idOf(p.task_id);
  if (taskId) useRunningAutomations.getState().end(taskId);
  invalidate(inst, ["recurring-tasks"]);
  const started = typeof p.run_started_at === "number" ? p.run_started_at : Date.parse(str(p.run_started_at) ?? "");
  void backfillRecent(inst, slug, Number.isFinite(started) ? started : null);
}

export const onRecurringTaskCompleted = (inst: Instance, p: Payload) => runEnded(inst, p, false);
export const onRecurringTaskFailed = (inst: Instance, p: Payload) => runEnded(inst, p, true);
