// The Brain place's layer of the stage: the memory globe, full window behind the HUD.
import { useEffect } from "react";
import { useBrainFocusStore } from "../../state/brainFocus";
import { MemoryGraph } from "./MemoryGraph";

export default function BrainStage({ active }: { active: boolean }) {
  // Leaving the Brain clears the selection and hover.
  useEffect(() => () => useBrainFocusStore.getState().selectNode(null), []);
  return (
    <div className="bg-layer" style={{ visibility: active ? "visible" : "hidden" }}>
      <MemoryGraph active={active} />
    </div>
  );
}
