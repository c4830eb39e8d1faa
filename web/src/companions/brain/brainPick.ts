// The debounced memory search, the chat pre-fill, and the Brain HUD's shared style helpers.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { searchQuery } from "../../queries/companionViews";
import { useBrainFocusStore } from "../../state/brainFocus";

export type SearchStatus = "idle" | "loading" | "ready" | "error";

export function useMemorySearch(): { query: string; hits: Array<{ node_id: string }> | null; status: SearchStatus; refetch: () => void } {
  const raw = useBrainFocusStore((s) => s.query);
  const [query, setQuery] = useState(raw.trim());
  useEffect(() => {
    const t = setTimeout(() => setQuery(raw.trim()), 250);
    return () => clearTimeout(t);
  }, [raw]);
  const q = useQuery({
    queryKey: searchQuery.key(query),
    queryFn: () => searchQuery.fetch(query),
    enabled: query !== "",
    staleTime: 10_000,
    retry: false,
  });
  const status: SearchStatus = query === "" ? "idle" : q.isError ? "error" : q.data ? "ready" : "loading";
  return { query, hits: query === "" ? null : (q.data ?? null), status, refetch: () => void q.refetch() };
}

/** Opens the conversation drawer and writes the text into its chat input once it is there. */
export function prefillChat(text: string): void {
  window.dispatchEvent(new CustomEvent("corvu-drawer-open", { detail: { source: "search" } }));
  let tries = 0;
  const attempt = () => {
    tries += 1;
    const input = Array.from(document.querySelectorAll<HTMLTextAreaElement>("textarea[aria-label]")).find((t) =>
      (t.getAttribute("aria-label") ?? "").startsWith("Chat with "),
    );
    if (input) {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
      setter?.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.focus();
      input.setSelectionRange(text.length, text.length);
      return;
    }
    if (tries < 20) setTimeout(attempt, 50);
  };
  setTimeout(attempt, 50);
}

/** A colour with a new alpha: hex (3 or 6 digits) and rgb()/rgba() are rewritten, anything else is kept. */
export function withAlpha(colour: string, alpha: number): string {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim());
  if (hex) {
    const h = hex[1]!.length === 3 ? [...hex[1]!].map((c) => c + c).join("") : hex[1]!;
    const n = parseInt(h, 16);
    return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
  }
  const rgb = /^rgba?\(\s*([^,\s]+)\s*,\s*([^,\s]+)\s*,\s*([^,\s)]+)/i.exec(colour.trim());
  if (rgb) return `rgba(${rgb[1]}, ${rgb[2]}, ${rgb[3]}, ${alpha})`;
  return colour;
}
