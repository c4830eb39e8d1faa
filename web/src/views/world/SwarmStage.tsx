// The world behind every panel: the wave backdrop and either the 3-D stage (loaded on demand) or,
// when this machine cannot draw 3-D, the flat world. It keeps the places in step with the
// companions list and turns the companions' activity into the stage's effects.
import { useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { fetchInflightTasks, worldHelpersQuery, type WorldHelper } from "../../queries/world";
import { useEventStore } from "../../state/activityEvents";
import { registerAgents } from "../../state/agentNames";
import { getThemeForAgent, registerHelperTheme, useOrbThemeVersion } from "../../state/orbTheme";
import { useRightInset, useRightFull } from "../../state/stageArea";
import { probeWebgl, useWebglAllowed } from "../../state/webgl";
import { focusedPlace, useSwarmStore, type HelperRecord } from "../../state/world";
import FlowWaveBackdrop from "../../ui/backdrops/FlowWaveBackdrop";
import { isLayerActive, stageCrossing, watchCrossing } from "./stage/crossing";
import { createActivityListener, RETRY_MS } from "./stage/activity";
import OrbStandIn from "./OrbStandIn";
import WorldErrorBoundary from "./WorldErrorBoundary";
import "./world.css";

const Scene3D = lazy(() => import("./stage/Scene3D"));
const WebGLOffNotice = lazy(() => import("./WebGLOffNotice"));
const MarketplaceTeaser = lazy(() => import("./stage/MarketplaceTeaser"));

const isOrch = (h: WorldHelper) => h.is_orchestrator === true || h.agent_type === "orchestrator";

/** Applies a fresh companions list to the world; `lastCount` keeps the count applied last. */
export function syncCompanions(list: readonly WorldHelper[], lastCount: { current: number }): void {
  const companions = list.filter((h) => h.agent_type !== "bot" && !h.parent_companion_id);
  if (companions.length === 0) return;
  const key = (ids: string[]) => [...ids].sort().join(",");
  const places = useSwarmStore.getState().orchestrators.filter((p) => !p.kind);
  const live = companions.filter((h) => !h.is_pinned);
  if (key(live.map((h) => h.id)) === key(places.map((p) => p.id)) && companions.length === lastCount.current) return;
  lastCount.current = companions.length;
  for (const h of list) registerHelperTheme(h.id, h.name ?? "", h.color ?? null, { orchestrator: isOrch(h) });
  registerAgents(list);
  useSwarmStore.getState().setOrchestratorsFromHelpers(companions.map((h) => ({ ...h, name: h.name ?? "" }) as HelperRecord));
}

/** The flat world: one breathing orb in the focused companion's colour. */
export function WorldStandIn() {
  const place = useSwarmStore((s) => focusedPlace(s));
  const inset = useRightInset();
  useOrbThemeVersion((s) => s.version);
  const color = getThemeForAgent(place?.id ?? "corvu").accent;
  return (
    <div className="ws-flat" style={{ right: inset }} data-testid="world-stand-in">
      <div style={{ transform: "translateY(-6vh)" }}>
        <OrbStandIn color={color} size={180} />
      </div>
    </div>
  );
}

function useActivity(companionsKnown: boolean): void {
  const qc = useQueryClient();
  const listener = useRef<ReturnType<typeof createActivityListener> | null>(null);
  useEffect(() => {
    const l = createActivityListener((keys) => keys.forEach((k) => void qc.invalidateQueries({ queryKey: k })));
    listener.current = l;
    const store = useEventStore;
    void store.getState().connect();
    const feed = () => l.consume(store.getState().events, store.getState().historyReady);
    feed();
    const unsub = store.subscribe(feed);
    const timer = setInterval(() => l.retry(), RETRY_MS);
    return () => {
      unsub();
      clearInterval(timer);
      listener.current = null;
    };
  }, [qc]);
  // Tasks already running are placed once the companions are known, so each finds its parent.
  const inflightTaken = useRef(false);
  useEffect(() => {
    if (!companionsKnown || inflightTaken.current) return;
    inflightTaken.current = true;
    let live = true;
    void fetchInflightTasks().then((tasks) => live && listener.current?.takeInflight(tasks));
    return () => {
      live = false;
    };
  }, [companionsKnown]);
}

const subscribeToStage = (onChange: () => void) => watchCrossing(stageCrossing, onChange);
const marketplaceActive = () => isLayerActive(stageCrossing, "marketplace");

function TeaserSlot() {
  const hidden = useSwarmStore((s) => s.worldViewHidden || s.switcherHidden);
  // Told by the crossing when its layers change: no frame loop of its own, so a view at rest
  // (or a hidden world) costs nothing here.
  const active = useSyncExternalStore(subscribeToStage, marketplaceActive);
  if (hidden || !active) return null;
  return (
    <Suspense fallback={null}>
      <MarketplaceTeaser crossing={stageCrossing} />
    </Suspense>
  );
}

function Stage({ className }: { className?: string }) {
  const [probed] = useState(() => probeWebgl());
  const allowed = useWebglAllowed() && probed;
  const lastCount = useRef(0);
  useRightFull();
  const helpers = worldHelpersQuery.use([], { staleTime: 5000, refetchOnWindowFocus: true });
  const [companionsKnown, setCompanionsKnown] = useState(false);
  useEffect(() => {
    if (helpers.data && helpers.data.length > 0) {
      syncCompanions(helpers.data, lastCount);
      setCompanionsKnown(true);
    } else if (helpers.isError) setCompanionsKnown(true);
  }, [helpers.data, helpers.isError]);
  useActivity(companionsKnown);
  // Counts for tests and tools that look at the page from outside.
  const companions = useSwarmStore((s) => s.orchestrators.filter((p) => !p.kind).length);
  const spawned = useSwarmStore((s) => s.spawnedOrbs.length);
  const covered = useSwarmStore((s) => s.worldViewHidden);

  return (
    <div
      className={`ws-stage${className ? ` ${className}` : ""}`}
      data-testid="swarm-stage"
      data-world={allowed ? "3d" : "flat"}
      data-companions={companions}
      data-spawned={spawned}
    >
      <FlowWaveBackdrop paused={covered} />
      {allowed ? (
        <WorldErrorBoundary fallback={<WorldStandIn />}>
          <Suspense fallback={null}>
            <Scene3D />
          </Suspense>
          <TeaserSlot />
        </WorldErrorBoundary>
      ) : (
        <>
          <WorldStandIn />
          <Suspense fallback={null}>
            <WebGLOffNotice />
          </Suspense>
        </>
      )}
    </div>
  );
}

/** The stage, kept from taking the shell down when something outside the 3-D scene fails. */
export default function SwarmStage({ className }: { className?: string }) {
  return (
    <WorldErrorBoundary fallback={<WorldStandIn />}>
      <Stage className={className} />
    </WorldErrorBoundary>
  );
}
