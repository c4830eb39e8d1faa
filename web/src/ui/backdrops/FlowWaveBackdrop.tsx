// The live sea when graphics are usable, the still sea otherwise or once it has failed.
import { Component, useEffect, useRef, useState, type ReactNode } from "react";
import { markWebglBroken, useWebglAllowed } from "../../state/webgl";
import { startFlowWave } from "./flowWaveEngine";
import {
  CONTEXT_LOSS_GRACE_MS,
  CONTEXT_LOST_REASON,
  DEFAULT_SEA_PALETTE,
  SELF_MASKED_SEA_STYLE,
  seaLayerStyle,
  type SeaDepth,
} from "./sea";
import { StaticSeaBackdrop } from "./StaticSeaBackdrop";

/** Any error while drawing the live sea leaves the still sea with the default palette. */
class SeaBoundary extends Component<{ depth: SeaDepth; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <StaticSeaBackdrop depth={this.props.depth} palette={DEFAULT_SEA_PALETTE} /> : this.props.children;
  }
}

function LiveSea({ depth, paused, onFailed }: { depth: SeaDepth; paused: boolean; onFailed: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const live = useRef<ReturnType<typeof startFlowWave> | null>(null);
  const [selfMasked, setSelfMasked] = useState(false);
  const pausedNow = useRef(paused);
  pausedNow.current = paused;
  useEffect(() => live.current?.setPaused(paused), [paused]);
  useEffect(() => {
    const container = host.current;
    if (!container) return;
    let sea: ReturnType<typeof startFlowWave>;
    try {
      sea = startFlowWave(container, depth);
    } catch (e) {
      markWebglBroken(e instanceof Error ? e.message : String(e));
      onFailed();
      return;
    }
    // A lost context may come back; the browser is let to restore it within the grace time.
    let lossTimer: ReturnType<typeof setTimeout> | null = null;
    const onLost = (e: Event) => {
      e.preventDefault();
      if (lossTimer !== null) return;
      lossTimer = setTimeout(() => {
        lossTimer = null;
        markWebglBroken(CONTEXT_LOST_REASON);
        onFailed();
      }, CONTEXT_LOSS_GRACE_MS);
    };
    const onRestored = () => {
      if (lossTimer !== null) clearTimeout(lossTimer);
      lossTimer = null;
    };
    sea.canvas.addEventListener("webglcontextlost", onLost);
    sea.canvas.addEventListener("webglcontextrestored", onRestored);
    sea.setPaused(pausedNow.current);
    setSelfMasked(sea.masksItself);
    live.current = sea;
    return () => {
      live.current = null;
      if (lossTimer !== null) clearTimeout(lossTimer);
      sea.canvas.removeEventListener("webglcontextlost", onLost);
      sea.canvas.removeEventListener("webglcontextrestored", onRestored);
      sea.stop();
    };
  }, [depth, onFailed]);
  return (
    <div
      ref={host}
      className="sea-backdrop"
      aria-hidden="true"
      data-testid="flow-wave-backdrop"
      style={selfMasked ? SELF_MASKED_SEA_STYLE : seaLayerStyle(depth)}
    />
  );
}

/** `paused`: the sea is covered (still mounted, so it comes back as it was) and draws nothing. */
export default function FlowWaveBackdrop({ depth = "world", paused = false }: { depth?: SeaDepth; paused?: boolean }) {
  const allowed = useWebglAllowed();
  const [failed, setFailed] = useState(false);
  const fail = useRef(() => setFailed(true)).current;
  if (!allowed || failed) return <StaticSeaBackdrop depth={depth} />;
  return (
    <SeaBoundary depth={depth}>
      <LiveSea depth={depth} paused={paused} onFailed={fail} />
    </SeaBoundary>
  );
}

export { FlowWaveBackdrop };
