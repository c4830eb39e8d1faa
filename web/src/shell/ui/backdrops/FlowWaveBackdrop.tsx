// The moving sea is not built yet; until it is, the still backdrop stands in for it.
import { StaticSeaBackdrop } from "./StaticSeaBackdrop";

export default function FlowWaveBackdrop({ depth = "far" }: { depth?: "far" | "near" }) {
  return <StaticSeaBackdrop depth={depth} />;
}
