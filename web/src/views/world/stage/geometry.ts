// Fixed point clouds: the orb's Fibonacci sphere and the dispatch arm's particle pattern.
import { seededDraws } from "../../../state/world";

export const TIER_PARTICLES: Record<1 | 2 | 3, number> = { 1: 2500, 2: 1500, 3: 800 };
export const ARM_PARTICLES = 500;

export function particleCount(tier: 1 | 2 | 3, density: number): number {
  return Math.round(TIER_PARTICLES[tier] * density);
}

/** n unit vectors on a Fibonacci sphere, as x, y, z triples. */
export function fibonacciSphere(n: number): Float32Array {
  const out = new Float32Array(n * 3);
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < n; i++) {
    const y = n > 1 ? 1 - (2 * i) / (n - 1) : 0;
    const r = Math.sqrt(Math.max(0, 1 - y * y));
    const a = i * golden;
    out[i * 3] = Math.cos(a) * r;
    out[i * 3 + 1] = y;
    out[i * 3 + 2] = Math.sin(a) * r;
  }
  return out;
}

type V = [number, number, number];
const sub = (a: V, b: V): V => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const len = (a: V) => Math.hypot(a[0], a[1], a[2]);
const scale = (a: V, s: number): V => [a[0] * s, a[1] * s, a[2] * s];
const cross = (a: V, b: V): V => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

/** The arm's particles between a parent and a child: positions and the curve parameter t. */
export function armGeometry(parent: V, child: V, parentRadius: number, childRadius: number): { positions: Float32Array; t: Float32Array } {
  const d = sub(child, parent);
  const u: V = len(d) > 1e-6 ? scale(d, 1 / len(d)) : [1, 0, 0];
  let v = cross(u, [0, 1, 0]);
  v = len(v) < 1e-4 ? [1, 0, 0] : scale(v, 1 / len(v));
  const w = cross(u, v);
  const s: V = [parent[0] + u[0] * 0.4 * parentRadius, parent[1] + u[1] * 0.4 * parentRadius, parent[2] + u[2] * 0.4 * parentRadius];
  const axis = sub(child, s);
  const b0 = 0.22 * parentRadius;
  const m = 0.25 * Math.min(b0, childRadius);
  const e = 0.65 * childRadius;
  const draw = seededDraws(42);
  const positions = new Float32Array(ARM_PARTICLES * 3);
  const ts = new Float32Array(ARM_PARTICLES);
  for (let i = 0; i < ARM_PARTICLES; i++) {
    const raw = draw();
    const t = raw < 0.5 ? 2 * raw * raw : 1 - 2 * (1 - raw) * (1 - raw);
    const profile = t < 0.5 ? b0 + (m - b0) * (2 * t) ** 2 : m + (e - m) * (2 * t - 1) ** 2;
    const angle = draw() * 2 * Math.PI;
    const jitter = t < 0.3 || t > 0.7 ? 1 : 0.85 + 0.15 * draw();
    const axial = (draw() - 0.5) * 0.04;
    const r = profile * jitter;
    for (let k = 0; k < 3; k++)
      positions[i * 3 + k] = s[k]! + axis[k]! * t + v[k]! * Math.cos(angle) * r + w[k]! * Math.sin(angle) * r + u[k]! * axial;
    ts[i] = t;
  }
  return { positions, t: ts };
}
