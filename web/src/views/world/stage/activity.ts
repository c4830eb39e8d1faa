// Turns the companions' activity into the world's effects: a dispatch between orchestrators fires
// a cone, a dispatch to a sub-agent spawns its orb beside the parent (waiting up to 2 s for a
// parent that has not appeared yet), a completion dissolves the orb. Events present when the
// stage opens are history and draw nothing; tasks already running show their orbs without a birth.
import { getParentId, isOrchestrator, parseChildAgentFromDetail, resolveAgentName } from "../../../state/agentNames";
import type { ActivityEvent } from "../../../state/activityEvents";
import { useSwarmStore } from "../../../state/world";
import type { InflightTask } from "../../../queries/world";

export const RETRY_MS = 500;
export const WAIT_MS = 2000;
const SEEN_LIMIT = 500;
const SEEN_KEEP = 300;
const COMPLETION = ["task_complete", "task_done", "task_error", "task_failed"];

interface Waiting {
  parent: string;
  correlationId: string;
  child: string;
  at: number;
}

/** The place of a name: a place with that id, else one labelled so; "corvu" is the lead's place. */
export function placeIdFor(name: string): string | null {
  const places = useSwarmStore.getState().orchestrators;
  if (places.some((p) => p.id === name)) return name;
  const byLabel = places.find((p) => !p.kind && p.label.toLowerCase() === name);
  if (byLabel) return byLabel.id;
  if (name === "corvu") {
    const lead = places.find((p) => p.orchestrator && !p.kind) ?? places.find((p) => !p.kind);
    return lead?.id ?? null;
  }
  return null;
}

const short = (id: string) => id.slice(0, 8);

export interface ActivityListener {
  consume: (events: readonly ActivityEvent[], historyReady: boolean) => void;
  retry: (now?: number) => void;
  takeInflight: (tasks: readonly InflightTask[]) => void;
  waiting: () => number;
}

export function createActivityListener(onInvalidate: (keys: string[][]) => void = () => undefined): ActivityListener {
  const seen: string[] = [];
  const seenSet = new Set<string>();
  const handled = new Set<string>();
  let waits: Waiting[] = [];
  let firstBatch = false;
  const world = () => useSwarmStore.getState();

  const mark = (id: string) => {
    if (seenSet.has(id)) return false;
    seenSet.add(id);
    seen.push(id);
    if (seen.length > SEEN_LIMIT) for (const old of seen.splice(0, seen.length - SEEN_KEEP)) seenSet.delete(old);
    return true;
  };

  const spawn = (parentName: string, correlationId: string, child: string): boolean => {
    const parent = placeIdFor(parentName);
    if (!parent) return false;
    console.info(`[swarm-orb] spawn ${child} under ${parent} (${short(correlationId)})`);
    world().spawnOrb(parent, correlationId, child);
    return true;
  };

  const handle = (e: ActivityEvent) => {
    const cid = e.correlation_id;
    if (!cid) return;
    if (e.event_type === "agent_dispatched") {
      if (handled.has(cid)) return;
      handled.add(cid);
      const sender = resolveAgentName(e.agent_name ?? "unknown");
      const receiver = resolveAgentName(parseChildAgentFromDetail(e.detail) ?? "unknown");
      if (sender.startsWith("_") || receiver.startsWith("_")) return;
      if (sender === "corvu" && isOrchestrator(receiver)) {
        const target = placeIdFor(receiver) ?? receiver;
        console.info(`[swarm-orb] cone corvu → ${target} (${short(cid)})`);
        world().fireOrchestratorCone(target, cid);
      } else if (isOrchestrator(sender) && isOrchestrator(receiver)) {
        const from = placeIdFor(sender) ?? sender;
        const to = placeIdFor(receiver) ?? receiver;
        console.info(`[swarm-orb] cone ${from} → ${to} (${short(cid)})`);
        world().fireCone(from, to, cid);
      } else {
        const parent = getParentId(receiver);
        if (!spawn(parent, cid, receiver)) waits.push({ parent, correlationId: cid, child: receiver, at: Date.now() });
      }
      onInvalidate([["swarm", "inflight"]]);
      return;
    }
    const completed =
      (e.event_type === "task_status_updated" && (e.detail ?? "").includes("status=completed")) || COMPLETION.includes(e.event_type);
    if (!completed) return;
    const orb = world().spawnedOrbs.find((o) => o.taskId === cid && o.state !== "dissolving");
    if (orb) {
      console.info(`[swarm-orb] complete ${short(cid)}`);
      if (orb.isWorker) world().dissolveWorkerOrb(orb.id);
      else world().dissolveOrb(orb.id);
    }
    onInvalidate([
      ["swarm", "inflight"],
      ["swarm", "completed"],
    ]);
  };

  return {
    consume: (events, historyReady) => {
      if (!firstBatch) {
        if (!historyReady && events.length === 0) return;
        firstBatch = true;
        for (const e of events) mark(e.id);
        return;
      }
      for (const e of events) if (mark(e.id)) handle(e);
    },
    retry: (now = Date.now()) => {
      const still: Waiting[] = [];
      for (const w of waits) {
        if (spawn(w.parent, w.correlationId, w.child)) continue;
        if (now - w.at < WAIT_MS) still.push(w);
        else console.warn(`[swarm-orb] Dropping: unknown parent "${w.parent}"`);
      }
      waits = still;
    },
    takeInflight: (tasks) => {
      for (const t of tasks) {
        if (!t.correlation_id || handled.has(t.correlation_id)) continue;
        handled.add(t.correlation_id);
        const agent = resolveAgentName(t.agent_name);
        if (agent.startsWith("_") || isOrchestrator(agent)) continue;
        const parent = placeIdFor(getParentId(agent));
        if (!parent) continue;
        world().spawnOrb(parent, t.correlation_id, agent);
        world().stabilizeOrb(`${parent}-${t.correlation_id}`);
      }
    },
    waiting: () => waits.length,
  };
}
