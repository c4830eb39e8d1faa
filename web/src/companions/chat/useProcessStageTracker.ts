// Keeps the stage store in step with the main companion's turn and the worker orbs of the world.
import { useEffect, useRef } from "react";
import { isApprovalStep, useChatStore } from "../../state/chat";
import { STAGE, TRACKER_START, trackStage, useProcessStageStore, type TrackerMemory } from "../../state/stages";
import { useSwarmStore } from "../../state/world";

const MAIN = "corvu";
const RUNNING = new Set(["executing", "reviewing"]);

export function useProcessStageTracker(): void {
  const thinking = useChatStore((s) => s.thinkingAgent === MAIN);
  const streaming = useChatStore((s) => MAIN in s.streamingTexts);
  const toolActive = useChatStore((s) => s.statusAcks.some((a) => a.agentSlug === MAIN && RUNNING.has(a.phase) && !isApprovalStep(a)));
  const pendingApproval = useChatStore((s) => s.statusAcks.some((a) => a.agentSlug === MAIN && isApprovalStep(a)));
  const workersOut = useSwarmStore((s) => (s.spawnedOrbs ?? []).filter((o) => o.isWorker && o.state !== "dissolving").length);
  const workersDissolving = useSwarmStore((s) => (s.spawnedOrbs ?? []).filter((o) => o.isWorker && o.state === "dissolving").length);
  const memory = useRef<TrackerMemory>(TRACKER_START);

  useEffect(() => {
    const r = trackStage(memory.current, { thinking, streaming, toolActive, pendingApproval, workersOut, workersDissolving });
    memory.current = r.memory;
    const store = useProcessStageStore.getState();
    if (r.stage === null) {
      // The final stage stays until the HUD clears it.
      if (store.stage !== STAGE.decide) store.clear();
    } else store.advanceTo(r.taskId, r.stage);
  }, [thinking, streaming, toolActive, pendingApproval, workersOut, workersDissolving]);
}
