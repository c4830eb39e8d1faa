// Where the companions stand on the stage: the fixed camera that looks at the focused companion
// and the arc of satellites around it, searched for the largest scale at which every satellite
// stays on screen, clear of the focus and of each other. Pure computation; callers memoize.

export type Vec3 = [number, number, number];

export const FOCUS_CENTER: Vec3 = [0, 0, 0];
export const RADIUS_FACTOR = 0.765;
export const STAGE_ORB_RADIUS = 1.6;
export const DEFAULT_FOCUS_RADIUS = STAGE_ORB_RADIUS * RADIUS_FACTOR;
export const CAMERA_DISTANCE = 5.1;
export const CAMERA_HEIGHT = 3.4;
export const LOOK_AT_OFFSET = -0.35;
export const FOV_DEG = 50;
export const ENTRY_OFFSET = 9;
export const SLIDE_SECONDS = 0.42;
export const HOME_PLACE_INDEX = 0;

const SCALE_BASE = 0.65;
const SCALE_MIN = 0.3;
const SCALE_STEP = 0.9;
const CLEAR_3D = 1.35;
const CLEAR_SCREEN = 1.25;
const DEPTH_SIDE = 5.5;
const DEPTH_TOP = 6;
const B_FROM = 0.6;
const B_TO = 1.05;
const A_TO = 1.9;
const STEP = 0.025;
const TOP_LIMIT = 0.9;
const BOTTOM_LIMIT = -0.85;
const SIDE_LIMIT = 0.95;
const CRISP_BASE = 1.3;
const OFF_MARGIN = 1.3;
const OFF_EXTRA = 0.6;
const EPS = 1e-9;

export interface Slot {
  position: Vec3;
  scale: number;
  focused: boolean;
}

export interface SlotLayout {
  slots: Slot[];
  cameraDistance: number;
  cameraHeight: number;
  arc: { a: number; b: number; halfAngleDeg: number };
  fits: boolean;
}

// Decimal rounding of the stored double (as toFixed does), so the search steps land on the
// same values every time: 0.5265 × 0.9 is kept as 0.4738.
const round = (v: number, places: number) => Number(v.toFixed(places));
const sub = (p: Vec3, q: Vec3): Vec3 => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const dot = (p: Vec3, q: Vec3) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
const dist = (p: Vec3, q: Vec3) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
const norm = (p: Vec3): Vec3 => {
  const l = Math.hypot(p[0], p[1], p[2]) || 1;
  return [p[0] / l, p[1] / l, p[2] / l];
};
const cross = (p: Vec3, q: Vec3): Vec3 => [p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]];

interface Basis {
  eye: Vec3;
  forward: Vec3;
  right: Vec3;
  up: Vec3;
  halfTan: number;
}

function cameraBasis(): Basis {
  const eye: Vec3 = [0, CAMERA_HEIGHT, CAMERA_DISTANCE];
  const forward = norm(sub([0, LOOK_AT_OFFSET, 0], eye));
  const right = norm([-forward[2], 0, forward[0]]);
  return { eye, forward, right, up: cross(right, forward), halfTan: Math.tan(((FOV_DEG / 2) * Math.PI) / 180) };
}

const BASIS = cameraBasis();

export interface ScreenPoint {
  x: number;
  y: number;
  rho: number;
  depth: number;
}

export function project(point: Vec3, radius: number, basis: Basis = BASIS): ScreenPoint {
  const d = sub(point, basis.eye);
  const depth = dot(d, basis.forward);
  const z = Math.max(depth, 0.001);
  return { x: dot(d, basis.right) / z / basis.halfTan, y: dot(d, basis.up) / z / basis.halfTan, rho: radius / z / basis.halfTan, depth };
}

export function unproject(x: number, y: number, depth: number, basis: Basis = BASIS): Vec3 {
  const { eye, forward: f, right: r, up: u, halfTan: t } = basis;
  const sx = x * t * depth;
  const sy = y * t * depth;
  return [0, 1, 2].map((i) => eye[i]! + f[i]! * depth + r[i]! * sx + u[i]! * sy) as Vec3;
}

function halfWidthAt(extraDepth: number, aspect: number): number {
  const D = project(FOCUS_CENTER, 0).depth;
  return (D + Math.max(0, extraDepth)) * BASIS.halfTan * aspect;
}

export function wrapFocusIndex(index: number, count: number, step: number): number {
  if (!(count > 0)) return 0;
  const i = Math.trunc(index) || 0;
  return (((i + step) % count) + count) % count;
}

export function swapDirection(from: number, to: number, count: number): 1 | -1 {
  if (count <= 1) return 1;
  const forward = (((to - from) % count) + count) % count;
  return forward * 2 <= count ? 1 : -1;
}

export function crispFactor(scale: number): number {
  return (CRISP_BASE * scale) / SCALE_BASE;
}

export function satelliteScale(count: number): number {
  if (count <= 4) return SCALE_BASE;
  return Math.max(0.34, round(SCALE_BASE * Math.sqrt(4 / count), 3));
}

export function offscreenDistance(radius: number, aspect: number, extraDepth = 0): number {
  return halfWidthAt(extraDepth, aspect) + radius * OFF_MARGIN + OFF_EXTRA;
}

export function groupOffscreenDistance(slots: readonly Slot[], baseRadius: number, aspect: number): number {
  let best = offscreenDistance(baseRadius, aspect);
  for (const s of slots) {
    const d = halfWidthAt(Math.max(0, -s.position[2]), aspect) + baseRadius * s.scale * OFF_MARGIN + Math.abs(s.position[0]) + OFF_EXTRA;
    if (d > best) best = d;
  }
  return best;
}

export function layoutFocusSlots(count: number, focusedIndex: number, aspect = 16 / 9, focusRadius = DEFAULT_FOCUS_RADIUS): SlotLayout {
  const n = Math.max(0, Math.trunc(count) || 0);
  const asp = Number.isFinite(aspect) && aspect > 0 ? aspect : 16 / 9;
  const fr = Math.max(0.001, Number.isFinite(focusRadius) ? focusRadius : DEFAULT_FOCUS_RADIUS);
  const base = { cameraDistance: CAMERA_DISTANCE, cameraHeight: CAMERA_HEIGHT };
  if (n === 0) return { ...base, slots: [], arc: { a: 0, b: 0, halfAngleDeg: 0 }, fits: true };
  const focus = wrapFocusIndex(focusedIndex, n, 0);
  const focusSlot: Slot = { position: [...FOCUS_CENTER], scale: 1, focused: true };
  if (n === 1) return { ...base, slots: [focusSlot], arc: { a: 0, b: 0, halfAngleDeg: 0 }, fits: true };

  const S = n - 1;
  const halfDeg = S === 1 ? 45 : Math.min(110, 60 + 15 * (S - 2));
  const half = (halfDeg * Math.PI) / 180;
  const ratio = 1.05 + 0.45 * Math.min(1, Math.max(0, (asp - 1) / 0.78));
  const angles = Array.from({ length: S }, (_, k) => (S === 1 ? 0 : -half + (2 * half * k) / (S - 1)));
  const F = project(FOCUS_CENTER, fr);

  let last: SlotLayout | null = null;
  for (let scale = satelliteScale(S); scale >= SCALE_MIN - EPS; scale = round(scale * SCALE_STEP, 4)) {
    const sr = fr * scale;
    for (let b = B_FROM; b <= B_TO + EPS; b = round(b + STEP, 4)) {
      for (let a = round(b * ratio, 4); a <= A_TO + EPS; a = round(a + STEP, 4)) {
        const positions: Vec3[] = [];
        const screens: ScreenPoint[] = [];
        let fits = true;
        for (const th of angles) {
          const depth = F.depth + DEPTH_SIDE + ((DEPTH_TOP - DEPTH_SIDE) * (1 + Math.cos(th))) / 2;
          const p = unproject(F.x + a * Math.sin(th), F.y + b * Math.cos(th), depth);
          const sp = project(p, sr);
          positions.push(p);
          screens.push(sp);
          if (
            dist(p, FOCUS_CENTER) < (sr + fr) * CLEAR_3D ||
            Math.hypot(sp.x - F.x, sp.y - F.y) < (sp.rho + F.rho) * CLEAR_SCREEN ||
            sp.y + sp.rho > TOP_LIMIT ||
            sp.y - sp.rho < BOTTOM_LIMIT ||
            Math.abs(sp.x) + sp.rho > asp * SIDE_LIMIT
          )
            fits = false;
        }
        for (let i = 0; fits && i < S; i++)
          for (let j = i + 1; j < S; j++) {
            const si = screens[i]!;
            const sj = screens[j]!;
            if (
              dist(positions[i]!, positions[j]!) < 2 * sr * CLEAR_3D ||
              Math.hypot(si.x - sj.x, si.y - sj.y) < (si.rho + sj.rho) * CLEAR_SCREEN
            ) {
              fits = false;
              break;
            }
          }
        const slots: Slot[] = new Array(n);
        slots[focus] = focusSlot;
        positions.forEach((p, k) => (slots[(focus + 1 + k) % n] = { position: p, scale, focused: false }));
        last = { ...base, slots, arc: { a, b, halfAngleDeg: halfDeg }, fits };
        if (fits) return last;
      }
    }
  }
  return last!;
}
