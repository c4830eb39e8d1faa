// Turns that run on the user's own command-line agent: the user's message typed in the page
// (shown as it streams, stored in the cloud segment by segment), the cloud's orders to answer a
// conversation turn locally (relayed back as deltas, commits and done), and background runs.
import { byoSub, conversations } from "../../api/catalogue";
import {
  isDesktopApp,
  killSession,
  listenForAuthError,
  listenForTokens,
  listenForToolBoundary,
  runPrompt,
  type ConnectionConfig,
  type PromptResult,
} from "../../native/commands";
import { isMainWindow } from "../../native/relay";
import { useChatStore, type StatusAck } from "../../state/chat";
import {
  accentHex,
  asRecord,
  byoId,
  capitalised,
  errorText,
  idOf,
  nowIso,
  slugOf,
  str,
  type Instance,
  type LocalRun,
  type Payload,
  readSessionSettings,
  type SessionSettings,
} from "./instance";
import { finishReveal, flushReveal, resetReveal, revealText } from "./reveal";
import { maybeCompact, takeAccountUpdates } from "./sessions";

const chat = () => useChatStore.getState();

export const QUIET_MS = 800;
export const BATCH_MS = 80;
export const TURN_CONTEXT_TIMEOUT_MS = 6_000;
export const FINISH_SAFETY_MS = 1_500;
/** The session that background orders run in unless they are one-shot. */
export const BACKGROUND_SESSION = "background-ops";

const VOLATILE_PARTS = new Set([
  "current_time",
  "dispatch_results",
  "knowledge_results",
  "relevant_history",
  "recent_actions",
  "active_context",
]);

/** The agent's own end-of-bootstrap word, never shown or stored. */
const stripReady = (t: string): string => t.replace(/\s*READY$/, "");

const isModelTool = (name: unknown): boolean => typeof name === "string" && name.startsWith("mcp__");

/** A model tool as a step of the chat's trail: "mcp__corvu-tools__type_text" is "Type text". */
export function localStepText(name: string): string {
  const bare = name
    .replace(/^mcp__.+?__/, "")
    .replace(/_+/g, " ")
    .trim();
  return bare === "" ? name : bare.charAt(0).toUpperCase() + bare.slice(1);
}

export function pageTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** "[Current time: Thursday, December 17, 2026 at 7:09 AM (Europe/Berlin)]", in the page's zone. */
export function currentTimeLine(now = new Date(), zone = pageTimeZone()): string {
  const when = now.toLocaleString("en-US", {
    weekday: "long",
    month: "long",
    day: "numeric",
    year: "numeric",
    hour: "numeric",
    minute: "2-digit",
    timeZone: zone,
  });
  return `[Current time: ${when} (${zone})]`;
}

/** The turn context's named parts split into what stays the same within a session and what changes. */
export function splitTurnContext(reply: unknown): { static: string | null; volatile: string | null } {
  const r = asRecord(reply) ?? {};
  const fixed: string[] = [];
  const moving: string[] = [];
  for (const [k, v] of Object.entries(r)) {
    if (typeof v !== "string" || v.trim() === "") continue;
    (VOLATILE_PARTS.has(k) ? moving : fixed).push(v);
  }
  return { static: fixed.length > 0 ? fixed.join("\n\n") : null, volatile: moving.length > 0 ? moving.join("\n\n") : null };
}

async function turnContextFor(companionId: string, text: string): Promise<{ static: string | null; volatile: string | null }> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const reply = await Promise.race([
      byoSub.turnContext(companionId, text),
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error("turn-context timeout")), TURN_CONTEXT_TIMEOUT_MS);
      }),
    ]);
    return splitTurnContext(reply);
  } catch {
    return { static: null, volatile: currentTimeLine() };
  } finally {
    clearTimeout(timer);
  }
}

const withUpdates = (updates: string | null, volatile: string | null): string | null =>
  updates ? (volatile ? `${updates}\n\n${volatile}` : updates) : volatile;

type Unlisten = () => void;

async function listenAll(
  messageId: string,
  on: { auth: (error: string) => void; token: (t: string) => void; tool: (name: string) => void },
) {
  const offs = await Promise.all([
    listenForAuthError((p) => {
      if (p.message_id === messageId) on.auth(p.error);
    }),
    listenForTokens((p) => {
      if (p.message_id === messageId) on.token(p.token);
    }),
    listenForToolBoundary((p) => {
      if (p.message_id === messageId) on.tool(p.tool_name);
    }),
  ]);
  return () => offs.forEach((off: Unlisten) => off());
}

async function settingsFor(inst: Instance, companionId: string): Promise<SessionSettings> {
  const cached = inst.sessionSettings.get(companionId);
  if (cached) return cached;
  const s = readSessionSettings(await byoSub.sessionInit(companionId));
  inst.sessionSettings.set(companionId, s);
  return s;
}

// ---------------------------------------------------------------- the user's own message

export async function sendLocal(
  inst: Instance,
  text: string,
  slug: string,
  conversationId: string,
  companionId: string,
  extra?: Record<string, string>,
): Promise<void> {
  const M = byoId();
  let S = M;
  const helperName = capitalised(slug);
  const extraData = extra ? { extra_data: extra } : {};
  void byoSub
    .persist({
      conversation_id: conversationId,
      helper_id: companionId,
      helper_name: helperName,
      user_content: text,
      assistant_response: "",
      message_id: M,
      ...extraData,
    })
    .catch(() => undefined);

  // A failed turn is shown and stored as its failure sentence, so the history read after a
  // restart shows the same turn the user saw, not an empty reply.
  const failTurn = (content: string) => {
    const id = `error-${Date.now()}`;
    chat().addMessage(slug, { id, role: "assistant", content, timestamp: nowIso(), agentSlug: slug, channel: "web" });
    void byoSub
      .persist({
        conversation_id: conversationId,
        helper_id: companionId,
        helper_name: helperName,
        user_content: "",
        assistant_response: content,
        message_id: id,
        ...extraData,
      })
      .catch((e) => console.error("[byo-sub] persist failed:", e));
  };

  let settings: SessionSettings;
  try {
    settings = await settingsFor(inst, companionId);
  } catch (e) {
    console.error("[byo-sub] session-init failed:", e);
    failTurn(`[error] Failed to initialize companion session: ${errorText(e)}`);
    return;
  }

  // A stopped run of this companion still holds its session until the agent ends its turn; the
  // next turn waits for it to be ended so that it starts on a fresh one.
  const previous = inst.localRuns.get(slug);
  if (previous?.cancelled) await previous.done;

  const run: LocalRun = { messageId: M, companionId, cancelled: false };
  let ended: () => void = () => {};
  run.done = new Promise<void>((r) => (ended = r));
  inst.localRuns.set(slug, run);
  inst.localBusy.add(slug);
  chat().setAgentActive(slug);
  chat().setThinkingAgent(slug);

  let segment = "";
  let boundary = false;
  let authError = false;
  let firstWaitDone = false;
  let flushedAny = false;
  let quiet: ReturnType<typeof setTimeout> | null = null;
  let releaseFirstWait: () => void = () => {};
  const firstPause = new Promise<void>((r) => (releaseFirstWait = r));
  // A commit's reply names the next segment's id; a flush waits for it so ids stay in order.
  let commitDone: Promise<void> = Promise.resolve();
  const stopped = () => authError || run.cancelled;
  const stopQuiet = () => {
    if (quiet !== null) clearTimeout(quiet);
    quiet = null;
  };

  const flushSegment = async (final: boolean): Promise<void> => {
    await commitDone;
    if (stopped()) return;
    const t = stripReady(segment.trim()).trim();
    if (t === "") return;
    resetReveal(slug);
    chat().setStreamingText(null, slug);
    chat().finalizeMessage(slug, { id: S, role: "assistant", content: t, timestamp: nowIso(), agentSlug: slug, channel: "web" });
    void byoSub
      .persist({
        conversation_id: conversationId,
        helper_id: companionId,
        helper_name: helperName,
        user_content: "",
        assistant_response: t,
        message_id: S,
        ...(final ? {} : { continuing: true }),
        ...extraData,
      })
      .catch((e) => console.error("[byo-sub] persist failed:", e));
    segment = "";
    S = byoId();
    flushedAny = true;
  };

  const onQuiet = () => {
    quiet = null;
    if (boundary || stopped() || segment.trim() === "") return;
    if (!firstWaitDone) releaseFirstWait();
    else void flushSegment(false);
  };

  // Each model tool the agent starts is a step of the chat's live trail while the task runs (a
  // long task on the desktop shows its progress so); a reply that follows takes the steps before
  // it as its own trail.
  let steps = 0;
  let step: StatusAck | null = null;
  const nextStep = (name: string) => {
    const open = step;
    if (open && chat().statusAcks.some((a) => a.id === open.id)) chat().addStatusAck({ ...open, phase: "complete" });
    steps += 1;
    step = {
      id: `${M}-step-${steps}`,
      agentSlug: slug,
      text: localStepText(name),
      phase: "executing",
      timestamp: Date.now(),
      startedAt: Date.now(),
      toolName: name,
    };
    chat().addStatusAck(step);
  };

  let unlisten: () => void = () => {};
  try {
    unlisten = await listenAll(M, {
      auth: (error) => {
        if (stopped()) return;
        authError = true;
        chat().setByoAuthError(slug, M, error);
        resetReveal(slug);
        chat().setStreamingText(null, slug);
        chat().setThinkingAgent(null);
        stopQuiet();
        void conversations.byoSubStream(conversationId, { message_id: M, done: true, full_text: "" }).catch(() => undefined);
        failTurn(`[Claude Code error: ${error || "unknown"}]`);
        releaseFirstWait();
      },
      token: (token) => {
        if (stopped()) return;
        chat().removeStatusAck("config-active");
        segment = stripReady(segment + token);
        if (segment.trim() === "") return;
        revealText(segment, slug);
        boundary = false;
        stopQuiet();
        quiet = setTimeout(onQuiet, QUIET_MS);
      },
      tool: (name) => {
        if (!isModelTool(name) || stopped()) return;
        boundary = true;
        stopQuiet();
        const t = segment.trim();
        segment = "";
        if (t !== "") {
          const id = S;
          flushReveal(slug);
          chat().finalizeMessage(slug, { id, role: "assistant", content: t, timestamp: nowIso(), agentSlug: slug, channel: "web" });
          commitDone = commitDone.then(async () => {
            try {
              const reply = asRecord(await conversations.byoSubStream(conversationId, { message_id: id, commit: true, text: t }));
              S = str(reply?.new_message_id) ?? byoId();
            } catch {
              S = byoId();
            }
          });
        }
        nextStep(name);
        chat().setThinkingAgent(slug);
      },
    });

    const context = await turnContextFor(companionId, text);
    const volatile = withUpdates(takeAccountUpdates(inst, companionId), context.volatile);
    const running = runPrompt(
      settings.system_prompt,
      text,
      M,
      settings.connection,
      companionId,
      context.static,
      settings.api_base_url,
      settings.jwt_token,
      conversationId,
      false,
      volatile,
    );
    // Stop ends the wait too: its run is being killed and shows nothing more.
    const cancelled = new Promise<void>((r) => (run.onCancel = r));
    await Promise.race([
      firstPause,
      running.then(
        () => undefined,
        () => undefined,
      ),
      cancelled,
    ]);
    firstWaitDone = true;
    if (!stopped()) {
      await new Promise<void>((done) => {
        const safety = setTimeout(done, FINISH_SAFETY_MS);
        finishReveal(segment, slug, () => {
          clearTimeout(safety);
          done();
        });
      });
      await flushSegment(false);
    }

    let result: PromptResult;
    try {
      result = await running;
    } catch (e) {
      if (!run.cancelled) {
        console.error("[byo-sub] direct send failed:", e);
        failTurn(`[error] Local inference failed: ${errorText(e)}`);
      }
      return;
    }
    if (run.cancelled) return;
    maybeCompact(inst, result.compaction_pending, companionId, conversationId, settings.api_base_url, settings.jwt_token);
    if (authError) return;
    if (result.success) {
      await flushSegment(true);
      if (!flushedAny) chat().setStreamingText(null, slug);
    } else {
      failTurn(`[Claude Code error: ${result.error || "unknown"}]`);
    }
  } catch (e) {
    if (!run.cancelled) {
      console.error("[byo-sub] direct send failed:", e);
      failTurn(`[error] Local inference failed: ${errorText(e)}`);
    }
  } finally {
    unlisten();
    stopQuiet();
    // The bridge ends only a session that no turn holds: a stopped run's session goes now.
    if (run.cancelled) await killSession(companionId).catch(() => false);
    ended();
    // Steps no reply took (the task ended without a word after them) stay with the last reply.
    if (steps > 0) chat().freezeLingeringAcks(slug);
    // A newer send of the same companion (after Stop) owns the companion's marks now.
    if (inst.localRuns.get(slug) === run) {
      inst.localRuns.delete(slug);
      inst.localBusy.delete(slug);
      if (chat().thinkingAgent === slug) chat().setThinkingAgent(null);
      chat().setAgentIdle(slug);
      if (slug === "corvu") chat().removeStatusAck("config-active");
    }
  }
}

/**
 * Stop for a local reply: the run is marked cancelled (its tokens are dropped, nothing more is
 * shown, persisted or committed) and its session is ended with `kill_session` as soon as its turn
 * gives it back, so the next turn starts a fresh one.
 */
export function stopLocalRun(inst: Instance, slug: string): void {
  const run = inst.localRuns.get(slug);
  if (!run || run.cancelled) return;
  run.cancelled = true;
  run.onCancel?.();
  resetReveal(slug);
  chat().setStreamingText(null, slug);
}

// ---------------------------------------------------------------- the cloud's orders

export async function onByoSubPrompt(inst: Instance, p: Payload): Promise<void> {
  if (!isMainWindow()) return;
  const messageId = idOf(p.message_id);
  if (!messageId || inst.takenPrompts.has(messageId)) return;
  inst.takenPrompts.add(messageId);
  const slug = slugOf(p.helper_name);
  const voice = p.channel === "voice";
  if (!isDesktopApp()) return;
  const ephemeral = p.ephemeral === true;
  const helperId = idOf(p.helper_id);
  const conversationId = idOf(p.conversation_id) ?? "";
  const dispatchTaskId = idOf(p.dispatch_task_id);
  const stream = (body: Record<string, unknown>) => conversations.byoSubStream(conversationId, body);

  let pending = "";
  let batch: ReturnType<typeof setTimeout> | null = null;
  let segment = "";
  let authError = false;
  const stopBatch = () => {
    if (batch !== null) clearTimeout(batch);
    batch = null;
  };
  const deltaFlush = () => {
    if (pending === "") return;
    const delta = pending;
    pending = "";
    void stream({ message_id: messageId, delta }).catch(() => undefined);
  };
  const done = (fullText: string, withTask: boolean) =>
    stream({
      message_id: messageId,
      done: true,
      full_text: fullText,
      ...(withTask && dispatchTaskId ? { dispatch_task_id: dispatchTaskId } : {}),
    });

  let unlisten: () => void = () => {};
  try {
    unlisten = await listenAll(messageId, {
      auth: (error) => {
        if (authError) return;
        authError = true;
        chat().setByoAuthError(slug, messageId, error);
        if (chat().thinkingAgent === slug) chat().setThinkingAgent(null);
        chat().setAgentIdle(slug);
        stopBatch();
        deltaFlush();
        void done("", false).catch(() => undefined);
      },
      token: (token) => {
        if (authError) return;
        segment += token;
        pending += token;
        if (batch === null)
          batch = setTimeout(() => {
            batch = null;
            deltaFlush();
          }, BATCH_MS);
      },
      tool: (name) => {
        if (authError || !isModelTool(name) || ephemeral || voice) return;
        stopBatch();
        deltaFlush();
        const t = segment.trim();
        if (t === "") return;
        segment = "";
        void stream({ message_id: messageId, commit: true, text: t }).catch(() => undefined);
      },
    });

    let fixed: string | null;
    let volatile: string | null;
    if ("turn_context_static" in p) {
      fixed = str(p.turn_context_static);
      volatile = str(p.turn_context_volatile);
    } else {
      fixed = str(p.turn_context);
      volatile = null;
    }
    if (!ephemeral && helperId) volatile = withUpdates(takeAccountUpdates(inst, helperId), volatile);

    let result: PromptResult;
    try {
      result = await runPrompt(
        typeof p.system_prompt === "string" ? p.system_prompt : "",
        typeof p.user_content === "string" ? p.user_content : "",
        messageId,
        (asRecord(p.connection) as ConnectionConfig | null) ?? null,
        helperId,
        fixed,
        str(p.api_base_url),
        str(p.jwt_token),
        conversationId || null,
        ephemeral,
        volatile,
      );
    } catch (e) {
      console.error("[byo-sub] run_prompt failed:", e);
      stopBatch();
      deltaFlush();
      void done(`[Error running Claude Code locally: ${errorText(e)}]`, true).catch(() => undefined);
      return;
    }
    stopBatch();
    deltaFlush();
    if (!ephemeral) maybeCompact(inst, result.compaction_pending, helperId, conversationId || null, str(p.api_base_url), str(p.jwt_token));
    if (!authError) {
      const full = result.success ? segment.trim() || result.result_text : `[Claude Code error: ${result.error || "unknown"}]`;
      await done(full, true).catch((e) => console.error("[byo-sub] persist failed:", e));
    }
    const parent = str(p.parent_helper_name);
    const helperName = str(p.helper_name);
    if (ephemeral && parent && helperName) {
      const parentSlug = parent.toLowerCase();
      chat().removeStatusAck(`bot-${helperName}`);
      chat().addStatusAck({
        id: `bot-done-${helperName}`,
        agentSlug: parentSlug,
        text: `${helperName} finished`,
        phase: "complete",
        timestamp: Date.now(),
        color: accentHex(helperName.toLowerCase()),
      });
    }
  } catch (e) {
    console.error("[byo-sub] Handler error:", e);
  } finally {
    stopBatch();
    unlisten();
  }
}

export async function onByoSubBackground(inst: Instance, p: Payload): Promise<void> {
  // Every window holds a stream, and a pop-out's run would do the same work twice.
  if (!isMainWindow()) return;
  const taskId = idOf(p.task_id);
  if (!taskId || inst.runningBackground.has(taskId)) return;
  inst.runningBackground.add(taskId);
  if (!isDesktopApp()) return;
  const ephemeral = p.ephemeral === true;
  const session = ephemeral ? (idOf(p.helper_id) ?? taskId) : BACKGROUND_SESSION;
  const post = (body: Record<string, unknown>) => conversations.byoSubBackgroundResult({ task_id: taskId, ...body });
  try {
    try {
      const result = await runPrompt(
        typeof p.system_prompt === "string" ? p.system_prompt : "",
        typeof p.user_content === "string" ? p.user_content : "",
        taskId,
        (asRecord(p.connection) as ConnectionConfig | null) ?? null,
        session,
        null,
        str(p.api_base_url),
        str(p.jwt_token),
        null,
        ephemeral,
      );
      await post({ result_text: result.result_text ?? "" });
    } catch (e) {
      await post({ error: errorText(e) }).catch(() => undefined);
    }
  } catch (e) {
    console.error("[byo-sub-bg] Handler error:", e);
  } finally {
    inst.runningBackground.delete(taskId);
  }
}
