// What the personal layout lays over the world: the voice pill, the shop slot, the companion
// card, the worker's work-order card and the voice session controller. A failure in one of them
// is kept here and never takes the shell down.
import { Component, lazy, Suspense, type ReactNode } from "react";
import WorkOrderSlot from "./WorkOrderSlot";

const VoiceStatusPill = lazy(() => import("./VoiceStatusPill"));
const MarketplaceHud = lazy(() => import("./MarketplaceHud"));
const FocusCardView = lazy(() => import("./FocusCardView"));
const VoiceSessionController = lazy(() => import("./voice/VoiceSessionController"));

export class Quiet extends Component<{ children: ReactNode; scope: string }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }
  componentDidCatch(error: unknown): void {
    console.warn(`[world] ${this.props.scope} stopped:`, error);
  }
  render(): ReactNode {
    return this.state.failed ? null : this.props.children;
  }
}

export default function WorldOverlays({ hudHidden, cardHidden, voice }: { hudHidden: boolean; cardHidden: boolean; voice: boolean }) {
  return (
    <>
      <Quiet scope="voice pill">
        <Suspense fallback={null}>
          <VoiceStatusPill hidden={hudHidden} />
        </Suspense>
      </Quiet>
      <Quiet scope="shop slot">
        <Suspense fallback={null}>
          <MarketplaceHud hidden={hudHidden} />
        </Suspense>
      </Quiet>
      <Quiet scope="companion card">
        <Suspense fallback={null}>
          <FocusCardView hidden={cardHidden} />
        </Suspense>
      </Quiet>
      <Quiet scope="work order">
        <WorkOrderSlot />
      </Quiet>
      {voice && (
        <Quiet scope="voice session">
          <Suspense fallback={null}>
            <VoiceSessionController />
          </Suspense>
        </Quiet>
      )}
    </>
  );
}
