// The instance's tenant event stream: opening, reconnection with back-off, the companion status
// sync on every opening, the table of events the runtime handles, and the shared library refresh.
import { conversations, helpers } from "../../api/catalogue";
import { AUTH_EXPIRED_EVENT, clearStoredJwt, jwtIsStale, tryRefreshToken } from "../../api/client";
import { deleteRefreshToken } from "../../api/secureStorage";
import { ACTIVITY_EVENT_TYPES, activityFromStream, useEventStore } from "../../state/activityEvents";
import { useChatStore } from "../../state/chat";
import { useWorklogStore, WORKLOG_EVENTS, worklogEntryFor } from "../../state/stages";
import { onMessageArtifacts, onMessageDelta, onMessageEnd, onMessageStart, onMirrorInbound, onMirrorOutbound } from "./conversations";
import { asRecord, dispatch, invalidate, type Instance, type Payload } from "./instance";
import { onByoSubBackground, onByoSubPrompt } from "./localRuns";
import * as work from "./workEvents";
import { onStreamOpenedMirrors, workspaceHandlers } from "./workspaceEvents";

export const FIRST_RETRY_MS = 3_000;
export const MAX_RETRY_MS = 30_000;
export const STALE_NETWORK_RETRY_MS = 3_000;
export const LIBRARY_REFRESH_MS = 1_500;

/** The wait before reconnect attempt n (counted from 1): 3 s growing × 1.5 up to 30 s. */
export const reconnectDelay = (count: number): number => Math.min(FIRST_RETRY_MS * 1.5 ** (count - 1), MAX_RETRY_MS);

type Handler = (inst: Instance, p: Payload) => void;

const LIBRARY_EVENTS = new Set([
  "task_dispatched",
  "task_started",
  "task_completed",
  "task_failed",
  "task_cancelled",
  "bot_spawned",
  "bot_dissolved",
  "ke_artifact",
  "knowledge_changed",
  "recurring_task_started",
  "recurring_task_completed",
  "recurring_task_failed",
]);

/** One timer per page: a burst of task events refreshes the library views once. */
let libraryTimer: ReturnType<typeof setTimeout> | null = null;

function refreshLibrarySoon(inst: Instance): void {
  if (libraryTimer !== null) return;
  libraryTimer = setTimeout(() => {
    libraryTimer = null;
    invalidate(inst, ["library-reports"], ["library-artifacts-list"], ["library-overview"]);
  }, LIBRARY_REFRESH_MS);
}

export const EVENT_HANDLERS: Record<string, Handler> = {
  message_start: onMessageStart,
  message_delta: onMessageDelta,
  message_end: onMessageEnd,
  message_artifacts: (_i, p) => onMessageArtifacts(p),
  mirror_inbound: (_i, p) => onMirrorInbound(p),
  mirror_outbound: (_i, p) => onMirrorOutbound(p),
  byo_sub_prompt: (i, p) => void onByoSubPrompt(i, p),
  byo_sub_background: (i, p) => void onByoSubBackground(i, p),
  task_dispatched: work.onTaskDispatched,
  task_started: work.onTaskStarted,
  task_progress: (_i, p) => work.onTaskProgress(p),
  task_status_ack: (_i, p) => work.onTaskStatusAck(p),
  tool_executed: (_i, p) => work.onToolExecuted(p),
  task_completed: work.onTaskCompleted,
  task_failed: work.onTaskFailed,
  task_cancelled: () => {},
  dispatch_voice_inject: (_i, p) => work.onDispatchVoiceInject(p),
  ke_artifact: work.onKeArtifact,
  bot_spawned: (_i, p) => work.onBotSpawned(p),
  bot_dissolved: work.onBotDissolved,
  helper_state_change: work.onHelperStateChange,
  tool_approval_request: (_i, p) => work.onToolApprovalRequest(p),
  tool_approval_resolved: (_i, p) => work.onToolApprovalResolved(p),
  machine_access_request: (_i, p) => work.onMachineAccessRequest(p),
  recurring_task_started: work.onRecurringTaskStarted,
  recurring_task_completed: work.onRecurringTaskCompleted,
  recurring_task_failed: work.onRecurringTaskFailed,
  automations_changed: (i) => invalidate(i, ["recurring-tasks"]),
  ...workspaceHandlers,
};

// The companions' dispatches and task ends also feed the world's activity list, which draws the
// sub-agent orbs and dispatch arms.
const ACTIVITY_EVENTS = new Set(ACTIVITY_EVENT_TYPES);

/** Every event name the stream listens for. */
export const STREAM_EVENT_NAMES = [...new Set([...Object.keys(EVENT_HANDLERS), ...ACTIVITY_EVENT_TYPES])];

/** Parses one event and runs its handler; a bad payload or a failing handler is dropped. */
export function handleStreamEvent(inst: Instance, name: string, data: unknown): void {
  const handler = EVENT_HANDLERS[name];
  if ((!handler && !WORKLOG_EVENTS.has(name) && !ACTIVITY_EVENTS.has(name)) || inst.disposed) return;
  let payload: Payload | null;
  try {
    payload = asRecord(typeof data === "string" ? JSON.parse(data) : data);
  } catch {
    return;
  }
  if (!payload) return;
  if (LIBRARY_EVENTS.has(name)) refreshLibrarySoon(inst);
  const line = worklogEntryFor(name, payload, Date.now());
  if (line) useWorklogStore.getState().push(line);
  if (ACTIVITY_EVENTS.has(name)) {
    const entry = activityFromStream(name, payload);
    if (entry) useEventStore.getState().push(entry);
  }
  try {
    handler?.(inst, payload);
  } catch {
    /* one bad event never disturbs the stream */
  }
}

async function syncStatus(): Promise<void> {
  try {
    work.syncCompanionStatus(await helpers.list());
  } catch {
    /* the next opening tries again */
  }
}

function expire(): void {
  clearStoredJwt();
  void deleteRefreshToken().catch(() => undefined);
  dispatch(AUTH_EXPIRED_EVENT);
}

export function closeTenantStream(inst: Instance): void {
  if (inst.reconnectTimer !== null) clearTimeout(inst.reconnectTimer);
  inst.reconnectTimer = null;
  inst.stream?.close();
  inst.stream = null;
  inst.connected = false;
}

export function openTenantStream(inst: Instance): void {
  if (inst.disposed || (inst.connected && inst.stream)) return;
  inst.stream?.close();
  inst.stream = null;
  const chat = useChatStore.getState();
  if (jwtIsStale()) {
    chat.setWsStatus("connecting");
    void tryRefreshToken().then((outcome) => {
      if (inst.disposed) return;
      if (outcome === "ok") openTenantStream(inst);
      else if (outcome === "network") inst.reconnectTimer = setTimeout(() => openTenantStream(inst), STALE_NETWORK_RETRY_MS);
      else dispatch(AUTH_EXPIRED_EVENT);
    });
    return;
  }
  chat.setWsStatus("connecting");
  const es = inst.deps.openStream(conversations.tenantStreamUrl());
  inst.stream = es;
  // Each connection starts afresh: a reconnected stream may deliver an order again.
  inst.takenPrompts = new Set();
  inst.runningBackground = new Set();
  inst.lastEndContinuing = false;
  for (const name of STREAM_EVENT_NAMES) es.addEventListener(name, (e) => handleStreamEvent(inst, name, e.data));
  es.onopen = () => {
    if (inst.stream !== es || inst.disposed) return;
    useChatStore.getState().setWsStatus("connected");
    inst.connected = true;
    inst.retry = 0;
    void syncStatus();
    onStreamOpenedMirrors();
  };
  es.onerror = () => {
    if (inst.stream !== es || inst.disposed) return;
    useChatStore.getState().setWsStatus("error");
    inst.connected = false;
    es.close();
    inst.stream = null;
    inst.retry += 1;
    if (inst.reconnectTimer !== null) clearTimeout(inst.reconnectTimer);
    inst.reconnectTimer = setTimeout(() => {
      inst.reconnectTimer = null;
      if (inst.disposed) return;
      void tryRefreshToken().then(
        (outcome) => {
          if (inst.disposed) return;
          if (outcome === "invalid") expire();
          else openTenantStream(inst);
        },
        () => !inst.disposed && openTenantStream(inst),
      );
    }, reconnectDelay(inst.retry));
  };
}

export function resetLibraryTimerForTests(): void {
  if (libraryTimer !== null) clearTimeout(libraryTimer);
  libraryTimer = null;
}
