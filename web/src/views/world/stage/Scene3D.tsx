// The 3-D world: a transparent full-window scene in which the companions float as orbs in their
// focus slots, beside the Brain and the Marketplace. Focus moves slide the layers sideways; the
// activity effects, the pulses and the bloom run in the render loop on mutable records.
import { Canvas, useFrame, useStore, useThree } from "@react-three/fiber";
import { BloomEffect, EffectComposer, EffectPass, RenderPass } from "postprocessing";
import { useEffect, useMemo, useRef, useState } from "react";
import { Group, HalfFloatType, Vector3 } from "three";
import { brainPlacePose, useBrainPlace } from "../../../state/brainPlace";
import { useGraphicsStore } from "../../../state/graphics";
import { getThemeForAgent } from "../../../state/orbTheme";
import { useVoiceStore } from "../../../state/voice";
import { focusedPlace, useSwarmStore, type WorldEntry } from "../../../state/world";
import {
  CAMERA_DISTANCE,
  CAMERA_HEIGHT,
  DEFAULT_FOCUS_RADIUS,
  ENTRY_OFFSET,
  LOOK_AT_OFFSET,
  SLIDE_SECONDS,
  crispFactor,
  groupOffscreenDistance,
  layoutFocusSlots,
  offscreenDistance,
  swapDirection,
  type Vec3,
} from "../focusSlot";
import { prefersReducedMotion } from "../reducedMotion";
import { advanceCrossing, brainWeight, easeOutBack, isLayerActive, layerOf, requestLayer, setDistances, stageCrossing } from "./crossing";
import { ConeLayer, SpawnedOrbLayer, coneImpact, type Pose } from "./Effects";
import { Orb } from "./Orb";
import { canvasAntialias, frameIntervalMs, pacedLoop, SOFTWARE_SCENE_PIXEL_RATIO, stirScenes } from "../../../ui/framePacing";

export const STAGE_ORB_RADIUS = 1.6;
const PLACE_RADIUS = DEFAULT_FOCUS_RADIUS;
const NOISE = 0.18;
const BRIGHTNESS = 1.55;

/** Where each companion's orb is this frame, for the effect layers. */
const poses = new Map<string, Pose>();
export const resolvePose = (id: string): Pose | null => poses.get(id) ?? null;

interface SlotAnim {
  from: Vec3;
  to: Vec3;
  fromScale: number;
  toScale: number;
  progress: number;
  position: Vec3;
  scale: number;
}

// The focus always sits at the origin, so the camera's goal is the same for every layout.
const CAMERA_GOAL = { pos: new Vector3(0, CAMERA_HEIGHT, CAMERA_DISTANCE), look: new Vector3(0, LOOK_AT_OFFSET, 0) };

function CameraRig() {
  const { camera } = useThree();
  const first = useRef(true);
  const look = useRef(new Vector3(0, LOOK_AT_OFFSET, 0));
  const goal = CAMERA_GOAL;
  useFrame((_, raw) => {
    if (first.current) {
      camera.position.copy(goal.pos);
      look.current.copy(goal.look);
      first.current = false;
    } else {
      const dt = Math.min(raw, 0.05);
      camera.position.lerp(goal.pos, 1 - 0.02 ** dt);
      look.current.lerp(goal.look, 1 - 0.05 ** dt);
    }
    camera.lookAt(look.current);
  });
  return null;
}

const isEmpty = (o: object) => {
  for (const _ in o) return false;
  return true;
};

function PulseDecay() {
  useFrame((_, raw) => {
    const dt = Math.min(raw, 0.05);
    const s = useSwarmStore.getState();
    if (s.corvuDispatchFlash === 0 && isEmpty(s.dispatchPulses)) return;
    let changed = false;
    const pulses: Record<string, number> = {};
    for (const [k, v] of Object.entries(s.dispatchPulses)) {
      const n = Math.max(0, v - 0.8 * dt);
      if (n !== v) changed = true;
      if (n > 0) pulses[k] = n;
      else changed = true;
    }
    const flash = Math.max(0, s.corvuDispatchFlash - 1.6 * dt);
    if (flash !== s.corvuDispatchFlash) changed = true;
    if (changed) useSwarmStore.setState({ dispatchPulses: pulses, corvuDispatchFlash: flash });
  });
  return null;
}

function CompanionOrb({
  entry,
  index,
  anim,
  focused,
  hovered,
  onHover,
}: {
  entry: WorldEntry;
  index: number;
  anim: SlotAnim;
  focused: boolean;
  hovered: boolean;
  onHover: (id: string | null) => void;
}) {
  const group = useRef<Group>(null);
  const awake = useVoiceStore((s) => s.awake);
  const thinking = useVoiceStore((s) => s.agentState === "thinking");
  const pulse = useSwarmStore((s) =>
    index === 0 && s.corvuDispatchFlash > 0 ? 1.5 * s.corvuDispatchFlash ** 2 : pulseOf(s.dispatchPulses[entry.id] ?? 0),
  );
  const impact = useSwarmStore((s) => coneImpact(s.orchestratorCones, entry.id));
  const worldHidden = useSwarmStore((s) => s.worldViewHidden);
  const v = Math.max(pulse, impact);
  const h = hovered && !focused ? 0.18 : 0;
  const radius = PLACE_RADIUS * anim.toScale;
  useFrame(() => {
    const g = group.current;
    if (!g) return;
    const x = anim.position[0] + stageCrossing.offsets.corvu;
    g.position.set(x, anim.position[1], anim.position[2]);
    g.scale.setScalar(anim.toScale > 0 ? anim.scale / anim.toScale : 1);
    poses.set(entry.id, { position: [x, anim.position[1], anim.position[2]], radius: PLACE_RADIUS * anim.scale });
  });
  useEffect(() => () => void poses.delete(entry.id), [entry.id]);
  const accent = getThemeForAgent(entry.id).accent;
  return (
    <group ref={group}>
      <Orb
        agentId={entry.id}
        tier={1}
        radius={radius}
        noiseAmp={NOISE + 0.15 * v}
        brightness={BRIGHTNESS * (1 + v + h)}
        focused={focused}
        liveVoice={focused && awake}
        thinking={focused && thinking}
        crisp={focused ? 1 : crispFactor(anim.toScale)}
      />
      <pointLight color={accent} intensity={0.3 * (focused ? 1 : anim.toScale)} distance={12} decay={2} />
      {/* Only for the pointer: hidden meshes are still hit, and drawing a clear sphere would
          cost a blended sphere's worth of pixels every frame for nothing. */}
      <mesh
        visible={false}
        onPointerOver={(e) => {
          e.stopPropagation();
          if (!focused && !worldHidden) onHover(entry.id);
        }}
        onPointerOut={() => onHover(null)}
        onClick={(e) => e.stopPropagation()}
      >
        <sphereGeometry args={[radius * 1.2, 16, 16]} />
      </mesh>
    </group>
  );
}

function pulseOf(q: number): number {
  return q > 0 ? 1.2 * q + 0.4 * q * Math.sin(12 * q) : 0;
}

function CompanionRow({ aspect }: { aspect: number }) {
  const places = useSwarmStore((s) => s.orchestrators);
  const focusIndex = useSwarmStore((s) => s.focusIndex);
  const companions = useMemo(() => places.filter((p) => !p.kind), [places]);
  const lastCompanion = useRef(0);
  const focused = focusedPlace({ orchestrators: places, focusIndex });
  const idx = companions.findIndex((c) => c.id === focused?.id);
  if (idx >= 0) lastCompanion.current = idx;
  const focusAmong = Math.min(lastCompanion.current, Math.max(0, companions.length - 1));
  const layout = useMemo(
    () => layoutFocusSlots(companions.length, focusAmong, aspect, PLACE_RADIUS),
    [companions.length, focusAmong, aspect],
  );
  const anims = useRef(new Map<string, SlotAnim>());
  const [hovered, setHovered] = useState<string | null>(null);

  useEffect(() => {
    document.body.style.cursor = hovered ? "pointer" : "";
  }, [hovered]);
  useEffect(() => () => void (document.body.style.cursor = ""), []);

  // Slot targets: new companions fly in from the side, moved ones start a new slide.
  const reduced = prefersReducedMotion();
  const seen = new Set<string>();
  companions.forEach((c, i) => {
    seen.add(c.id);
    const slot = layout.slots[i];
    if (!slot) return;
    const a = anims.current.get(c.id);
    if (!a) {
      const instant = anims.current.size === 0 || reduced;
      const start: Vec3 = instant ? slot.position : [i % 2 === 0 ? ENTRY_OFFSET : -ENTRY_OFFSET, slot.position[1], slot.position[2]];
      anims.current.set(c.id, {
        from: start,
        to: slot.position,
        fromScale: instant ? slot.scale : 0,
        toScale: slot.scale,
        progress: instant ? 1 : 0,
        position: [...start],
        scale: instant ? slot.scale : 0,
      });
    } else if (a.to.some((v, k) => v !== slot.position[k]) || a.toScale !== slot.scale) {
      a.from = [...a.position];
      a.fromScale = a.scale;
      a.to = slot.position;
      a.toScale = slot.scale;
      a.progress = reduced ? 1 : 0;
      if (reduced) {
        a.position = [...slot.position];
        a.scale = slot.scale;
      }
    }
  });
  for (const id of [...anims.current.keys()]) if (!seen.has(id)) anims.current.delete(id);

  // The row's off-screen distance follows the layout.
  useEffect(() => {
    setDistances(stageCrossing, {
      corvu: groupOffscreenDistance(layout.slots, PLACE_RADIUS, aspect),
      brain: offscreenDistance(2.2 * PLACE_RADIUS, aspect),
      marketplace: offscreenDistance(PLACE_RADIUS, aspect),
    });
  }, [layout, aspect]);

  useFrame((_, dt) => {
    for (const a of anims.current.values()) {
      if (a.progress >= 1) continue;
      a.progress = Math.min(1, a.progress + dt / SLIDE_SECONDS);
      const e = easeOutBack(a.progress);
      for (let k = 0; k < 3; k++) a.position[k] = a.from[k]! + (a.to[k]! - a.from[k]!) * e;
      a.scale = a.fromScale + (a.toScale - a.fromScale) * Math.max(0, Math.min(1, e));
    }
  });

  return (
    <>
      {companions.map((c) => {
        const a = anims.current.get(c.id);
        if (!a) return null;
        return (
          <CompanionOrb
            key={c.id}
            entry={c}
            index={places.indexOf(c)}
            anim={a}
            focused={focused?.id === c.id}
            hovered={hovered === c.id}
            onHover={setHovered}
          />
        );
      })}
    </>
  );
}

// The Brain place holds the memory globe, which draws on its own layer over the stage: this place
// tells it when its layer is on screen and where the crossing has slid it.
function BrainPlace() {
  const origin = useMemo(() => new Vector3(), []);
  const at = useMemo(() => new Vector3(), []);
  useFrame(({ camera, size }) => {
    const on = isLayerActive(stageCrossing, "brain");
    useBrainPlace.getState().setActive(on);
    // The slide on screen: the place's offset projected through the camera at the focus point.
    origin.set(0, 0, 0).project(camera);
    at.set(stageCrossing.offsets.brain, 0, 0).project(camera);
    brainPlacePose.shiftPx = on ? ((at.x - origin.x) * size.width) / 2 : 0;
  });
  useEffect(
    () => () => {
      useBrainPlace.getState().setActive(false);
      brainPlacePose.shiftPx = 0;
    },
    [],
  );
  return null;
}

function CrossingDriver({ reduced }: { reduced: boolean }) {
  const focusIndex = useSwarmStore((s) => s.focusIndex);
  const places = useSwarmStore((s) => s.orchestrators);
  const prev = useRef(focusIndex);
  useEffect(() => {
    const place = focusedPlace({ orchestrators: places, focusIndex });
    const target = layerOf(place);
    const c = stageCrossing;
    if (!(c.phase === "idle" && c.settled === target))
      requestLayer(c, target, swapDirection(prev.current, focusIndex, places.length), reduced);
    prev.current = focusIndex;
  }, [focusIndex, places, reduced]);
  useFrame((_, dt) => advanceCrossing(stageCrossing, dt));
  return null;
}

const ORBS_LOOK = { threshold: 0.35, smoothing: 0.9, intensity: 0.9, radius: 0.7 };
const BRAIN_LOOK = { threshold: 0.65, smoothing: 0.1, intensity: 0.45, radius: 0.45 };

function Bloom() {
  const { gl, scene, camera, size } = useThree();
  const parts = useMemo(() => {
    const composer = new EffectComposer(gl, { frameBufferType: HalfFloatType, multisampling: 0 });
    const bloom = new BloomEffect({
      luminanceThreshold: ORBS_LOOK.threshold,
      luminanceSmoothing: ORBS_LOOK.smoothing,
      intensity: ORBS_LOOK.intensity,
      mipmapBlur: true,
      radius: ORBS_LOOK.radius,
    });
    composer.addPass(new RenderPass(scene, camera));
    composer.addPass(new EffectPass(camera, bloom));
    return { composer, bloom, applied: { ...ORBS_LOOK } };
  }, [gl, scene, camera]);
  useEffect(() => parts.composer.setSize(size.width, size.height), [parts, size]);
  useEffect(() => () => parts.composer.dispose(), [parts]);
  useFrame((_, dt) => {
    const w = brainWeight(stageCrossing);
    const k = 1 - 0.02 ** Math.min(dt, 0.1);
    const a = parts.applied;
    for (const key of ["threshold", "smoothing", "intensity", "radius"] as const) {
      const target = ORBS_LOOK[key] + (BRAIN_LOOK[key] - ORBS_LOOK[key]) * w;
      a[key] += (target - a[key]) * k;
    }
    parts.bloom.luminanceMaterial.threshold = a.threshold;
    parts.bloom.luminanceMaterial.smoothing = a.smoothing;
    parts.bloom.intensity = a.intensity;
    parts.bloom.mipmapBlurPass.radius = a.radius;
    parts.composer.render(dt);
  }, 1);
  return null;
}

function ContextWatch() {
  const { gl } = useThree();
  const [lost, setLost] = useState<string | null>(null);
  useEffect(() => {
    const canvas = gl.domElement;
    const on = (e: Event) => {
      e.preventDefault();
      setLost("WebGL context lost");
    };
    canvas.addEventListener("webglcontextlost", on);
    return () => canvas.removeEventListener("webglcontextlost", on);
  }, [gl]);
  if (lost) throw new Error(lost);
  return null;
}

function Scene({ aspect }: { aspect: number }) {
  const bloomEnabled = useGraphicsStore((s) => s.bloomEnabled);
  const reduced = prefersReducedMotion();
  return (
    <>
      <fogExp2 attach="fog" args={["#0A0A0C", 0.009]} />
      <ambientLight intensity={0.15} />
      <pointLight position={[5, 4, 3]} intensity={0.8} color="#ff6d00" distance={20} />
      <pointLight position={[-4, -2, 4]} intensity={0.3} color="#e91e8c" distance={15} />
      <pointLight position={[0, 0, -5]} intensity={0.2} color="#ff8c42" distance={12} />
      <ContextWatch />
      <CrossingDriver reduced={reduced} />
      <CameraRig />
      <CompanionRow aspect={aspect} />
      <BrainPlace />
      <ConeLayer pose={resolvePose} />
      <SpawnedOrbLayer pose={resolvePose} />
      <PulseDecay />
      {bloomEnabled && <Bloom />}
    </>
  );
}

export default function Scene3D() {
  const resolution = useGraphicsStore((s) => s.resolution);
  // Nobody sees the stage while a full-screen view covers it: drawing it anyway keeps the GPU (or,
  // with software rendering, a whole core) busy and slows every other page of this browser.
  const hidden = useSwarmStore((s) => s.worldViewHidden);
  const [aspect, setAspect] = useState(16 / 9);
  // Drawn by the paced clock (framePacing.ts): every display frame on a GPU, at its bound under a
  // software renderer in the display frames the sea behind it draws in, and at rest while another
  // application has the focus, but for a while after anything in the world changed.
  const [interval] = useState(frameIntervalMs);
  useEffect(() => useSwarmStore.subscribe(() => stirScenes()), []);
  return (
    <Canvas
      data-testid="world-canvas"
      frameloop="never"
      camera={{ position: [0, 0.8, 5.5], fov: 50 }}
      gl={{ alpha: true, antialias: resolution >= 1.5 && canvasAntialias(), powerPreference: "high-performance" }}
      dpr={interval > 0 ? SOFTWARE_SCENE_PIXEL_RATIO : [1, resolution]}
      eventSource={document.body}
      eventPrefix="client"
      onCreated={({ gl, size }) => {
        gl.setClearColor(0x000000, 0);
        setAspect(size.width / Math.max(1, size.height));
      }}
      resize={{ debounce: 50 }}
      style={{ position: "absolute", inset: 0 }}
    >
      <AspectWatch onAspect={setAspect} />
      {!hidden && <PacedFrames interval={interval} />}
      <Scene aspect={aspect} />
    </Canvas>
  );
}

function PacedFrames({ interval }: { interval: number }) {
  const store = useStore();
  useEffect(() => {
    // The scene's clock runs on the display frames' times; the first paced frame is its start.
    store.getState().clock.elapsedTime = performance.now() / 1000;
    const loop = pacedLoop((now) => store.getState().advance(now / 1000), interval);
    loop.start();
    return () => loop.stop();
  }, [store, interval]);
  return null;
}

function AspectWatch({ onAspect }: { onAspect: (a: number) => void }) {
  const { size } = useThree();
  useEffect(() => onAspect(Math.round((size.width / Math.max(1, size.height)) * 1000) / 1000), [size, onAspect]);
  return null;
}
