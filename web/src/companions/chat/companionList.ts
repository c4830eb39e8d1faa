// Loads the companion list into this window's world store while it knows only its placeholder,
// and again when a companion is created, renamed or removed elsewhere.
import { useEffect } from "react";
import { fetchChatHelpers } from "../../queries/chat";
import { registerHelperTheme } from "../../state/orbTheme";
import { useSwarmStore, type HelperRecord } from "../../state/world";

const RELOAD_TYPES = new Set(["companion_updated", "companion_created", "companion_deleted"]);

/** Only the placeholder companion is known: no real companion list has arrived yet. */
export function onlyPlaceholder(entries: readonly { id: string; kind?: string }[]): boolean {
  const companions = entries.filter((e) => !e.kind);
  return companions.length === 0 || (companions.length === 1 && companions[0]!.id === "corvu");
}

export async function loadCompanions(tag: string, opts: { quiet?: boolean } = {}): Promise<void> {
  try {
    const list = await fetchChatHelpers();
    for (const h of list)
      registerHelperTheme(h.id, h.name, h.color ?? "#FF6D00", {
        orchestrator: h.is_orchestrator === true || h.agent_type === "orchestrator",
      });
    const tops = list.filter((h) => h.agent_type !== "bot" && !h.parent_companion_id);
    if (tops.length > 0)
      useSwarmStore.getState().setOrchestratorsFromHelpers(
        tops.map((h): HelperRecord => ({
          id: h.id,
          name: h.name,
          color: h.color ?? null,
          agent_type: h.agent_type ?? undefined,
          is_orchestrator: h.is_orchestrator === true,
          is_pinned: h.is_pinned === true,
        })),
      );
  } catch (e) {
    if (!opts.quiet) console.error(`${tag} Failed to load companions:`, e);
  }
}

export function useCompanionList(tag: "[chat]" | "[drawer]"): void {
  const placeholder = useSwarmStore((s) => onlyPlaceholder(s.orchestrators));
  useEffect(() => {
    if (placeholder) void loadCompanions(tag);
  }, [placeholder, tag]);
  useEffect(() => {
    const onChange = (e: Event) => {
      const type = (e as CustomEvent<{ type?: unknown } | null>).detail?.type;
      if (typeof type === "string" && RELOAD_TYPES.has(type)) void loadCompanions(tag, { quiet: true });
    };
    window.addEventListener("config-changed", onChange);
    return () => window.removeEventListener("config-changed", onChange);
  }, [tag]);
}
