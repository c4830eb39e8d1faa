// The world's shared state: the places (companions, the Brain, the Marketplace) and which one is
// in focus, the short-lived effects the stage draws (spawned orbs, dispatch cones, pulses and the
// flash), the flags the shell sets, the knowledge-entry request and graph version, the quick
// panel and the open work-order card. Pop-outs forward the effects the stage must show to the
// main window, which replays them on its own store.
import { create } from "zustand";
import { emitToMain, isMainWindow, isRelayMessage } from "../native/relay";
import { registerAgents as registerConversationNames, resolveAgentId } from "./agentNameMap";
import { registerAgents, type AgentRecord } from "./agentNames";
import { registerHelperTheme } from "./orbTheme";
import { navigation } from "./navigation";

export const BRAIN_OCCUPANT_ID = "brain";
export const MARKETPLACE_OCCUPANT_ID = "marketplace";
export const SWARM_RELAY = "xwin:swarm";
export const WORKER_VISIBLE_CAP = 6;

export type Vec3 = [number, number, number];

export interface WorldEntry {
  id: string;
  label: string;
  orchestrator: boolean;
  kind?: "brain" | "marketplace";
  position?: Vec3;
  layer?: number;
  indexInLayer?: number;
}

export interface HelperRecord {
  id: string;
  name: string;
  color?: string | null;
  agent_type?: string;
  is_orchestrator?: boolean;
  is_pinned?: boolean;
  parent_companion_id?: string | null;
}

export interface SpawnedOrb {
  id: string;
  agentId: string;
  parentId: string;
  taskId: string;
  position: Vec3;
  state: "emerging" | "active" | "dissolving";
  birthDelay: number;
  birthProgress: number;
  dissolve: number;
  coneFade: number;
  isWorker?: boolean;
}

export interface DispatchCone {
  id: string;
  sourceId?: string;
  targetId: string;
  correlationId: string;
  progress: number;
  fade: number;
}

export interface QueuedWorker {
  taskId: string;
  agentId: string;
}

export type CameraMode = "orbs" | string;

export interface WorldState {
  cameraMode: CameraMode;
  worldViewHidden: boolean;
  switcherHidden: boolean;
  pendingKnowledgeOpen: string | null;
  knowledgeVersion: number;
  focusIndex: number;
  // The user brought a place forward; until then the pinned main companion is the one in focus.
  focusChosen: boolean;
  orchestrators: WorldEntry[];
  spawnedOrbs: SpawnedOrb[];
  hiddenWorkerCount: Record<string, number>;
  pendingWorkerQueue: Record<string, QueuedWorker[]>;
  orchestratorCones: DispatchCone[];
  dispatchPulses: Record<string, number>;
  corvuDispatchFlash: number;
  cardViewOpen: boolean;
  panelOpen: boolean;
  panelSection: string | null;
  panelSize: "quick" | "full";
  panelTab: string | null;
  workOrderWorkerId: string | null;
  setCameraMode: (mode: CameraMode) => void;
  setWorldViewHidden: (hidden: boolean) => void;
  setSwitcherHidden: (hidden: boolean) => void;
  openKnowledgeEntry: (id: string) => void;
  clearPendingKnowledgeOpen: () => void;
  invalidateKnowledgeGraph: () => void;
  setOrchestratorsFromHelpers: (helpers: readonly HelperRecord[]) => void;
  setFocusIndex: (index: number) => void;
  openCardView: () => void;
  closeCardView: () => void;
  openPanel: (section: string, size?: "quick" | "full") => void;
  closePanel: () => void;
  /** Kept for callers that close the petal menu before reopening a panel; there is no petal menu. */
  closePetals: () => void;
  /** Set while a full view (the team chart) covers the terrain, so hovering it does nothing. */
  terrainHoverDisabled: boolean;
  setTerrainHoverDisabled: (v: boolean) => void;
  openWorkOrder: (taskId: string) => void;
  closeWorkOrder: () => void;
  spawnOrb: (parentId: string, taskId: string, agentId?: string, isWorker?: boolean) => void;
  spawnWorkerOrb: (parentId: string, taskId: string, agentId?: string) => void;
  stabilizeOrb: (id: string) => void;
  dissolveOrb: (id: string) => void;
  dissolveWorkerOrb: (id: string) => void;
  fireOrchestratorCone: (targetId: string, correlationId: string) => void;
  fireCone: (sourceId: string, targetId: string, correlationId: string) => void;
  triggerDispatchPulse: (placeId: string) => void;
  markWorkerReturnArrived: (parentId: string) => void;
}

const RING_SIZE = 5;
const RING_RADIUS = 7;
const RING_DROP = 4;

/** Places on rings of at most five, ring k at height −4k, radius 7. */
export function ringLayout<T extends WorldEntry>(
  entries: readonly T[],
): Array<T & Required<Pick<WorldEntry, "position" | "layer" | "indexInLayer">>> {
  return entries.map((e, i) => {
    const layer = Math.floor(i / RING_SIZE);
    const onRing = Math.min(RING_SIZE, entries.length - layer * RING_SIZE);
    const h = i % RING_SIZE;
    const angle = (2 * Math.PI * h) / onRing + Math.PI / onRing;
    const position: Vec3 = [RING_RADIUS * Math.cos(angle), -RING_DROP * layer, RING_RADIUS * Math.sin(angle)];
    return { ...e, position, layer, indexInLayer: h };
  });
}

const BRAIN: WorldEntry = { id: BRAIN_OCCUPANT_ID, label: "Brain", orchestrator: false, kind: "brain" };
const MARKETPLACE: WorldEntry = { id: MARKETPLACE_OCCUPANT_ID, label: "Marketplace", orchestrator: false, kind: "marketplace" };
const INITIAL: WorldEntry[] = ringLayout([{ id: "corvu", label: "Corvu", orchestrator: true }, BRAIN, MARKETPLACE]);

/** The 32-bit string hash of the spawn search and the orbs' time offsets. */
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/** The linear congruential draws of the spawn search: values in 0..1. */
export function seededDraws(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const SPAWN_RADII = [2.5, 3.2, 4, 5];
const SPAWN_TRIES = 12;
const SPAWN_CLEARANCE = 1.2;

/** Where a sub-agent of a parent at `p` appears: clear of every place and spawned orb. */
export function spawnPosition(p: Vec3, taskId: string, occupied: readonly Vec3[]): Vec3 {
  const draw = seededDraws(stringHash(taskId));
  const a0 = Math.atan2(p[2], p[0]);
  for (const r of SPAWN_RADII) {
    for (let i = 0; i < SPAWN_TRIES; i++) {
      const yaw = a0 + draw() * 2 * Math.PI;
      const pitch = ((draw() - 0.5) * Math.PI) / 3;
      const c: Vec3 = [
        p[0] + Math.cos(yaw) * Math.cos(pitch) * r,
        p[1] + Math.sin(pitch) * r * 0.5,
        p[2] + Math.sin(yaw) * Math.cos(pitch) * r,
      ];
      if (occupied.every((o) => Math.hypot(o[0] - c[0], o[1] - c[1], o[2] - c[2]) >= SPAWN_CLEARANCE)) return c;
    }
  }
  const angle = draw() * 2 * Math.PI;
  return [p[0] + 6 * Math.cos(angle), p[1] + (draw() - 0.5) * 2, p[2] + 6 * Math.sin(angle)];
}

function isOrchestratorRecord(h: HelperRecord): boolean {
  return h.is_orchestrator === true || h.agent_type === "orchestrator";
}

const PANEL_RESET = { panelOpen: false, panelSection: null, panelSize: "quick" as const, panelTab: null };

export const useSwarmStore = create<WorldState>((set, get) => {
  const forwarded = (action: string, args: unknown[]): boolean => {
    if (isMainWindow()) return false;
    emitToMain(SWARM_RELAY, { action, args });
    return true;
  };
  const pulse = (id: string) => set((s) => ({ dispatchPulses: { ...s.dispatchPulses, [id]: 1 } }));
  return {
    cameraMode: "orbs",
    worldViewHidden: false,
    switcherHidden: false,
    pendingKnowledgeOpen: null,
    knowledgeVersion: 0,
    focusIndex: 0,
    focusChosen: false,
    orchestrators: INITIAL,
    spawnedOrbs: [],
    hiddenWorkerCount: {},
    pendingWorkerQueue: {},
    orchestratorCones: [],
    dispatchPulses: {},
    corvuDispatchFlash: 0,
    cardViewOpen: false,
    ...PANEL_RESET,
    workOrderWorkerId: null,
    setCameraMode: (mode) => set({ cameraMode: mode }),
    setWorldViewHidden: (hidden) => set((s) => (s.worldViewHidden === hidden ? s : { worldViewHidden: hidden })),
    setSwitcherHidden: (hidden) => set((s) => (s.switcherHidden === hidden ? s : { switcherHidden: hidden })),
    openKnowledgeEntry: (id) => set({ pendingKnowledgeOpen: id }),
    clearPendingKnowledgeOpen: () => set({ pendingKnowledgeOpen: null }),
    invalidateKnowledgeGraph: () => {
      if (forwarded("invalidateKnowledgeGraph", [])) return;
      set((s) => ({ knowledgeVersion: s.knowledgeVersion + 1 }));
    },
    setOrchestratorsFromHelpers: (helpers) => {
      // Records without an id cannot be a place; a missing name reads as an empty label.
      const live = helpers.filter((h) => h && typeof h.id === "string" && h.id !== "" && !h.is_pinned);
      for (const h of live) {
        try {
          registerHelperTheme(h.id, typeof h.name === "string" ? h.name : "", h.color ?? null, { orchestrator: isOrchestratorRecord(h) });
        } catch {
          /* a colour that cannot be read leaves the default look */
        }
      }
      registerAgents(live as readonly AgentRecord[]);
      // The conversations' own map (names to slugs and cloud ids) knows the pinned main companion
      // too: it has no place, but its chat, voice and fresh start go by its id.
      registerConversationNames(helpers.filter((h) => h && typeof h.id === "string" && h.id !== ""));
      const label = (h: HelperRecord) => (typeof h.name === "string" ? h.name : "");
      const sorted = [...live].sort((a, b) => {
        const oa = isOrchestratorRecord(a) ? 0 : 1;
        const ob = isOrchestratorRecord(b) ? 0 : 1;
        return oa !== ob ? oa - ob : label(a).localeCompare(label(b));
      });
      const entries = sorted
        .map((h): WorldEntry => ({ id: h.id, label: label(h), orchestrator: isOrchestratorRecord(h) }))
        .filter((e) => e.id !== BRAIN_OCCUPANT_ID && e.id !== MARKETPLACE_OCCUPANT_ID);
      const next = entries.length === 0 ? [] : ringLayout([entries[0]!, BRAIN, MARKETPLACE, ...entries.slice(1)]);
      const s = get();
      const focusedId = s.orchestrators[s.focusIndex]?.id;
      const kept = next.findIndex((e) => e.id === focusedId);
      set({ orchestrators: next, focusIndex: kept >= 0 ? kept : 0 });
    },
    setFocusIndex: (index) => {
      const s = get();
      const target = s.orchestrators[index];
      if (!target) return;
      if (s.switcherHidden && target.kind) return;
      set({ focusIndex: index, focusChosen: true, ...PANEL_RESET });
    },
    openCardView: () => set({ cardViewOpen: true }),
    closeCardView: () => set({ cardViewOpen: false }),
    openPanel: (section, size = "quick") => {
      set({ panelOpen: true, panelSection: section, panelSize: size, panelTab: null });
      navigation.openSettingsForPetal(section);
    },
    closePetals: () => {},
    terrainHoverDisabled: false,
    setTerrainHoverDisabled: (v) => set((s) => (s.terrainHoverDisabled === v ? s : { terrainHoverDisabled: v })),
    closePanel: () => {
      set({ ...PANEL_RESET });
      window.dispatchEvent(new CustomEvent("corvu-settings-close"));
    },
    openWorkOrder: (taskId) => set({ workOrderWorkerId: taskId }),
    closeWorkOrder: () => set({ workOrderWorkerId: null }),
    spawnOrb: (parentId, taskId, agentId, isWorker) => {
      const s = get();
      const parent = s.orchestrators.find((o) => o.id === parentId);
      if (!parent) return;
      const occupied = [...s.orchestrators.map((o) => o.position ?? ([0, 0, 0] as Vec3)), ...s.spawnedOrbs.map((o) => o.position)];
      const orb: SpawnedOrb = {
        id: `${parentId}-${taskId}`,
        agentId: agentId || `sub-${taskId.slice(0, 6)}`,
        parentId,
        taskId,
        position: spawnPosition(parent.position ?? [0, 0, 0], taskId, occupied),
        state: "emerging",
        birthDelay: 0,
        birthProgress: 0,
        dissolve: 0,
        coneFade: 0.85,
        ...(isWorker ? { isWorker: true } : {}),
      };
      set({
        spawnedOrbs: [...s.spawnedOrbs, orb],
        dispatchPulses: { ...s.dispatchPulses, [parentId]: 1 },
        ...(isWorker ? { corvuDispatchFlash: 1 } : {}),
      });
    },
    spawnWorkerOrb: (parentId, taskId, agentId) => {
      const s = get();
      const shown = s.spawnedOrbs.filter((o) => o.parentId === parentId && o.isWorker).length;
      if (shown >= WORKER_VISIBLE_CAP) {
        const queue = [...(s.pendingWorkerQueue[parentId] ?? []), { taskId, agentId: agentId || taskId }];
        set({
          pendingWorkerQueue: { ...s.pendingWorkerQueue, [parentId]: queue },
          hiddenWorkerCount: { ...s.hiddenWorkerCount, [parentId]: (s.hiddenWorkerCount[parentId] ?? 0) + 1 },
        });
        return;
      }
      s.spawnOrb(parentId, taskId, agentId, true);
    },
    stabilizeOrb: (id) =>
      set((s) => ({ spawnedOrbs: s.spawnedOrbs.map((o) => (o.id === id ? { ...o, state: "active" as const, birthProgress: 1 } : o)) })),
    dissolveOrb: (id) =>
      set((s) => ({ spawnedOrbs: s.spawnedOrbs.map((o) => (o.id === id ? { ...o, state: "dissolving" as const } : o)) })),
    dissolveWorkerOrb: (id) => {
      const s = get();
      const orb = s.spawnedOrbs.find((o) => o.id === id);
      s.dissolveOrb(id);
      if (!orb) return;
      const queue = get().pendingWorkerQueue[orb.parentId] ?? [];
      if (queue.length === 0) return;
      const [next, ...rest] = queue;
      set((st) => ({
        pendingWorkerQueue: { ...st.pendingWorkerQueue, [orb.parentId]: rest },
        hiddenWorkerCount: { ...st.hiddenWorkerCount, [orb.parentId]: Math.max(0, (st.hiddenWorkerCount[orb.parentId] ?? 0) - 1) },
      }));
      get().spawnOrb(orb.parentId, next!.taskId, next!.agentId, true);
    },
    fireOrchestratorCone: (targetId, correlationId) => {
      if (forwarded("fireOrchestratorCone", [targetId, correlationId])) return;
      const id = `cone-${targetId}-${correlationId}`;
      if (get().orchestratorCones.some((c) => c.id === id)) return;
      set((s) => ({
        orchestratorCones: [...s.orchestratorCones, { id, targetId, correlationId, progress: 0, fade: 1 }],
        corvuDispatchFlash: 1,
      }));
    },
    fireCone: (sourceId, targetId, correlationId) => {
      if (forwarded("fireCone", [sourceId, targetId, correlationId])) return;
      const id = `cone-${sourceId}-${targetId}-${correlationId}`;
      if (get().orchestratorCones.some((c) => c.id === id)) return;
      set((s) => ({
        orchestratorCones: [...s.orchestratorCones, { id, sourceId, targetId, correlationId, progress: 0, fade: 1 }],
        dispatchPulses: { ...s.dispatchPulses, [sourceId]: 1 },
      }));
    },
    triggerDispatchPulse: (placeId) => {
      if (forwarded("triggerDispatchPulse", [placeId])) return;
      pulse(placeId);
    },
    markWorkerReturnArrived: (parentId) => {
      get().triggerDispatchPulse(parentId);
      set({ corvuDispatchFlash: 1 });
    },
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

/** The focused place, the list's first for an index past its end; null for an empty world. */
/**
 * The companion a window names: its cloud id, or the slug its conversation goes by (the docked
 * conversation pops out as "corvu", which is no cloud id once the real list has arrived).
 */
export function findCompanionPlace(entries: readonly WorldEntry[], key: string | undefined): WorldEntry | undefined {
  if (!key) return undefined;
  const byId = entries.find((e) => e.id === key);
  if (byId) return byId;
  const slug = key.toLowerCase();
  const id = resolveAgentId(slug);
  return entries.find((e) => !e.kind && ((id !== null && e.id === id) || e.label.toLowerCase() === slug));
}

export function focusedPlace(s: Pick<WorldState, "orchestrators" | "focusIndex">): WorldEntry | null {
  return s.orchestrators[s.focusIndex] ?? s.orchestrators[0] ?? null;
}

/**
 * The companion in focus where one companion is meant (voice wake, approvals): the companion place
 * the user brought forward; else, or while Brain or Marketplace is in focus, the main companion.
 * The main companion is usually pinned and so has no place; its id comes from the name map, and
 * before the list arrives it is the lead place or the placeholder.
 */
export function focusedCompanion(s: Pick<WorldState, "orchestrators" | "focusIndex" | "focusChosen">): { id: string; label: string } {
  const place = focusedPlace(s);
  if (s.focusChosen && place && !place.kind) return { id: place.id, label: place.label || "Corvu" };
  const mainId = resolveAgentId("corvu");
  const main = (mainId !== null ? s.orchestrators.find((e) => e.id === mainId) : undefined) ?? null;
  if (mainId !== null) return { id: mainId, label: main?.label || "Corvu" };
  const lead = s.orchestrators.find((e) => !e.kind && e.orchestrator) ?? s.orchestrators.find((e) => !e.kind) ?? null;
  return { id: lead?.id ?? "corvu", label: lead?.label || "Corvu" };
}

/**
 * Brings "corvu", "brain" or "marketplace" forward (trimmed, any case; other words are ignored):
 * "corvu" is the first orchestrator, else the first place.
 */
export function focusPlaceByWord(word: unknown): void {
  if (typeof word !== "string") return;
  const w = word.trim().toLowerCase();
  const s = useSwarmStore.getState();
  let at = -1;
  if (w === "corvu") {
    at = s.orchestrators.findIndex((o) => o.orchestrator);
    if (at < 0 && s.orchestrators.length > 0) at = 0;
  } else if (w === "brain" || w === "marketplace") {
    at = s.orchestrators.findIndex((o) => o.kind === w);
    if (at < 0) at = s.orchestrators.findIndex((o) => o.id === w);
  } else return;
  if (at >= 0 && at !== s.focusIndex) s.setFocusIndex(at);
}
