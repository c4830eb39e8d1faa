// Mounted once by the shell in the personal layout: runs the voice controller and, while a token
// and an address are held, the room session (its code, and the room client, load only then).
import { lazy, Suspense, useEffect, useState, useSyncExternalStore } from "react";
import { createVoiceController, type ConnectionView, type VoiceController } from "./controller";
import type { VoiceRoom } from "./room";

const LiveKitSession = lazy(() => import("./LiveKitSession"));

const IDLE: ConnectionView = { token: null, wsUrl: null, roomName: null, key: 0 };
const idleView = () => IDLE;
const noSubscribe = () => () => undefined;

export default function VoiceSessionController({ makeRoom }: { makeRoom?: () => VoiceRoom } = {}) {
  // Made in the effect, so a remount (or a development double mount) never leaves a second
  // controller listening.
  const [controller, setController] = useState<VoiceController | null>(null);
  useEffect(() => {
    const c = createVoiceController();
    setController(c);
    return () => c.dispose();
  }, []);
  const view = useSyncExternalStore(controller?.subscribe ?? noSubscribe, controller?.view ?? idleView);

  return (
    <div
      data-testid="voice-session"
      style={{ position: "fixed", width: 0, height: 0, overflow: "hidden", pointerEvents: "none" }}
      onKeyDown={(e) => e.stopPropagation()}
      onKeyUp={(e) => e.stopPropagation()}
    >
      {controller && view.token && view.wsUrl && (
        <Suspense fallback={null}>
          <LiveKitSession
            key={view.key}
            ref={(h) => controller.setHandle(h)}
            token={view.token}
            wsUrl={view.wsUrl}
            roomName={view.roomName}
            onConnected={controller.onConnected}
            onDisconnect={controller.onDisconnect}
            makeRoom={makeRoom}
          />
        </Suspense>
      )}
    </div>
  );
}
