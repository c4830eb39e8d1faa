// The focused companion's card: a full-width overlay with its personality summary and an exit.
// It opens only through the world store and closes on Exit, Escape or a move to a fixed place.
import { useEffect } from "react";
import { worldHelpersQuery } from "../../queries/world";
import { focusedPlace, useSwarmStore } from "../../state/world";
import { useReducedMotion } from "./reducedMotion";
import "./world.css";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export default function FocusCardView({ hidden = false }: { hidden?: boolean }) {
  const open = useSwarmStore((s) => s.cardViewOpen);
  const place = useSwarmStore((s) => focusedPlace(s));
  const reduced = useReducedMotion();
  const shown = open && !hidden && !!place && !place.kind;
  const validId = !!place && UUID.test(place.id);
  const helpers = worldHelpersQuery.use([], { enabled: shown && validId, staleTime: 5000, refetchOnWindowFocus: true });

  useEffect(() => {
    if (open && place?.kind) useSwarmStore.getState().closeCardView();
  }, [open, place?.kind]);

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") useSwarmStore.getState().closeCardView();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown]);

  if (!shown) return null;
  const label = place?.label || "Corvu";
  let body: string;
  if (!validId || helpers.isPending) body = "Loading…";
  else if (helpers.isError) body = `Couldn't load ${label}'s card.`;
  else body = helpers.data?.find((h) => h.id === place!.id)?.personality_summary?.trim() || "No personality summary yet.";

  return (
    <section className={`fcv-region${reduced ? " fcv-still" : ""}`} aria-label={`${label}'s card`}>
      <button
        type="button"
        className="fcv-exit"
        aria-label="Exit — return to the world"
        title="Exit — return to the world"
        onClick={() => useSwarmStore.getState().closeCardView()}
      >
        <span aria-hidden="true">✕</span> Exit
      </button>
      <p className="fcv-body">{body}</p>
    </section>
  );
}
