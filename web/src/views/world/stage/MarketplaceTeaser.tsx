// The shop's teaser card over the stage while the Marketplace layer is active: it slides with
// the layer's offset and never passes the centre while arriving.
import { useEffect, useRef, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { useRightFull } from "../../../state/stageArea";
import { pacedLoop } from "../../../ui/framePacing";
import type { Crossing } from "./crossing";
import "../world.css";

export const TEASER_CHIPS = ["Abilities", "Services", "Cosmetics", "Personalities"];

export default function MarketplaceTeaser({ crossing }: { crossing: Crossing }) {
  const rightFull = useRightFull();
  const clip = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // On the scenes' clock, so the card rests with them (another application focused).
    let shown: number | undefined;
    const loop = pacedLoop(() => {
      const el = card.current;
      if (!el) return;
      const width = clip.current?.clientWidth || window.innerWidth;
      const dist = crossing.distances.marketplace || 1;
      let x = crossing.phase === "idle" ? 0 : (crossing.offsets.marketplace / dist) * width;
      if (crossing.phase === "in") x = crossing.dir > 0 ? Math.max(0, x) : Math.min(0, x);
      // Written only when it moves: a card at rest changes nothing to composite.
      if (x === shown) return;
      shown = x;
      el.style.transform = `translateX(${x}px)`;
    });
    loop.start();
    return () => loop.stop();
  }, [crossing]);
  const start = `translateX(${(Math.sign(crossing.offsets.marketplace) || 1) * 110}%)`;
  // Over the page's columns (the stage sits below them), so the card can take the pointer.
  return createPortal(
    <div className="mt-layer" data-testid="marketplace-teaser">
      <div ref={clip} className="mt-clip" style={{ right: 20 + rightFull }}>
        <div ref={card} className="mt-card" style={{ transform: start, marginLeft: (20 + rightFull) / 2 } as CSSProperties}>
          <div className="mt-eyebrow">The shop</div>
          <h2 className="mt-heading">What Corvu can become.</h2>
          <p className="mt-text">
            Opening soon — abilities, services, cosmetics and personalities, on shelves she grows from. Everything here will add to what she
            can already do.
          </p>
          <ul className="mt-chips" aria-label="What the shop will hold">
            {TEASER_CHIPS.map((c) => (
              <li key={c} className="mt-chip">
                {c}
              </li>
            ))}
          </ul>
        </div>
      </div>
    </div>,
    document.body,
  );
}
