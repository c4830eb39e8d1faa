// A dispatch arm: a stream of glowing particles from a parent orb to a child, born along its
// length and dissolved from its front.
import { useFrame } from "@react-three/fiber";
import { useEffect, useMemo, useRef } from "react";
import { AdditiveBlending, BufferAttribute, BufferGeometry, Color, ShaderMaterial } from "three";
import { getThemeForAgent } from "../../../state/orbTheme";
import { armGeometry } from "./geometry";
import { ARM_FRAGMENT, ARM_VERTEX } from "./shaders";

export interface ArmProps {
  parent: [number, number, number];
  child: [number, number, number];
  parentTheme: string;
  childTheme: string;
  parentRadius?: number;
  childRadius?: number;
  birth?: number;
  front?: number;
  brightness?: number;
  childOffset?: number;
  noise?: number;
}

const q = (v: number) => Math.round(v * 1000) / 1000;

export function Arm(props: ArmProps) {
  const { parent, child, parentRadius = 1.5, childRadius = 0.6 } = props;
  // Rebuilt only when the ends or the radii change (to a thousandth).
  const key = [...parent, ...child, parentRadius, childRadius].map(q).join(",");
  const geometry = useMemo(() => {
    const { positions, t } = armGeometry(parent, child, parentRadius, childRadius);
    const g = new BufferGeometry();
    g.setAttribute("position", new BufferAttribute(positions, 3));
    g.setAttribute("aT", new BufferAttribute(t, 1));
    return g;
  }, [key]);
  const material = useMemo(
    () =>
      new ShaderMaterial({
        vertexShader: ARM_VERTEX,
        fragmentShader: ARM_FRAGMENT,
        transparent: true,
        depthWrite: false,
        blending: AdditiveBlending,
        uniforms: {
          uTime: { value: 0 },
          uChildOffset: { value: 0 },
          uNoise: { value: 0.18 },
          uPixelRatio: { value: 1 },
          uParentColor: { value: new Color() },
          uChildColor: { value: new Color() },
          uBirth: { value: 1 },
          uFront: { value: 1 },
          uBrightness: { value: 1.15 },
        },
      }),
    [],
  );
  useEffect(() => () => geometry.dispose(), [geometry]);
  useEffect(() => () => material.dispose(), [material]);
  const latest = useRef(props);
  latest.current = props;
  useFrame((state) => {
    const p = latest.current;
    const u = material.uniforms;
    u.uTime!.value = state.clock.elapsedTime;
    u.uChildOffset!.value = p.childOffset ?? 0;
    u.uNoise!.value = p.noise ?? 0.18;
    u.uPixelRatio!.value = state.gl.getPixelRatio();
    u.uBirth!.value = p.birth ?? 1;
    u.uFront!.value = p.front ?? 1;
    u.uBrightness!.value = p.brightness ?? 1.15;
    (u.uParentColor!.value as Color).set(getThemeForAgent(p.parentTheme).equator);
    (u.uChildColor!.value as Color).set(getThemeForAgent(p.childTheme).equator);
  });
  return <points geometry={geometry} material={material} frustumCulled={false} />;
}
