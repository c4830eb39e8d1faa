// The kind of work the main companion is doing right now (six stages, each with its glyph and
// colour), the short work log made from stream events and helper changes, and the routines that
// are running. The step trail's header and the console HUD read these.
import { create } from "zustand";

export type GlyphState =
  "working" | "searching" | "solving" | "listening" | "connecting" | "weaving" | "composing" | "breathing" | "shaping";

export interface ProcessStage {
  index: number;
  key: "define" | "discover" | "analyze" | "synthesize" | "validate" | "decide";
  name: string;
  line: string;
  glyph: GlyphState;
  color: string;
}

export const PROCESS_STAGE_COUNT = 6;

export const PROCESS_STAGES: readonly ProcessStage[] = [
  { index: 0, key: "define", name: "Define", line: "What we're after, and how far it reaches.", glyph: "shaping", color: "#FFD166" },
  { index: 1, key: "discover", name: "Discover", line: "Find and gather what matters.", glyph: "searching", color: "#4FB3FF" },
  { index: 2, key: "analyze", name: "Analyze", line: "Pull out the evidence and weigh it.", glyph: "solving", color: "#B36BFF" },
  { index: 3, key: "synthesize", name: "Synthesize", line: "Bring it together; find what it means.", glyph: "weaving", color: "#2DD4BF" },
  { index: 4, key: "validate", name: "Validate", line: "Stress-test it. Check it twice.", glyph: "connecting", color: "#34d17a" },
  { index: 5, key: "decide", name: "Decide", line: "Recommend, and act.", glyph: "composing", color: "#FF6D00" },
];

if (PROCESS_STAGES.length !== PROCESS_STAGE_COUNT) throw new Error("PROCESS_STAGES must have PROCESS_STAGE_COUNT entries");

export const STAGE = { define: 0, discover: 1, analyze: 2, synthesize: 3, validate: 4, decide: 5 } as const;

const clampStage = (stage: number) => Math.min(5, Math.max(0, Math.trunc(stage)));

/** "#rrggbb" with an alpha as rgba() text; anything else is passed through. */
export function hexToRgba(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) return hex;
  const n = parseInt(m[1]!, 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
}

/** The colour-matrix values that tint grey ink to a stage colour, keeping alpha. */
export function stageInkMatrix(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  const c = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((v) => +(v / 255).toFixed(4));
  return `${c[0]} 0 0 0 0  0 ${c[1]} 0 0 0  0 0 ${c[2]} 0 0  0 0 0 1 0`;
}

interface ProcessStageState {
  stage: number | null;
  taskId: string | null;
  changedAt: number;
  setStage: (taskId: string, stage: number) => void;
  advanceTo: (taskId: string, stage: number) => void;
  clear: (taskId?: string) => void;
}

export const useProcessStageStore = create<ProcessStageState>((set, get) => ({
  stage: null,
  taskId: null,
  changedAt: 0,
  setStage: (taskId, stage) => set({ taskId, stage: clampStage(stage), changedAt: Date.now() }),
  advanceTo: (taskId, stage) => {
    const s = get();
    const next = clampStage(stage);
    // A task's stage never moves back.
    if (s.taskId === taskId && s.stage !== null && s.stage >= next) return;
    set({ taskId, stage: next, changedAt: Date.now() });
  },
  clear: (taskId) => {
    if (taskId !== undefined && taskId !== get().taskId) return;
    set({ stage: null, taskId: null, changedAt: Date.now() });
  },
}));

export interface StageSnapshot {
  turnActive: boolean;
  thinking: boolean;
  toolActive: boolean;
  streaming: boolean;
  pendingApproval: boolean;
  toolRounds: number;
  workersOut: number;
  workersReturned: number;
  turnEnded: boolean;
}

/** The stage a turn is in, from what is going on; null when nothing is. */
export function stageFor(s: StageSnapshot): number | null {
  const anyWork = s.toolRounds > 0 || s.workersOut > 0 || s.workersReturned > 0;
  if (s.pendingApproval) return STAGE.validate;
  if (s.turnEnded) return STAGE.decide;
  if (!s.turnActive && s.workersOut === 0) return s.workersReturned > 0 ? STAGE.synthesize : null;
  if (s.streaming) return anyWork ? STAGE.synthesize : STAGE.decide;
  if (s.workersReturned > 0) return STAGE.synthesize;
  if (s.toolRounds >= 2 || (s.workersOut > 0 && s.toolRounds >= 1)) return STAGE.analyze;
  if (s.toolActive || s.toolRounds === 1 || s.workersOut > 0) return STAGE.discover;
  if (s.thinking || s.turnActive) return STAGE.define;
  return null;
}

export interface TrackerInputs {
  thinking: boolean;
  streaming: boolean;
  toolActive: boolean;
  pendingApproval: boolean;
  workersOut: number;
  workersDissolving: number;
}

export interface TrackerMemory {
  episode: number;
  rounds: number;
  returned: number;
  wasActive: boolean;
  wasTool: boolean;
  anyWork: boolean;
}

export const TRACKER_START: TrackerMemory = { episode: 0, rounds: 0, returned: 0, wasActive: false, wasTool: false, anyWork: false };

/** One evaluation of the stage tracker: the next memory and the stage to show (or null). */
export function trackStage(mem: TrackerMemory, i: TrackerInputs): { memory: TrackerMemory; stage: number | null; taskId: string } {
  const turnActive = i.thinking || i.streaming || i.toolActive || i.pendingApproval;
  const workNow = turnActive || i.workersOut > 0 || i.workersDissolving > 0;
  let { episode, rounds, returned } = mem;
  if (workNow && !mem.anyWork) {
    episode += 1;
    rounds = 0;
    returned = 0;
  }
  if (i.toolActive && !mem.wasTool) rounds += 1;
  returned = Math.max(returned, i.workersDissolving);
  const turnEnded = mem.wasActive && !turnActive && i.workersOut === 0;
  const stage = stageFor({
    turnActive,
    thinking: i.thinking,
    toolActive: i.toolActive,
    streaming: i.streaming,
    pendingApproval: i.pendingApproval,
    toolRounds: rounds,
    workersOut: i.workersOut,
    workersReturned: returned,
    turnEnded,
  });
  return {
    memory: { episode, rounds, returned, wasActive: turnActive, wasTool: i.toolActive, anyWork: workNow },
    stage,
    taskId: `work-${episode}`,
  };
}

// ---------------------------------------------------------------- work log

export interface WorklogEntry {
  id: string;
  at: number;
  verb: string;
  text: string;
  stage: number | null;
}

export const WORKLOG_LIMIT = 24;

/** One line of at most n characters, cut at a word end with "…". */
export function clipLine(text: string, n = 96): string {
  const t = text.replace(/\s+/g, " ").trim();
  if (t.length <= n) return t;
  const head = t.slice(0, n - 1);
  const cut = head.replace(/\s+\S*$/, "");
  return `${cut === "" ? head : cut}…`;
}

export const isWorkerEntry = (id: string) => /^(worker-out-|worker-back-|wstep-|wfail-)/.test(id);

/** The stream events that add a line to the work log. */
export const WORKLOG_EVENTS: ReadonlySet<string> = new Set([
  "task_progress",
  "task_failed",
  "recurring_task_failed",
  "graph_node_added",
  "ke_artifact",
  "knowledge_changed",
  "collection_sync_complete",
  "integration_connected",
  "integration_disconnected",
  "calendar_changed",
]);

const str = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const toolWords = (v: unknown) => str(v).replace(/[_-]+/g, " ").trim().toLowerCase();

/** The work-log line for one stream event, or null when the event gives none. */
export function worklogEntryFor(type: string, p: Record<string, unknown>, at: number): WorklogEntry | null {
  const entry = (id: string, verb: string, text: string, stage: number | null = null): WorklogEntry => ({
    id,
    at,
    verb,
    text: clipLine(text),
    stage,
  });
  switch (type) {
    case "task_progress": {
      const bot = str(p.bot_name);
      if (!bot) return null;
      const tools = toolWords(p.tool_name);
      const status = str(p.status_text);
      const source = (status || tools || "working").replace(/(\.|…)+$/, "").trim();
      const [first = "", ...rest] = source.split(/\s+/);
      const verb = first ? first[0]!.toUpperCase() + first.slice(1) : "Working";
      const others = rest.join(" ");
      const text = others ? `${bot} · ${others}` : !status && tools ? `${bot} · ${tools}` : bot;
      return entry(`wstep-${bot}-${tools}-${at}`, verb, text, STAGE.analyze);
    }
    case "task_failed":
      return entry(
        `wfail-${str(p.task_id) || at}`,
        "Help failed",
        `${str(p.companion_name) || "A worker"}: ${str(p.error) || "no reason given"}`,
        STAGE.analyze,
      );
    case "recurring_task_failed":
      return entry(`rfail-${str(p.task_id) || at}-${at}`, "Routine failed", str(p.error) || str(p.title) || "a routine");
    case "graph_node_added": {
      const label = str(p.label) || str(p.name) || str(p.title);
      const kind = str(p.type) || str(p.node_type);
      if (!label && !kind) return null;
      return entry(`kept-${str(p.id) || str(p.node_id) || at}`, "Kept", label && kind ? `${label} · ${kind}` : label || `a new ${kind}`);
    }
    case "ke_artifact":
      return entry(`made-${str(p.entry_id) || at}`, "Produced", str(p.title) || "an artifact");
    case "knowledge_changed": {
      const action = str(p.action);
      if (action === "deleted") return null;
      return entry(
        `ke-${action}-${str(p.entry_id) || at}-${at}`,
        action === "created" ? "Knowledge added" : "Knowledge updated",
        str(p.title) || "an entry",
      );
    }
    case "collection_sync_complete": {
      const tools = toolWords(p.tool_name);
      return entry(`sync-${str(p.collection_id) || at}-${at}`, "Indexed", tools ? `${tools} collection` : "a collection");
    }
    case "integration_connected":
      return entry(`conn-${str(p.provider)}-${at}`, "Connected", str(p.provider) || "an app");
    case "integration_disconnected":
      return entry(`disc-${str(p.provider)}-${at}`, "Disconnected", str(p.provider) || "an app");
    case "calendar_changed":
      return entry(`cal-${at}`, "Calendar", str(p.display_detail) || "updated");
    default:
      return null;
  }
}

export interface HelperSnapshot {
  workersOut: readonly string[];
  workersReturning: readonly string[];
  routinesRunning: readonly { id: string; name: string }[];
}

export const EMPTY_HELPER_SNAPSHOT: HelperSnapshot = { workersOut: [], workersReturning: [], routinesRunning: [] };

/** Work-log lines for what changed between two helper snapshots. */
export function worklogDiff(prev: HelperSnapshot, next: HelperSnapshot, at: number): WorklogEntry[] {
  const out: WorklogEntry[] = [];
  const newOut = next.workersOut.filter((id) => !prev.workersOut.includes(id));
  if (newOut.length > 0)
    out.push({
      id: `worker-out-${newOut[0]}`,
      at,
      verb: "Help out",
      text: newOut.length === 1 ? "one set off to gather" : `${newOut.length} set off to gather`,
      stage: STAGE.discover,
    });
  const newBack = next.workersReturning.filter((id) => !prev.workersReturning.includes(id));
  if (newBack.length > 0)
    out.push({
      id: `worker-back-${newBack[0]}`,
      at,
      verb: "Help back",
      text: newBack.length === 1 ? "with what it found" : `${newBack.length} with what they found`,
      stage: STAGE.synthesize,
    });
  const was = new Set(prev.routinesRunning.map((r) => r.id));
  const now = new Set(next.routinesRunning.map((r) => r.id));
  for (const r of next.routinesRunning)
    if (!was.has(r.id)) out.push({ id: `routine-start-${r.id}-${at}`, at, verb: "Routine started", text: clipLine(r.name), stage: null });
  for (const r of prev.routinesRunning)
    if (!now.has(r.id)) out.push({ id: `routine-done-${r.id}-${at}`, at, verb: "Routine finished", text: clipLine(r.name), stage: null });
  return out;
}

interface WorklogState {
  entries: WorklogEntry[];
  push: (entry: WorklogEntry) => void;
  pushMany: (entries: readonly WorklogEntry[]) => void;
  clear: () => void;
}

export const useWorklogStore = create<WorklogState>((set) => ({
  entries: [],
  push: (entry) => set((s) => (s.entries.some((e) => e.id === entry.id) ? s : { entries: [...s.entries, entry].slice(-WORKLOG_LIMIT) })),
  pushMany: (entries) =>
    set((s) => {
      const seen = new Set(s.entries.map((e) => e.id));
      const fresh = entries.filter((e) => !seen.has(e.id) && (seen.add(e.id), true));
      return fresh.length === 0 ? s : { entries: [...s.entries, ...fresh].slice(-WORKLOG_LIMIT) };
    }),
  clear: () => set({ entries: [] }),
}));
