// Shows the flat world for the rest of the session once the 3-D world fails while drawing. A
// lost WebGL context marks WebGL broken (other 3-D parts stop trying); anything else is logged.
import { Component, type ReactNode } from "react";
import { logFromWebview } from "../../queries/desktop";
import { isWebglError, markWebglBroken } from "../../state/webgl";

export default class WorldErrorBoundary extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    const m = error instanceof Error ? error.message : String(error);
    if (isWebglError(m)) markWebglBroken(m);
    else void logFromWebview("warn", "world", `3D mount failed, showing the 2D stand-in: ${m}`);
  }

  render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
