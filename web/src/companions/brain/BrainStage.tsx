// The Brain place's layer of the stage: the memory globe, full window behind the HUD. It slides
// with the Brain place while focus crosses to or from it.
import { useEffect, useRef } from "react";
import { brainPlacePose } from "../../state/brainPlace";
import { useBrainFocusStore } from "../../state/brainFocus";
import { MemoryGraph } from "./MemoryGraph";
import { useDockInset } from "../../state/stageArea";

export default function BrainStage({ active }: { active: boolean }) {
  const inset = useDockInset();
  const layer = useRef<HTMLDivElement>(null);
  // Leaving the Brain clears the selection and hover.
  useEffect(() => () => useBrainFocusStore.getState().selectNode(null), []);
  useEffect(() => {
    let raf = 0;
    let shown = Number.NaN;
    const follow = () => {
      raf = requestAnimationFrame(follow);
      const x = Math.round(brainPlacePose.shiftPx);
      if (x === shown || !layer.current) return;
      shown = x;
      layer.current.style.transform = x === 0 ? "" : `translateX(${x}px)`;
    };
    raf = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(raf);
  }, []);
  return (
    <div ref={layer} className="bg-layer" style={{ visibility: active ? "visible" : "hidden", right: inset }}>
      <MemoryGraph active={active} />
    </div>
  );
}
