// The skills page's rules without the view: which packs show, card counts, documents read from
// files, integration links, and the delete confirmation.
import type { IntegrationLink, SkillPack } from "../../queries/skills";

export const HIDDEN_SLUG = "skill-builder-guide";

export const visiblePacks = (packs: readonly SkillPack[]) => packs.filter((p) => p.slug !== HIDDEN_SLUG);

export function searchPacks(packs: readonly SkillPack[], text: string): SkillPack[] {
  const needle = text.toLowerCase();
  if (!needle) return [...packs];
  return packs.filter((p) => (p.name ?? "").toLowerCase().includes(needle) || (p.description ?? "").toLowerCase().includes(needle));
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function docCount(p: SkillPack): string {
  const n = typeof p.document_count === "number" ? p.document_count : (p.documents?.length ?? 0);
  return plural(n, "doc", "docs");
}

export const companionCount = (p: SkillPack) => plural(p.assignments?.length ?? 0, "companion", "companions");

export const nameMatches = (typed: string, name: string) => typed.trim().toLowerCase() === name.trim().toLowerCase();

/** Only markdown and text files become documents. */
export const isDocumentFile = (name: string) => /\.(md|txt)$/i.test(name);

/** The first "# " heading's text, else the file name without ".md" or ".txt". */
export function documentTitle(fileName: string, text: string): string {
  for (const line of text.split(/\r?\n/)) {
    const m = /^#\s+(.*)$/.exec(line);
    if (m && !line.startsWith("##")) return m[1]!.trim();
  }
  return fileName.replace(/\.(md|txt)$/i, "");
}

export const wordsIn = (text: string) => text.split(/\s+/).filter((w) => w !== "").length;

/** Text-like uploads can be inserted as documents. */
export const isTextMime = (mime: string | null | undefined) => !!mime && (mime.startsWith("text/") || /markdown|json|yaml|xml/.test(mime));

export type Link =
  { integration_type: "custom"; custom_integration_id: string } | { integration_type: "composio"; composio_toolkit: string };

export const linkIdentity = (l: Pick<IntegrationLink, "composio_toolkit" | "custom_integration_id">) =>
  l.composio_toolkit || l.custom_integration_id || "";

/** Selecting a selected integration removes it; otherwise it goes at the end. */
export function toggleLink(links: readonly Link[], link: Link): Link[] {
  const id = linkIdentity(link as IntegrationLink);
  return links.some((l) => linkIdentity(l as IntegrationLink) === id)
    ? links.filter((l) => linkIdentity(l as IntegrationLink) !== id)
    : [...links, link];
}

export function linksFrom(list: readonly IntegrationLink[]): Link[] {
  const out: Link[] = [];
  for (const l of list) {
    if (l.composio_toolkit) out.push({ integration_type: "composio", composio_toolkit: l.composio_toolkit });
    else if (l.custom_integration_id) out.push({ integration_type: "custom", custom_integration_id: l.custom_integration_id });
  }
  return out;
}

export function validateMessage(c: { service_name?: string | null; base_url?: string | null; docs_url?: string | null }): string {
  return (
    `I just set up a custom integration called "${c.service_name ?? ""}" at ${c.base_url ?? ""}` +
    (c.docs_url ? ` with docs at ${c.docs_url}` : "") +
    ". Please validate my credentials and document all available API endpoints for my team."
  );
}
