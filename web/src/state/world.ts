// The world store as far as the shell, the top bar and the relay use it: the companions and
// places of the world, which one is in focus, the camera mode and the panel. The 3-D stage that
// draws them is not part of this build; these fields are what it will read.
import { create } from "zustand";
import { emitToMain, isMainWindow, isRelayMessage } from "../native/relay";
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
