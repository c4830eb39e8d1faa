// Which companion an activity event speaks of: names as the cloud writes them mapped to the
// world's lower-case ids, the orchestrators, and each bot's parent. Filled from the companions
// list whenever the world's places are rebuilt.

const FIXED: Record<string, string> = {
  system: "_system",
  spawner: "_system",
  router: "_system",
  llmclient: "_system",
  webclient: "_system",
  apifyclient: "_system",
  unknown: "_unknown",
  corvu: "corvu",
};

const names = new Map<string, string>();
const orchestrators = new Set<string>(["corvu"]);
const parents = new Map<string, string>();
const warned = new Set<string>();

export interface AgentRecord {
  id?: unknown;
  name?: unknown;
  agent_type?: unknown;
  is_orchestrator?: unknown;
  parent_companion_id?: unknown;
}

export function registerAgents(records: readonly AgentRecord[]): void {
  const byId = new Map<string, string>();
  for (const r of records) {
    if (typeof r.name !== "string" || r.name === "") continue;
    const lower = r.name.toLowerCase();
    names.set(r.name, lower);
    names.set(lower, lower);
    if (typeof r.id === "string") {
      names.set(r.id, lower);
      byId.set(r.id, lower);
    }
  }
  for (const r of records) {
    if (typeof r.name !== "string" || r.name === "") continue;
    const lower = r.name.toLowerCase();
    if (r.agent_type !== "bot") orchestrators.add(lower);
    const parent = typeof r.parent_companion_id === "string" ? byId.get(r.parent_companion_id) : undefined;
    if (parent) parents.set(lower, parent);
    else if (r.agent_type === "companion" && r.is_orchestrator !== true) parents.set(lower, "corvu");
  }
}

export function resolveAgentName(name: string | null | undefined): string {
  if (typeof name !== "string" || name.trim() === "") return "unknown";
  const fixed = FIXED[name.toLowerCase()];
  if (fixed) return fixed;
  const mapped = names.get(name) ?? names.get(name.toLowerCase());
  if (mapped) return mapped;
  if (!warned.has(name)) {
    warned.add(name);
    console.warn(`[swarm-orb] Unmapped agent name "${name}"`);
  }
  return name.toLowerCase();
}

export function parseChildAgentFromDetail(detail: string | null | undefined): string | null {
  if (typeof detail !== "string") return null;
  const m = /agent=(\S+)/.exec(detail);
  return m ? m[1]! : null;
}

export function isOrchestrator(name: string): boolean {
  return orchestrators.has(name);
}

export function getParentId(name: string): string {
  return parents.get(name) ?? "corvu";
}

export function resetAgentNamesForTests(): void {
  names.clear();
  parents.clear();
  warned.clear();
  orchestrators.clear();
  orchestrators.add("corvu");
}
