// What the shell lays over the world for the companions: the Console, the Brain's panel, globe and
// arrivals, and the main companion's toolbar. Each hides itself by the focused place.
import { QueryClientContext } from "@tanstack/react-query";
import { lazy, Suspense, useContext } from "react";
import { useBrainPlace } from "../state/brainPlace";
import { useSwarmStore } from "../state/world";
import "./companions.css";
import "./huds.css";

const FocusHud = lazy(() => import("./console/FocusHud"));
const BrainHud = lazy(() => import("./brain/BrainHud"));
const BrainUploadArrivals = lazy(() => import("./brain/BrainUploadArrivals"));
const CorvuControls = lazy(() => import("./console/CorvuControls"));
const BrainStage = lazy(() => import("./brain/BrainStage"));

export default function CompanionHuds({ hidden }: { hidden: boolean }) {
  // Without the page's server-state cache (a shell mounted on its own) there is nothing to read.
  const cache = useContext(QueryClientContext);
  const kind = useSwarmStore((s) => s.orchestrators[Math.max(0, Math.min(s.focusIndex, s.orchestrators.length - 1))]?.kind);
  const brain = kind === "brain";
  // The globe stays while the stage still slides the Brain place out.
  const brainOnStage = useBrainPlace((s) => s.active);
  const elsewhere = kind === "brain" || kind === "marketplace";
  if (!cache) return null;
  return (
    <Suspense fallback={null}>
      {(brain || brainOnStage) && <BrainStage active={!hidden} />}
      <FocusHud hidden={hidden || elsewhere} />
      <BrainHud hidden={hidden} />
      <BrainUploadArrivals hidden={hidden} />
      <CorvuControls hidden={hidden} />
    </Suspense>
  );
}
