// Pure pieces of the configuration tabs: reading an uploaded skill file, the age of a memory,
// the rule limits and the custom configuration's defaults.

export const HIDDEN_SKILL_SLUGS = new Set(["skill-builder-guide"]);

export type SkillFileResult = { ok: true; pack: Record<string, unknown> } | { ok: false; error: string };

export function fallbackSkillName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  const name = stem.replace(/[-_]+/g, " ").trim();
  return name || "Skill";
}

/** The new pack an uploaded ".md", ".txt" or ".json" file describes. */
export function parseSkillFile(fileName: string, text: string): SkillFileResult {
  if (fileName.toLowerCase().endsWith(".json")) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return { ok: false, error: "Couldn't upload that skill." };
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return { ok: false, error: 'That JSON has no "name".' };
    const name = (parsed as Record<string, unknown>).name;
    if (typeof name !== "string" || name.trim() === "") return { ok: false, error: 'That JSON has no "name".' };
    return { ok: true, pack: { instructions: "", ...(parsed as Record<string, unknown>) } };
  }
  const first = text.split(/\r?\n/).find((l) => l.trim() !== "");
  const heading = first?.replace(/^[#\s]+/, "").trim() ?? "";
  const name = heading && heading.length <= 200 ? heading : fallbackSkillName(fileName);
  return { ok: true, pack: { name, instructions: text } };
}

export function relativeAge(iso: string | null | undefined, now = Date.now()): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(t)) return "";
  const m = Math.floor((now - t) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  const w = Math.floor(d / 7);
  if (w < 4) return `${w}w ago`;
  return new Date(t).toLocaleDateString();
}

export const MAX_RULES = 20;
export const MAX_RULE_LENGTH = 280;

/** The rules after adding one, or null when the text may not be added. */
export function addRule(rules: readonly string[], text: string): string[] | null {
  const rule = text.trim();
  if (!rule || rules.length >= MAX_RULES || rule.length > MAX_RULE_LENGTH) return null;
  return [...rules, rule];
}

export const MODEL_PRESETS = [
  {
    id: "system",
    title: "System default",
    description: "Corvu OS picks the right depth for each moment — the same routing every companion runs.",
  },
  { id: "fast", title: "Fast", description: "Quick, light responses." },
  { id: "balanced", title: "Balanced", description: "Starts fast and thinks deeper the moment the work calls for it." },
  { id: "deep", title: "Deep", description: "Deeper thinking on every response." },
] as const;

export interface IntegrationScope {
  mode: "all" | "selected";
  enabled: string[];
}

export function scopeOf(v: { mode?: string | null; enabled?: readonly string[] | null } | null | undefined): IntegrationScope {
  return { mode: v?.mode === "selected" ? "selected" : "all", enabled: (v?.enabled ?? []).map((x) => x.toLowerCase()) };
}

/** Toggling one toolkit always narrows to the picked ones, starting from the current list. */
export function toggleToolkit(scope: IntegrationScope, toolkit: string): IntegrationScope {
  const key = toolkit.toLowerCase();
  const on = scope.enabled.includes(key);
  return { mode: "selected", enabled: on ? scope.enabled.filter((x) => x !== key) : [...scope.enabled, key] };
}

export function packInstalledFor(
  pack: { assignments?: ReadonlyArray<{ agent_id?: string | null; enabled?: boolean | null }> | null },
  helperId: string,
): boolean {
  return (pack.assignments ?? []).some((a) => a.agent_id === helperId && a.enabled === true);
}

export function documentCount(pack: { document_count?: number | null; documents?: readonly unknown[] | null }): number {
  return pack.document_count ?? pack.documents?.length ?? 0;
}

export type SkillsTabId = "installed" | "browse";
export type SkillsFilter = "all" | "preset" | "yours";
export const SKILLS_PER_PAGE = 6;

type PackLike = {
  name?: string | null;
  description?: string | null;
  slug?: string | null;
  is_preset?: boolean | null;
  assignments?: ReadonlyArray<{ agent_id?: string | null; enabled?: boolean | null }> | null;
};

/** The lead's skills split into installed and the rest, with the chip counts and the search applied. */
export function skillsView<T extends PackLike>(
  packs: readonly T[],
  helperId: string,
  tab: SkillsTabId,
  filter: SkillsFilter,
  search: string,
) {
  const visible = packs.filter((p) => !HIDDEN_SKILL_SLUGS.has(p.slug ?? ""));
  const installed = visible.filter((p) => packInstalledFor(p, helperId));
  const others = visible.filter((p) => !packInstalledFor(p, helperId));
  const inTab = tab === "installed" ? installed : others;
  const counts = {
    all: inTab.length,
    preset: inTab.filter((p) => p.is_preset === true).length,
    yours: inTab.filter((p) => p.is_preset !== true).length,
  };
  const q = search.trim().toLowerCase();
  const list = inTab
    .filter((p) => (filter === "all" ? true : filter === "preset" ? p.is_preset === true : p.is_preset !== true))
    .filter((p) => !q || `${p.name ?? ""}`.toLowerCase().includes(q) || `${p.description ?? ""}`.toLowerCase().includes(q));
  return { installedCount: installed.length, browseCount: others.length, counts, list };
}

export function skillsEmptyText(tab: SkillsTabId, search: string): string {
  if (tab === "installed") return "No skills installed for Corvu yet — Browse and install one.";
  return search.trim() ? "Nothing matches that." : "Every skill is installed.";
}
