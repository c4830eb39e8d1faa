// The stage's activity effects: sub-agent and worker orbs beside their parents with their birth
// and return arms, and the dispatch cones between places. Both layers age their entries in the
// render loop and write the world store only when something changed.
import { useFrame } from "@react-three/fiber";
import { useRef } from "react";
import { Group } from "three";
import { hexToHsl, hslToHex, registerTheme, themeFromColor, getThemeForAgent } from "../../../state/orbTheme";
import { stringHash, useSwarmStore, type DispatchCone, type SpawnedOrb, type Vec3 } from "../../../state/world";
import { DEFAULT_FOCUS_RADIUS } from "../focusSlot";
import { Arm } from "./Arm";
import { Orb } from "./Orb";

export interface Pose {
  position: Vec3;
  radius: number;
}
export type PoseResolver = (placeId: string) => Pose | null;

const BRIGHTNESS = 1.55;
const NOISE = 0.18;

/** One frame of the spawned orbs' life; null when nothing changed. */
export function ageSpawned(list: readonly SpawnedOrb[], dt: number, onReturn: (parentId: string) => void): SpawnedOrb[] | null {
  let changed = false;
  const out: SpawnedOrb[] = [];
  for (const o of list) {
    if (o.state === "dissolving" && o.dissolve >= 1) {
      changed = true;
      continue;
    }
    const n = { ...o };
    if (n.state === "emerging") {
      if (n.birthDelay > 0) n.birthDelay = Math.max(0, n.birthDelay - dt);
      else n.birthProgress = Math.min(1, n.birthProgress + 0.6 * dt);
      if (n.birthProgress > 0.4) n.coneFade = Math.max(0, n.coneFade - 0.35 * dt);
      if (n.birthProgress >= 1) n.state = "active";
    } else if (n.state === "active") n.coneFade = Math.max(0, n.coneFade - 0.35 * dt);
    else {
      const before = n.dissolve;
      n.dissolve = Math.min(1, n.dissolve + 0.8 * dt);
      if (n.isWorker && before <= 0.6 && n.dissolve > 0.6) onReturn(n.parentId);
    }
    if (
      n.birthDelay !== o.birthDelay ||
      n.birthProgress !== o.birthProgress ||
      n.coneFade !== o.coneFade ||
      n.dissolve !== o.dissolve ||
      n.state !== o.state
    )
      changed = true;
    out.push(n);
  }
  return changed ? out : null;
}

/** One frame of the cones' travel and fade; null when nothing changed. */
export function ageCones(list: readonly DispatchCone[], dt: number): DispatchCone[] | null {
  if (list.length === 0) return null;
  const out: DispatchCone[] = [];
  for (const c of list) {
    const n = { ...c };
    if (n.progress < 1) n.progress = Math.min(1, n.progress + 0.7 * dt);
    else n.fade = Math.max(0, n.fade - 0.8 * dt);
    if (n.progress >= 1 && n.fade <= 0.01) continue;
    out.push(n);
  }
  return out;
}

/** The largest impact of the cones arriving at a place. */
export function coneImpact(cones: readonly DispatchCone[], placeId: string): number {
  let best = 0;
  for (const c of cones) {
    if (c.targetId !== placeId) continue;
    const a = c.progress > 0.85 ? 6.67 * (c.progress - 0.85) : 0;
    const b = c.progress >= 1 ? 0.4 * c.fade * Math.sin(12 * c.fade) : 0;
    best = Math.max(best, (1.5 * a + b) * c.fade);
  }
  return best;
}

/** The shared worker colour from the parent's accent: its hue turned by 150°, blue for greys. */
export function workerColor(parentAccent: string, chosen: string | null): string {
  const p = hexToHsl(parentAccent);
  const w = chosen ? hexToHsl(chosen) : null;
  if (!w || !chosen) {
    if (!p || p[1] < 0.08) return "#4FB3FF";
    return hslToHex(p[0] + 150 / 360, p[1], p[2]);
  }
  if (p && p[1] >= 0.08 && w[1] >= 0.08) {
    const gap = Math.abs(p[0] - w[0]) * 360;
    if (Math.min(gap, 360 - gap) < 40) return hslToHex(w[0] + 150 / 360, w[1], w[2]);
  }
  return chosen;
}

let registeredWorker: string | null = null;
function ensureWorkerTheme(parentId: string): void {
  const c = workerColor(getThemeForAgent(parentId).accent, null);
  if (c === registeredWorker) return;
  registeredWorker = c;
  registerTheme("worker", themeFromColor(c));
}

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];

function SpawnedGroup({ parentId, orbs, ring, pose }: { parentId: string; orbs: SpawnedOrb[]; ring: Vec3; pose: PoseResolver }) {
  const group = useRef<Group>(null);
  useFrame((state) => {
    const g = group.current;
    if (!g) return;
    const p = pose(parentId);
    const at = p?.position ?? ring;
    g.position.set(at[0], at[1], at[2]);
    g.rotation.y = p ? 0.15 * state.clock.elapsedTime : 0;
  });
  const p = pose(parentId);
  const l = p?.radius ?? (parentId === "corvu" ? DEFAULT_FOCUS_RADIUS : 0.75 * DEFAULT_FOCUS_RADIUS);
  const c = DEFAULT_FOCUS_RADIUS * 0.19;
  return (
    <group ref={group}>
      {orbs.map((o) => {
        const R = sub(o.position, ring);
        const k = Math.min(1, o.birthProgress);
        const A: Vec3 = [R[0] * k, R[1] * k, R[2] * k];
        const len = Math.hypot(...A) || 1;
        const theme = o.isWorker ? "worker" : o.agentId;
        const offset = ((stringHash(o.taskId) >>> 0) % 10000) / 100;
        const outFront = o.state === "dissolving" && !o.isWorker ? Math.max(0, 1 - 1.5 * o.dissolve) : o.coneFade;
        const d = o.dissolve;
        const ret = o.isWorker && o.state === "dissolving";
        const retBirth = Math.min(1, d / 0.6);
        const retFront = d <= 0.6 ? 1 : Math.max(0, 1 - (d - 0.6) / 0.4);
        return (
          <group key={o.id}>
            <Orb
              agentId={theme}
              tier={3}
              position={A}
              radius={c}
              noiseAmp={0.05}
              brightness={BRIGHTNESS * 0.3 * (1 + 0.5 * o.coneFade)}
              birthProgress={o.birthProgress}
              dissolve={o.dissolve}
              parentPos={[-A[0], -A[1], -A[2]]}
              birthOrigin={[(0.3 * A[0]) / len, (0.3 * A[1]) / len, (0.3 * A[2]) / len]}
              timeOffset={offset}
            />
            {!ret && outFront > 0.01 && (
              <Arm
                parent={[0, 0, 0]}
                child={A}
                parentTheme={parentId}
                childTheme={theme}
                parentRadius={0.5 * l}
                childRadius={0.5 * c * Math.max(0.3, k)}
                birth={Math.min(1, 1.15 * o.birthProgress)}
                front={outFront}
                brightness={BRIGHTNESS}
                noise={NOISE}
              />
            )}
            {ret && (retBirth > 0 || retFront > 0.01) && (
              <Arm
                parent={A}
                child={[0, 0, 0]}
                parentTheme={theme}
                childTheme={parentId}
                parentRadius={c}
                childRadius={0.5 * l}
                birth={retBirth}
                front={retFront}
                brightness={BRIGHTNESS}
                noise={NOISE}
              />
            )}
            {o.isWorker && (
              <mesh
                visible={false}
                position={A}
                onClick={(e) => {
                  e.stopPropagation();
                  useSwarmStore.getState().openWorkOrder(o.taskId);
                }}
              >
                <sphereGeometry args={[c, 8, 8]} />
              </mesh>
            )}
          </group>
        );
      })}
    </group>
  );
}

export function SpawnedOrbLayer({ pose }: { pose: PoseResolver }) {
  const orbs = useSwarmStore((s) => s.spawnedOrbs);
  const places = useSwarmStore((s) => s.orchestrators);
  useFrame((_, dt) => {
    const s = useSwarmStore.getState();
    if (s.spawnedOrbs.length === 0) return;
    const next = ageSpawned(s.spawnedOrbs, dt, (parent) => useSwarmStore.getState().markWorkerReturnArrived(parent));
    if (next) useSwarmStore.setState({ spawnedOrbs: next });
  });
  const byParent = new Map<string, SpawnedOrb[]>();
  for (const o of orbs) byParent.set(o.parentId, [...(byParent.get(o.parentId) ?? []), o]);
  const firstWorker = orbs.find((o) => o.isWorker);
  if (firstWorker) ensureWorkerTheme(firstWorker.parentId);
  return (
    <>
      {[...byParent.entries()].map(([parentId, list]) => {
        const place = places.find((p) => p.id === parentId);
        if (!place) return null;
        return <SpawnedGroup key={parentId} parentId={parentId} orbs={list} ring={place.position ?? [0, 0, 0]} pose={pose} />;
      })}
    </>
  );
}

export function ConeLayer({ pose }: { pose: PoseResolver }) {
  const cones = useSwarmStore((s) => s.orchestratorCones);
  const places = useSwarmStore((s) => s.orchestrators);
  useFrame((_, dt) => {
    const s = useSwarmStore.getState();
    const next = ageCones(s.orchestratorCones, dt);
    if (next) useSwarmStore.setState({ orchestratorCones: next });
  });
  if (places.length === 0) return null;
  return (
    <>
      {cones.map((c) => {
        const source = places.find((p) => p.id === c.sourceId) ?? places[0]!;
        const target = places.find((p) => p.id === c.targetId);
        if (!target) return null;
        const sp = pose(source.id);
        const tp = pose(target.id);
        if (!sp || !tp) return null;
        const p = c.progress;
        const f = c.fade;
        const head: Vec3 = [
          sp.position[0] + (tp.position[0] - sp.position[0]) * p,
          sp.position[1] + (tp.position[1] - sp.position[1]) * p,
          sp.position[2] + (tp.position[2] - sp.position[2]) * p,
        ];
        const sourceTheme = source === places[0] ? "corvu" : source.id;
        return (
          <group key={c.id}>
            <Arm
              parent={sp.position}
              child={head}
              parentTheme={sourceTheme}
              childTheme={target.id}
              parentRadius={sp.radius}
              childRadius={tp.radius * Math.max(0.3, p)}
              birth={1}
              front={f}
              brightness={BRIGHTNESS * (1 + 0.3 * (1 - f))}
              noise={NOISE}
            />
            {f - 0.15 > 0.01 && (
              <Arm
                parent={sp.position}
                child={head}
                parentTheme={sourceTheme}
                childTheme={target.id}
                parentRadius={sp.radius * 0.08}
                childRadius={tp.radius * Math.max(0.3, p) * 0.08}
                birth={1}
                front={f - 0.15}
                brightness={BRIGHTNESS * 2.2}
                noise={NOISE * 0.3}
              />
            )}
          </group>
        );
      })}
    </>
  );
}
