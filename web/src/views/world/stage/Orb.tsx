// One companion's orb: a sphere of glowing particles that breathes, ripples, swells with the
// voice, spins faster while thinking, is born out of its parent and dissolves into dust.
import { useFrame } from "@react-three/fiber";
import { useEffect, useMemo, useRef } from "react";
import { AdditiveBlending, BufferAttribute, BufferGeometry, Color, Group, ShaderMaterial, Vector3 } from "three";
import { useGraphicsStore } from "../../../state/graphics";
import { getThemeForAgent } from "../../../state/orbTheme";
import { voiceAmplitudeRaw } from "../../../state/voice";
import { fibonacciSphere, particleCount } from "./geometry";
import { ORB_FRAGMENT, ORB_VERTEX } from "./shaders";

export interface OrbProps {
  agentId: string;
  tier?: 1 | 2 | 3;
  position?: [number, number, number];
  radius?: number;
  noiseAmp?: number;
  brightness?: number;
  voiceAmplitude?: number;
  liveVoice?: boolean;
  thinking?: boolean;
  birthProgress?: number;
  dissolve?: number;
  parentPos?: [number, number, number];
  birthOrigin?: [number, number, number];
  timeOffset?: number;
  dimpleDirections?: Array<[number, number, number]>;
  birthSweep?: number;
  focused?: boolean;
  crisp?: number;
}

// Read every frame; shared so that a frame allocates nothing.
const ORIGIN: [number, number, number] = [0, 0, 0];
const NONE: Array<[number, number, number]> = [];
const UP = new Vector3(0, 1, 0);

const easeLevel = (level: number, on: boolean, dt: number) => {
  const next = level + ((on ? 1 : 0) - level) * (on ? 5 : 1.2) * dt;
  return next < 0.01 && !on ? 0 : next;
};

export function Orb(props: OrbProps) {
  const { agentId, tier = 1, position = [0, 0, 0] } = props;
  const density = useGraphicsStore((s) => s.particleDensity);
  const n = particleCount(tier, density);
  const geometry = useMemo(() => {
    const g = new BufferGeometry();
    g.setAttribute("position", new BufferAttribute(fibonacciSphere(n), 3));
    return g;
  }, [n]);
  const material = useMemo(
    () =>
      new ShaderMaterial({
        vertexShader: ORB_VERTEX,
        fragmentShader: ORB_FRAGMENT,
        transparent: true,
        depthWrite: false,
        blending: AdditiveBlending,
        uniforms: {
          uTime: { value: 0 },
          uRadius: { value: 1.5 },
          uVoice: { value: 0 },
          uNoise: { value: 0.06 },
          uBirth: { value: 1 },
          uDissolve: { value: 0 },
          uSweep: { value: 0 },
          uFocusScale: { value: 1 },
          uObjScale: { value: 1 },
          uPixelRatio: { value: 1 },
          uParentPos: { value: new Vector3() },
          uBirthOrigin: { value: new Vector3() },
          uDimples: { value: Array.from({ length: 8 }, () => new Vector3()) },
          uDimpleCount: { value: 0 },
          uEquator: { value: new Color() },
          uPole: { value: new Color() },
          uBrightness: { value: 1 },
        },
      }),
    [],
  );
  useEffect(() => () => geometry.dispose(), [geometry]);
  useEffect(() => () => material.dispose(), [material]);

  const group = useRef<Group>(null);
  const live = useRef({ thinking: 0, spin: 0, amp: 0 });
  const latest = useRef(props);
  latest.current = props;
  const scratch = useMemo(() => new Vector3(), []);

  useFrame((state, dt) => {
    const p = latest.current;
    const l = live.current;
    const u = material.uniforms;
    const T = state.clock.elapsedTime;
    const birth = p.birthProgress ?? 1;
    l.thinking = easeLevel(l.thinking, p.thinking === true, dt);
    l.spin += 0.4 * l.thinking * dt + (birth < 1 ? 0.25 * (1 - birth) * dt : 0);
    const turn = 0.15 * T + l.spin;
    if (group.current) group.current.rotation.y = turn;
    const source = p.liveVoice ? voiceAmplitudeRaw : (p.voiceAmplitude ?? 0);
    l.amp = source > l.amp ? 0.15 * l.amp + 0.85 * source : 0.82 * l.amp + 0.18 * source;
    const a = l.amp;
    const voiceA = p.liveVoice ? a : 0;
    const theme = getThemeForAgent(agentId);
    const focusedOrCrisp = p.focused ? 1.25 : (p.crisp ?? 1);
    u.uTime!.value = T + (p.timeOffset ?? 0);
    u.uRadius!.value = p.radius ?? 1.5;
    u.uVoice!.value = a;
    u.uNoise!.value = (p.noiseAmp ?? 0.06) + 0.52 * voiceA + 0.08 * l.thinking;
    u.uBrightness!.value = ((p.brightness ?? 1) * 1.25 * focusedOrCrisp + 6.96 * voiceA + 1.8 * l.thinking) * theme.brightness;
    u.uFocusScale!.value = p.focused ? 1.15 * 1.25 : (p.crisp ?? 1);
    u.uBirth!.value = birth;
    u.uDissolve!.value = p.dissolve ?? 0;
    u.uSweep!.value = p.birthSweep ?? 0;
    u.uPixelRatio!.value = state.gl.getPixelRatio();
    const ws = group.current?.getWorldScale(scratch);
    u.uObjScale!.value = ws ? ws.x : 1;
    (u.uParentPos!.value as Vector3).fromArray(p.parentPos ?? ORIGIN);
    (u.uBirthOrigin!.value as Vector3).fromArray(p.birthOrigin ?? ORIGIN);
    const dimples = p.dimpleDirections ?? NONE;
    const count = Math.min(8, dimples.length);
    u.uDimpleCount!.value = count;
    for (let i = 0; i < count; i++) (u.uDimples!.value as Vector3[])[i]!.fromArray(dimples[i]!).applyAxisAngle(UP, -turn);
    (u.uEquator!.value as Color).set(theme.equator);
    (u.uPole!.value as Color).set(theme.pole);
  });

  return (
    <group ref={group} position={position}>
      <points geometry={geometry} material={material} frustumCulled={false} />
    </group>
  );
}
