// The home view of a personal account, laid over the companions' world: in the island camera the
// document tree slides in from the left, and choosing a document asks the shell to open it.
import { lazy, Suspense } from "react";
import { useSwarmStore } from "../../state/world";

const KnowledgeSidebar = lazy(() => import("../knowledge/KnowledgeSidebar"));

export default function DashboardView() {
  const island = useSwarmStore((s) => s.cameraMode === "island");
  const open = useSwarmStore((s) => s.openKnowledgeEntry);
  if (!island) return null;
  return (
    <Suspense fallback={null}>
      <KnowledgeSidebar overlay onSelect={open} />
    </Suspense>
  );
}
