// The open worker's work-order card, from the world store: shown while a worker is chosen.
import { useSwarmStore } from "../../state/world";
import WorkerWorkOrderCard from "../workers/WorkerWorkOrderCard";

export default function WorkOrderSlot() {
  const workerId = useSwarmStore((s) => s.workOrderWorkerId);
  if (!workerId) return null;
  return <WorkerWorkOrderCard key={workerId} workerId={workerId} onClose={() => useSwarmStore.getState().closeWorkOrder()} />;
}
