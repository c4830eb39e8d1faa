// The cloud and the tenant stream name agents in many ways (display names in any case, ids, the
// main companion's short aliases, internal components); this page-wide registry turns each into
// one companion slug, and knows which companion a helper belongs to and which slugs are top-level.
// It is filled from the companion list and never emptied.

export interface AgentRecord {
  id?: string | null;
  name?: string | null;
  agent_type?: string | null;
  is_orchestrator?: boolean | null;
  parent_companion_id?: string | null;
}

const SYSTEM = ["system", "Spawner", "Router", "LLMClient", "WebClient", "ApifyClient"];
const MAIN_ALIASES = ["corvu", "Corvu", "corv", "Corv", "corv_orchestrator"];

const names = new Map<string, string>([
  ...SYSTEM.map((k): [string, string] => [k, "_system"]),
  ["unknown", "_unknown"],
  ...MAIN_ALIASES.map((k): [string, string] => [k, "corvu"]),
]);
const parents = new Map<string, string>();
const orchestrators = new Set<string>(["corvu"]);
const warned = new Set<string>();

const CLOUD_ID = /^[0-9a-f-]{20,}$/i;

export function registerAgents(list: readonly AgentRecord[]): void {
  const byId = new Map<string, AgentRecord>();
  for (const c of list) if (typeof c.id === "string" && c.id !== "") byId.set(c.id, c);
  for (const c of list) {
    if (typeof c.name !== "string" || c.name === "") continue;
    const slug = c.name.toLowerCase();
    names.set(c.name, slug);
    names.set(slug, slug);
    if (typeof c.id === "string" && c.id !== "") names.set(c.id, slug);
    if (c.agent_type !== "bot") orchestrators.add(slug);
    const parent = c.parent_companion_id ? byId.get(c.parent_companion_id) : undefined;
    if (parent && typeof parent.name === "string" && parent.name !== "") parents.set(slug, parent.name.toLowerCase());
    if (c.agent_type === "companion" && c.is_orchestrator !== true) parents.set(slug, "corvu");
  }
}

export function resolveAgentName(name: string): string {
  const hit = names.get(name) ?? names.get(name.toLowerCase());
  if (hit !== undefined) return hit;
  if (!warned.has(name)) {
    warned.add(name);
    console.warn(`[swarm] Unmapped agent name: "${name}" — using lowercase fallback`);
  }
  return name === "" ? "unknown" : name.toLowerCase();
}

/** The cloud id registered for a slug (a key of 20 or more hexadecimal digits and dashes). */
export function resolveAgentId(slug: string): string | null {
  for (const [key, value] of names) if (value === slug && key !== slug && CLOUD_ID.test(key)) return key;
  return null;
}

export function getParentId(slug: string): string {
  return parents.get(slug) ?? "corvu";
}

export function isOrchestrator(slug: string): boolean {
  return orchestrators.has(slug);
}

/** The agent a step detail names after "agent=", up to the next blank. */
export function parseChildAgentFromDetail(detail: string): string | null {
  const m = /agent=(\S+)/.exec(detail);
  return m ? m[1]! : null;
}
