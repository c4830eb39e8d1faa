// The consent cards of a personal account (tool approvals, grant requests, machine access), stacked
// under the voice pill over the world. A card stays until its answer has settled; new requests join
// at the bottom so a card never moves while the user is about to answer it. The stack publishes
// its height so the toasts sit below it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNotificationStore, type AgentNotification } from "../../state/notifications";
import { APPROVAL_STACK_VAR, BYO_NOTICE_BOTTOM_VAR, NOTICE_BOTTOM_VAR, useTopEdgeStore, useTopEdgeVars } from "../../state/toasts";
import { VOICE_PILL_HEIGHT, VOICE_PILL_TOP } from "../../views/world/VoiceStatusPill";
import { lookOf } from "./categories";
import { NotificationCard } from "./NotificationCard";

export const STACK_GAP_BELOW_PILL = 12;

const isConsent = (n: AgentNotification) => lookOf(n.type).category === "consent";

/**
 * The cards to show after a store change: the list kept so far (each card holds the record as it
 * arrived, so its own answer shows until it settles), then consent records that are new and open.
 */
export function nextCards(
  cards: readonly AgentNotification[],
  now: readonly AgentNotification[],
  before: readonly AgentNotification[],
): AgentNotification[] {
  const known = new Set([...cards.map((c) => c.id), ...before.map((n) => n.id)]);
  const fresh = now.filter((n) => !known.has(n.id) && isConsent(n) && !n.resolved);
  return fresh.length === 0 ? (cards as AgentNotification[]) : [...cards, ...fresh];
}

export function publishStackHeight(px: number): void {
  useTopEdgeStore.getState().set(APPROVAL_STACK_VAR, px > 0 ? `${Math.ceil(px) + 10}px` : "0px");
}

export default function ApprovalCardStack() {
  // Open requests already in the store when the stack mounts are shown too.
  const [cards, setCards] = useState<AgentNotification[]>(() => nextCards([], useNotificationStore.getState().notifications, []));
  const list = useRef<HTMLOListElement>(null);
  const edges = useTopEdgeVars(NOTICE_BOTTOM_VAR, BYO_NOTICE_BOTTOM_VAR);

  useEffect(
    () => useNotificationStore.subscribe((state, previous) => setCards((c) => nextCards(c, state.notifications, previous.notifications))),
    [],
  );

  useLayoutEffect(() => {
    const el = list.current;
    if (!el || cards.length === 0) {
      publishStackHeight(0);
      return;
    }
    publishStackHeight(el.getBoundingClientRect().height);
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => publishStackHeight(el.getBoundingClientRect().height));
    watch.observe(el);
    return () => watch.disconnect();
  }, [cards.length]);

  useEffect(() => () => publishStackHeight(0), []);

  const drop = (id: string) => setCards((c) => c.filter((x) => x.id !== id));
  if (cards.length === 0) return null;
  return (
    <ol
      ref={list}
      className="approval-stack"
      aria-label="Permission requests"
      data-testid="approval-stack"
      style={{
        ...edges,
        top: `max(${VOICE_PILL_TOP + VOICE_PILL_HEIGHT + STACK_GAP_BELOW_PILL}px, var(${NOTICE_BOTTOM_VAR}, 0px), var(${BYO_NOTICE_BOTTOM_VAR}, 0px))`,
      }}
    >
      {cards.map((n) => (
        <li key={n.id} className="approval-stack-item" data-approval-id={n.id}>
          <NotificationCard n={n} onSettled={() => drop(n.id)} />
        </li>
      ))}
    </ol>
  );
}
