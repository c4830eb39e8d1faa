// The world store as far as the shell, the top bar and the relay use it: the companions and
// places of the world, which one is in focus, the camera mode and the panel. The 3-D stage that
// draws them is not part of this build; these fields are what it will read.
import { create } from "zustand";
import { emitToMain, isMainWindow, isRelayMessage } from "../native/relay";
import { registerAgents } from "./agentNameMap";
import { registerHelperTheme } from "./orbTheme";

export const BRAIN_OCCUPANT_ID = "brain";
export const MARKETPLACE_OCCUPANT_ID = "marketplace";
export const SWARM_RELAY = "xwin:swarm";

export interface WorldEntry {
  id: string;
  label: string;
  orchestrator: boolean;
  kind?: "brain" | "marketplace";
}

export interface HelperRecord {
  id: string;
  name: string;
  color?: string | null;
  agent_type?: string;
  is_orchestrator?: boolean;
  is_pinned?: boolean;
}

const PLACES: WorldEntry[] = [
  { id: BRAIN_OCCUPANT_ID, label: "Brain", orchestrator: false, kind: "brain" },
  { id: MARKETPLACE_OCCUPANT_ID, label: "Marketplace", orchestrator: false, kind: "marketplace" },
];
const PLACEHOLDER: WorldEntry[] = [{ id: "corvu", label: "Corvu", orchestrator: true }, ...PLACES];

export type CameraMode = "orbs" | string;

export interface SpawnedOrb {
  id: string;
  state: "emerging" | "active" | "dissolving";
  isWorker: boolean;
}

/** Worker orbs shown at once; later ones wait for a place. */
export const WORKER_ORB_CAP = 6;
const DISSOLVE_MS = 800;

export interface Effect {
  action: "fireCone" | "fireOrchestratorCone" | "triggerDispatchPulse";
  args: string[];
  at: number;
}

interface WorldState {
  orchestrators: WorldEntry[];
  focusIndex: number;
  cameraMode: CameraMode;
  cardViewOpen: boolean;
  worldViewHidden: boolean;
  switcherHidden: boolean;
  pendingKnowledgeOpen: string | null;
  knowledgeVersion: number;
  panelOpen: boolean;
  panelSection: string | null;
  panelSize: "quick" | "full";
  panelTab: string | null;
  /** The latest short effects on the orbs, newest last, for the stage to play. */
  effects: Effect[];
  spawnedOrbs: SpawnedOrb[];
  /** Worker orbs beyond the cap, oldest first. */
  queuedWorkerOrbs: string[];
  spawnOrb: (parentId: string, taskId: string, agentName: string) => void;
  spawnWorkerOrb: (parentId: string, taskId: string, agentId: string) => void;
  dissolveOrb: (orbId: string) => void;
  dissolveWorkerOrb: (orbId: string) => void;
  /** Set while a full view (the team chart) covers the terrain, so hovering it does nothing. */
  terrainHoverDisabled: boolean;
  setTerrainHoverDisabled: (v: boolean) => void;
  setFocusIndex: (index: number) => void;
  setOrchestratorsFromHelpers: (helpers: readonly HelperRecord[]) => void;
  setCameraMode: (mode: CameraMode) => void;
  setWorldViewHidden: (hidden: boolean) => void;
  setSwitcherHidden: (hidden: boolean) => void;
  openKnowledgeEntry: (id: string) => void;
  clearPendingKnowledgeOpen: () => void;
  closePanel: () => void;
  /** Opens a petal's panel; the settings window it leads to is not part of this build. */
  openPanel: (petal: string, size?: "quick" | "full") => void;
  closePetals: () => void;
  invalidateKnowledgeGraph: () => void;
  fireCone: (sourceId: string, targetId: string, correlationId: string) => void;
  fireOrchestratorCone: (targetId: string, correlationId: string) => void;
  triggerDispatchPulse: (companionId: string) => void;
}

const EFFECT_LIMIT = 50;

export const useSwarmStore = create<WorldState>((set, get) => {
  const effect = (action: Effect["action"], args: string[]) => {
    if (!isMainWindow()) {
      emitToMain(SWARM_RELAY, { action, args });
      return;
    }
    set((s) => ({ effects: [...s.effects, { action, args, at: Date.now() }].slice(-EFFECT_LIMIT) }));
  };
  // The orb fades, then leaves; a queued worker takes a freed worker's place.
  const dissolve = (orbId: string) => {
    const s = get();
    if (s.queuedWorkerOrbs.includes(orbId)) {
      set({ queuedWorkerOrbs: s.queuedWorkerOrbs.filter((x) => x !== orbId) });
      return;
    }
    const orb = s.spawnedOrbs.find((o) => o.id === orbId);
    if (!orb || orb.state === "dissolving") return;
    set({ spawnedOrbs: s.spawnedOrbs.map((o) => (o.id === orbId ? { ...o, state: "dissolving" } : o)) });
    setTimeout(() => {
      set((now) => {
        const rest = now.spawnedOrbs.filter((o) => o.id !== orbId);
        const [next, ...queued] = orb.isWorker ? now.queuedWorkerOrbs : [];
        return next
          ? { spawnedOrbs: [...rest, { id: next, state: "emerging", isWorker: true }], queuedWorkerOrbs: queued }
          : { spawnedOrbs: rest };
      });
    }, DISSOLVE_MS);
  };
  return {
    orchestrators: PLACEHOLDER,
    focusIndex: 0,
    cameraMode: "orbs",
    cardViewOpen: false,
    worldViewHidden: false,
    switcherHidden: false,
    pendingKnowledgeOpen: null,
    knowledgeVersion: 0,
    panelOpen: false,
    panelSection: null,
    panelSize: "quick",
    panelTab: null,
    effects: [],
    spawnedOrbs: [],
    queuedWorkerOrbs: [],
    spawnOrb: (parentId, taskId) => {
      const id = `${parentId}-${taskId}`;
      set((s) =>
        s.spawnedOrbs.some((o) => o.id === id) ? s : { spawnedOrbs: [...s.spawnedOrbs, { id, state: "emerging", isWorker: false }] },
      );
    },
    spawnWorkerOrb: (parentId, taskId) => {
      const id = `${parentId}-${taskId}`;
      set((s) => {
        if (s.spawnedOrbs.some((o) => o.id === id) || s.queuedWorkerOrbs.includes(id)) return s;
        const shown = s.spawnedOrbs.filter((o) => o.isWorker && o.state !== "dissolving").length;
        if (shown >= WORKER_ORB_CAP) return { queuedWorkerOrbs: [...s.queuedWorkerOrbs, id] };
        return { spawnedOrbs: [...s.spawnedOrbs, { id, state: "emerging", isWorker: true }] };
      });
    },
    dissolveOrb: (orbId) => dissolve(orbId),
    dissolveWorkerOrb: (orbId) => dissolve(orbId),
    terrainHoverDisabled: false,
    setTerrainHoverDisabled: (v) => set((s) => (s.terrainHoverDisabled === v ? s : { terrainHoverDisabled: v })),
    setFocusIndex: (index) => {
      const s = get();
      const target = s.orchestrators[index];
      if (!target) return;
      if (s.switcherHidden && target.kind) return;
      set({ focusIndex: index, panelOpen: false, panelSection: null, panelSize: "quick", panelTab: null });
    },
    setOrchestratorsFromHelpers: (helpers) => {
      const live = helpers.filter((h) => !h.is_pinned);
      const main = live.find((h) => h.is_orchestrator);
      const rest = live.filter((h) => h !== main).sort((a, b) => a.name.localeCompare(b.name));
      registerAgents(helpers);
      for (const h of live) registerHelperTheme(h.id, h.name, h.color ?? "#FF6D00", { orchestrator: h.is_orchestrator === true });
      const entry = (h: HelperRecord, orchestrator: boolean): WorldEntry => ({ id: h.id, label: h.name, orchestrator });
      const next = [...(main ? [entry(main, true)] : [PLACEHOLDER[0]!]), ...PLACES, ...rest.map((h) => entry(h, false))];
      const focusedId = get().orchestrators[get().focusIndex]?.id;
      const kept = next.findIndex((e) => e.id === focusedId);
      set({ orchestrators: next, focusIndex: kept >= 0 ? kept : 0 });
    },
    setCameraMode: (mode) => set({ cameraMode: mode }),
    setWorldViewHidden: (hidden) => set((s) => (s.worldViewHidden === hidden ? s : { worldViewHidden: hidden })),
    setSwitcherHidden: (hidden) => set((s) => (s.switcherHidden === hidden ? s : { switcherHidden: hidden })),
    openKnowledgeEntry: (id) => set({ pendingKnowledgeOpen: id }),
    clearPendingKnowledgeOpen: () => set({ pendingKnowledgeOpen: null }),
    openPanel: (petal, size = "quick") => set({ panelOpen: true, panelSection: petal, panelSize: size, panelTab: null }),
    closePetals: () => {},
    closePanel: () => set({ panelOpen: false, panelSection: null, panelSize: "quick", panelTab: null }),
    invalidateKnowledgeGraph: () => {
      if (!isMainWindow()) {
        emitToMain(SWARM_RELAY, { action: "invalidateKnowledgeGraph", args: [] });
        return;
      }
      set((s) => ({ knowledgeVersion: s.knowledgeVersion + 1 }));
    },
    fireCone: (sourceId, targetId, correlationId) => effect("fireCone", [sourceId, targetId, correlationId]),
    fireOrchestratorCone: (targetId, correlationId) => effect("fireOrchestratorCone", [targetId, correlationId]),
    triggerDispatchPulse: (companionId) => effect("triggerDispatchPulse", [companionId]),
  };
});

/** Applies one relayed "xwin:swarm" payload in the main window; unknown actions are ignored. */
export function applySwarmRelay(payload: unknown): void {
  if (!isRelayMessage(payload)) return;
  const s = useSwarmStore.getState();
  const a = payload.args.map((x) => (typeof x === "string" ? x : null));
  const all = (n: number) => a.length >= n && a.slice(0, n).every((x) => x !== null);
  switch (payload.action) {
    case "fireCone":
      if (all(3)) s.fireCone(a[0]!, a[1]!, a[2]!);
      break;
    case "fireOrchestratorCone":
      if (all(2)) s.fireOrchestratorCone(a[0]!, a[1]!);
      break;
    case "triggerDispatchPulse":
      if (all(1)) s.triggerDispatchPulse(a[0]!);
      break;
    case "invalidateKnowledgeGraph":
      s.invalidateKnowledgeGraph();
      break;
    default:
      break;
  }
}
