// Loaded with the shell: catches the first open request and loads the artifact window (with its
// markdown renderer) only then, so a request made before the window's code arrived is not lost.
import { lazy, Suspense, useEffect, useState } from "react";
import { ARTIFACT_WINDOW_OPEN_EVENT, openRequestOf, type OpenRequest } from "../../state/panels";

const ArtifactWindow = lazy(() => import("./ArtifactWindow"));

export function ArtifactWindowHost() {
  const [first, setFirst] = useState<OpenRequest | null>(null);
  useEffect(() => {
    if (first) return;
    const onOpen = (e: Event) => setFirst((f) => f ?? openRequestOf(e));
    window.addEventListener(ARTIFACT_WINDOW_OPEN_EVENT, onOpen);
    return () => window.removeEventListener(ARTIFACT_WINDOW_OPEN_EVENT, onOpen);
  }, [first]);
  if (!first) return null;
  return (
    <Suspense fallback={null}>
      <ArtifactWindow initialRequest={first} />
    </Suspense>
  );
}

export default ArtifactWindowHost;
