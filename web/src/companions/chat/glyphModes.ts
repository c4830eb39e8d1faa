// The figures of the activity glyph: for each mode a function from time to a list of grey dots
// (and, for the web, lines), with the parameters tuned per pixel size. Pure, so it can be tested
// and benchmarked without a canvas.
import type { GlyphState } from "../../state/stages";

export type GlyphMode = "globe" | "orbits" | "rubik" | "wave" | "web" | "braid" | "ribbon" | "ring" | "morph";
export type GlyphSize = 64 | 20;

export const GLYPH_STATES: Record<GlyphState, { mode: GlyphMode; label: string }> = {
  working: { mode: "orbits", label: "Working…" },
  searching: { mode: "globe", label: "Searching…" },
  solving: { mode: "rubik", label: "Solving…" },
  listening: { mode: "wave", label: "Listening…" },
  connecting: { mode: "web", label: "Connecting…" },
  weaving: { mode: "braid", label: "Weaving…" },
  composing: { mode: "ribbon", label: "Composing…" },
  breathing: { mode: "ring", label: "Thinking…" },
  shaping: { mode: "morph", label: "Shaping…" },
};

export type Params = Record<string, number>;

const DEFAULTS: Record<GlyphMode, Params> = {
  globe: { latRings: 17, lonDensity: 44, rBase: 0.6, rDepth: 1.7, rBoost: 1, inkFar: 0.62, inkSpan: 0.54 },
  orbits: { orbitN: 12, ghostN: 40, ghostR: 0.9, ghostA: 0.5, particles: 3, partR: 1.2, partRDepth: 1.6 },
  rubik: { latRings: 15, lonDensity: 40, moveCount: 14, rBase: 0.6, rDepth: 1.7, rActive: 0.3, inkFar: 0.62, inkSpan: 0.54 },
  wave: { rings: 15, lonDensity: 40, rBase: 0.6, rDepth: 1.7 },
  web: { nodeN: 30, thr: 0.72, signals: 5, nodeR: 1.4, nodeRDepth: 1.8, lineW: 0.8 },
  braid: { strandN: 52, turns: 3, ghostN: 150, rBase: 1.2, rDepth: 1.8 },
  ribbon: { lanes: 5, segs: 88, ghostN: 150, rBase: 1.1, rDepth: 1.7 },
  ring: { lanes: 5, segs: 88, ghostN: 0, faceOn: 1, rBase: 1.1, rDepth: 1.7 },
  morph: { rDot: 0.021, iconD: 1 },
};

type Tuning = [speed: number, count: number, size: number, extra?: Params];

const TUNING: Record<GlyphMode, Record<GlyphSize, Tuning>> = {
  orbits: { 64: [1.885, 1, 1], 20: [3.9, 0.238, 2.4] },
  globe: { 64: [2.015, 0.42, 1.15, { scanMul: 4.08, dimBase: 0.45 }], 20: [2.665, 0.105, 1.75, { scanMul: 4.335, dimBase: 0.45 }] },
  rubik: { 64: [1.82, 0.35, 1.05], 20: [1.95, 0.088, 1.9] },
  wave: { 64: [4.388, 0.341, 1], 20: [3.998, 0.105, 1.6] },
  web: { 64: [3.315, 1.35, 0.95], 20: [6.63, 0.25, 1.52] },
  braid: { 64: [1.625, 0.5, 1], 20: [2.75, 0.1125, 1.36] },
  ribbon: { 64: [2.34, 0.25, 0.85, { spin: 0, bandMul: 3.9, wobMul: 1 }], 20: [3.12, 0.051, 1.073, { spin: 0, bandMul: 4.94, wobMul: 1 }] },
  ring: {
    64: [3.24, 0.25, 0.956, { spin: 0, bandMul: 3.627, wobMul: 0.368 }],
    20: [3.78, 0.028, 1.622, { spin: 0, bandMul: 3.968, wobMul: 0.565 }],
  },
  morph: { 64: [2.405, 0.702, 0.395, { spread: 1.45 }], 20: [2.08, 0.53, 1.011, { spread: 1.45 }] },
};

const PAIRS: [string, string][] = [
  ["latRings", "lonDensity"],
  ["rings", "lonDensity"],
  ["lanes", "segs"],
];
const COUNTS = ["orbitN", "ghostN", "nodeN", "strandN", "signals"];
const RADII = ["rBase", "rDepth", "rActive", "rDot", "ghostR", "partR", "partRDepth", "nodeR", "nodeRDepth"];

const cache = new Map<string, { params: Params; speed: number }>();

/** The parameters and speed of a mode at a size, computed once and kept. */
export function tunedParams(mode: GlyphMode, size: GlyphSize): { params: Params; speed: number } {
  const key = `${mode}:${size}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const [speed, c, s, extra] = TUNING[mode][size];
  const p: Params = { rsPow: 0.6, rMin: mode === "morph" ? 0.25 : 0.3, ...DEFAULTS[mode] };
  if (c !== 1) {
    const scaled = new Set<string>();
    for (const [a, b] of PAIRS) {
      if (p[a] === undefined || p[b] === undefined || scaled.has(a) || scaled.has(b)) continue;
      p[a] = Math.max(2, Math.round(p[a]! * Math.sqrt(c)));
      p[b] = Math.max(2, Math.round(p[b]! * Math.sqrt(c)));
      scaled.add(a).add(b);
    }
    for (const k of COUNTS) if (p[k] && !scaled.has(k)) p[k] = Math.max(1, Math.round(p[k]! * c));
    if (p.iconD !== undefined) p.iconD = Math.max(0.02, p.iconD * c);
  }
  if (s !== 1) for (const k of RADII) if (p[k] !== undefined) p[k] = p[k]! * s;
  const out = { params: { ...p, ...extra }, speed };
  cache.set(key, out);
  return out;
}

export interface Dot {
  x: number;
  y: number;
  z: number;
  r: number;
  white: number;
  a: number;
}
export interface Line {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  white: number;
  a: number;
  w: number;
}
export interface Frame {
  dots: Dot[];
  lines: Line[];
}

const hash = (x: number, y: number) => {
  const v = Math.sin(12.9898 * x + 78.233 * y) * 43758.5453;
  return v - Math.floor(v);
};
const smooth = (t: number) => t * t * (3 - 2 * t);
function noise(x: number, y: number): number {
  const ix = Math.floor(x);
  const iy = Math.floor(y);
  const fx = smooth(x - ix);
  const fy = smooth(y - iy);
  const a = hash(ix, iy);
  const b = hash(ix + 1, iy);
  const c = hash(ix, iy + 1);
  const d = hash(ix + 1, iy + 1);
  return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

const GOLDEN = Math.PI * (3 - Math.sqrt(5));
function fibonacci(n: number): [number, number, number][] {
  const pts: [number, number, number][] = [];
  for (let i = 0; i < n; i++) {
    const y = 1 - (2 * (i + 0.5)) / n;
    const r = Math.sqrt(Math.max(0, 1 - y * y));
    const th = GOLDEN * i;
    pts.push([Math.cos(th) * r, y, Math.sin(th) * r]);
  }
  return pts;
}

interface Projector {
  (x: number, y: number, z: number): { px: number; py: number; z: number };
}
function projector(S: number, k: number, yaw: number, pitch: number): Projector {
  const cy = Math.cos(yaw);
  const sy = Math.sin(yaw);
  const cp = Math.cos(pitch);
  const sp = Math.sin(pitch);
  return (x, y, z) => {
    const x1 = x * cy + z * sy;
    const z1 = -x * sy + z * cy;
    const y2 = y * cp - z1 * sp;
    const z2 = y * sp + z1 * cp;
    return { px: S / 2 + k * x1, py: S / 2 - k * y2, z: z2 };
  };
}

const wrap = (a: number) => Math.atan2(Math.sin(a), Math.cos(a));

function latLonRings(latRings: number, lonDensity: number): { lat: number; lon: number; ring: number }[] {
  const pts: { lat: number; lon: number; ring: number }[] = [];
  for (let i = 0; i <= latRings; i++) {
    const lat = -Math.PI / 2 + (Math.PI * i) / latRings;
    const n = Math.max(1, Math.round(Math.abs(Math.cos(lat)) * lonDensity));
    for (let j = 0; j < n; j++) pts.push({ lat, lon: (2 * Math.PI * j) / n, ring: i });
  }
  return pts;
}

type ModeFn = (t: number, S: number, p: Params, rs: number) => Frame;

const globe: ModeFn = (t, S, p, rs) => {
  const R = (0.82 * S) / 2;
  const proj = projector(S, R, 0.5 * t, 0.4 + 0.06 * Math.sin(0.35 * t));
  const scan = t * (0.5 + 1.2 * (p.scanMul ?? 1));
  const dimBase = p.dimBase ?? 1;
  const dots: Dot[] = [];
  for (const { lat, lon } of latLonRings(p.latRings!, p.lonDensity!)) {
    const q = proj(Math.cos(lat) * Math.cos(lon), Math.sin(lat), Math.cos(lat) * Math.sin(lon));
    const depth = (q.z + 1) / 2;
    const X = Math.exp(-(wrap(lon + 0.5 * t - scan) ** 2) / 0.18) * Math.max(0, q.z);
    dots.push({
      x: q.px,
      y: q.py,
      z: q.z,
      r: (p.rBase! + p.rDepth! * depth + p.rBoost! * X) * rs,
      white: p.inkFar! - p.inkSpan! * depth,
      a: dimBase + (1 - dimBase) * Math.min(1, X),
    });
  }
  return { dots, lines: [] };
};

const rubik: ModeFn = (t, S, p, rs) => {
  const R = (0.82 * S) / 2;
  const proj = projector(S, R, 0.55 * t, 0.35 + 0.1 * Math.sin(0.9 * t));
  const moves = Array.from({ length: p.moveCount! }, (_, i) => ({
    axis: Math.min(2, Math.floor(3 * hash(i, 2.3))),
    lo: -1 + 0.5 * Math.min(3, Math.floor(4 * hash(i, 5.9))),
    sign: hash(i, 7.7) < 0.5 ? -1 : 1,
  }));
  const half = moves.length * 0.42;
  const period = 2 * half + 1.2;
  const tt = ((t % period) + period) % period;
  const ease = (q: number) => 1 - (1 - Math.min(1, q / 0.7)) ** 3;
  // The angle of each move at this moment (played forward, then unwound in reverse order).
  const angle = moves.map((_, i) => {
    if (tt < half) {
      const q = (tt - i * 0.42) / 0.42;
      return q <= 0 ? 0 : q >= 1 ? 1 : ease(q);
    }
    if (tt < 2 * half) {
      const back = moves.length - 1 - i;
      const q = (tt - half - back * 0.42) / 0.42;
      return q <= 0 ? 1 : q >= 1 ? 0 : 1 - ease(q);
    }
    return 0;
  });
  const active = angle.findIndex((a) => a > 0 && a < 1);
  const dots: Dot[] = [];
  for (const { lat, lon } of latLonRings(p.latRings!, p.lonDensity!)) {
    let v = [Math.cos(lat) * Math.cos(lon), Math.sin(lat), Math.cos(lat) * Math.sin(lon)];
    let moving = false;
    for (let i = 0; i < moves.length; i++) {
      const m = moves[i]!;
      const c = v[m.axis]!;
      if (c < m.lo || c > m.lo + 0.5 || angle[i] === 0) continue;
      if (i === active) moving = true;
      const th = (m.sign * Math.PI * angle[i]!) / 2;
      const [a, b] = m.axis === 0 ? [1, 2] : m.axis === 1 ? [2, 0] : [0, 1];
      const va = v[a]!;
      const vb = v[b]!;
      v = [...v];
      v[a] = va * Math.cos(th) - vb * Math.sin(th);
      v[b] = va * Math.sin(th) + vb * Math.cos(th);
    }
    const q = proj(v[0]!, v[1]!, v[2]!);
    const depth = (q.z + 1) / 2;
    dots.push({
      x: q.px,
      y: q.py,
      z: q.z,
      r: (p.rBase! + p.rDepth! * depth + (moving ? p.rActive! : 0)) * rs,
      white: p.inkFar! - p.inkSpan! * depth - (moving ? 0.14 : 0),
      a: 1,
    });
  }
  return { dots, lines: [] };
};

const wave: ModeFn = (t, S, p, rs) => {
  const R = (0.874 * S) / 2;
  const proj = projector(S, R, 0.18 * t, 0.38);
  const dots: Dot[] = [];
  for (const { lat, lon, ring } of latLonRings(p.rings!, p.lonDensity!)) {
    const V = 0.62 * Math.sin(2.1 * t - 0.52 * ring) + 0.38 * Math.sin(1.27 * t + 0.83 * ring);
    const k = 0.88 + 0.105 * V;
    const q = proj(k * Math.cos(lat) * Math.cos(lon), k * Math.sin(lat), k * Math.cos(lat) * Math.sin(lon));
    const depth = (q.z + 1) / 2;
    dots.push({
      x: q.px,
      y: q.py,
      z: q.z,
      r: (p.rBase! + p.rDepth! * depth) * (1 + 0.4 * Math.max(0, V)) * rs,
      white: 0.66 - 0.56 * depth - 0.1 * Math.max(0, V),
      a: 1,
    });
  }
  return { dots, lines: [] };
};

const web: ModeFn = (t, S, p, rs) => {
  const spread = p.spread ?? 1;
  const proj = projector(S, ((0.8 * S) / 2) * spread, 0.12 * t, 0.32);
  const nodes = fibonacci(p.nodeN!).map(([x, y, z], k) => {
    const j = (o: number) => (noise(k * 3.1 + o, t * 0.2) - 0.5) * 0.6;
    const v = [x + j(0), y + j(7), z + j(13)];
    const len = Math.hypot(v[0]!, v[1]!, v[2]!) || 1;
    return [v[0]! / len, v[1]! / len, v[2]! / len] as const;
  });
  const proj3 = nodes.map((n) => proj(n[0], n[1], n[2]));
  const lines: Line[] = [];
  for (let i = 0; i < nodes.length; i++)
    for (let k = i + 1; k < nodes.length; k++) {
      const d = Math.hypot(nodes[i]![0] - nodes[k]![0], nodes[i]![1] - nodes[k]![1], nodes[i]![2] - nodes[k]![2]);
      if (d >= p.thr!) continue;
      const depth = ((proj3[i]!.z + proj3[k]!.z) / 2 + 1) / 2;
      lines.push({
        x1: proj3[i]!.px,
        y1: proj3[i]!.py,
        x2: proj3[k]!.px,
        y2: proj3[k]!.py,
        white: 0.42,
        a: (1 - d / p.thr!) * (0.3 + 0.55 * depth),
        w: Math.max(0.6, p.lineW! * rs),
      });
    }
  const dots: Dot[] = proj3.map((q, k) => {
    const depth = (q.z + 1) / 2;
    return {
      x: q.px,
      y: q.py,
      z: q.z,
      r: (p.nodeR! + p.nodeRDepth! * depth) * (1 + 0.25 * Math.sin(1.4 * t + 2.7 * k)) * rs,
      white: 0.55 - 0.45 * depth,
      a: 1,
    };
  });
  for (let s = 0; s < p.signals!; s++) {
    const cycle = Math.floor(t * 0.55 + s * 0.37);
    const f = t * 0.55 + s * 0.37 - cycle;
    const a = nodes[Math.floor(hash(s, cycle) * nodes.length)]!;
    const b = nodes[Math.floor(hash(cycle, s + 0.5) * nodes.length)]!;
    const q = proj(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f);
    const depth = (q.z + 1) / 2;
    dots.push({ x: q.px, y: q.py, z: q.z + 0.01, r: (1.5 * p.nodeR! + p.nodeRDepth! * depth) * rs, white: 0.05, a: 0.5 + 0.5 * depth });
  }
  return { dots, lines };
};

function ghostSphere(dots: Dot[], n: number, proj: Projector, rs: number) {
  for (const [x, y, z] of fibonacci(n)) {
    const q = proj(x, y, z);
    const depth = (q.z + 1) / 2;
    dots.push({ x: q.px, y: q.py, z: q.z, r: 0.8 * rs, white: 0.78, a: 0.1 + 0.22 * depth });
  }
}

const braid: ModeFn = (t, S, p, rs) => {
  const R = ((0.76 * S) / 2) * (1 + 0.075 * Math.sin(0.9 * t));
  const proj = projector(S, R, 0.4 * t, 0.3);
  const dots: Dot[] = [];
  ghostSphere(dots, p.ghostN!, proj, rs);
  for (let strand = 0; strand < 3; strand++) {
    const phase = (strand * 2 * Math.PI) / 3;
    for (let i = 0; i < p.strandN!; i++) {
      const u = (i / p.strandN! + 0.045 * t) % 1;
      const lat = -Math.PI / 2 + Math.PI * u;
      const lon = phase + u * p.turns! * 2 * Math.PI;
      const q = proj(Math.cos(lat) * Math.cos(lon), Math.sin(lat), Math.cos(lat) * Math.sin(lon));
      const depth = (q.z + 1) / 2;
      const fade = Math.min(1, Math.min(u, 1 - u) / 0.1);
      dots.push({ x: q.px, y: q.py, z: q.z, r: (p.rBase! + p.rDepth! * depth) * rs, white: 0.55 - 0.45 * depth, a: fade });
    }
  }
  return { dots, lines: [] };
};

const band: ModeFn = (t, S, p, rs) => {
  const faceOn = p.faceOn === 1;
  const wob = p.wobMul ?? 1;
  const R = (0.78 * S) / 2 / (faceOn ? 1 + 0.85 * 0.23 * wob : 1);
  const spin = p.spin ?? 1;
  const proj = projector(S, R, 0.24 * t * spin, faceOn ? -0.3 : 0.55 + 0.3 * Math.sin(0.18 * t) * spin);
  const dots: Dot[] = [];
  ghostSphere(dots, p.ghostN!, proj, rs);
  const lanes = Math.max(1, Math.round(p.lanes! * (p.bandMul ?? 1)));
  for (let lane = 0; lane < lanes; lane++) {
    const off = (lane - (lanes - 1) / 2) * 0.075;
    const edge = lanes > 1 ? Math.abs(lane - (lanes - 1) / 2) / ((lanes - 1) / 2) : 0;
    for (let i = 0; i < p.segs!; i++) {
      const a = (2 * Math.PI * i) / p.segs!;
      const w = (0.16 * Math.sin(3 * a - 1.7 * t + 0.22 * lane) + 0.07 * Math.sin(5 * a + 1.1 * t)) * wob;
      const rad = faceOn ? 1 + w : 1;
      const y = faceOn ? off : off + w;
      const q = proj(rad * Math.cos(a), y, rad * Math.sin(a));
      const depth = (q.z + 1) / 2;
      dots.push({
        x: q.px,
        y: q.py,
        z: q.z,
        r: (p.rBase! + p.rDepth! * depth) * (1 - 0.25 * edge) * rs,
        white: 0.5 - 0.42 * depth + 0.2 * edge,
        a: 1,
      });
    }
  }
  return { dots, lines: [] };
};

function outline(shape: number, u: number): [number, number] {
  if (shape === 0) return [0.24 * Math.cos(2 * Math.PI * u), 0.24 * Math.sin(2 * Math.PI * u)];
  const poly: [number, number][] =
    shape === 1
      ? [
          [0, -0.26],
          [0.24, 0.16],
          [-0.24, 0.16],
        ]
      : [
          [-0.2, -0.2],
          [0.2, -0.2],
          [0.2, 0.2],
          [-0.2, 0.2],
        ];
  const lens = poly.map((pt, i) => Math.hypot(poly[(i + 1) % poly.length]![0] - pt[0], poly[(i + 1) % poly.length]![1] - pt[1]));
  const total = lens.reduce((a, b) => a + b, 0);
  let d = u * total;
  for (let i = 0; i < poly.length; i++) {
    if (d <= lens[i]! || i === poly.length - 1) {
      const f = Math.min(1, d / lens[i]!);
      const a = poly[i]!;
      const b = poly[(i + 1) % poly.length]!;
      return [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
    }
    d -= lens[i]!;
  }
  return poly[0]!;
}

const morph: ModeFn = (t, S, p) => {
  const spread = p.spread ?? 1;
  const step = 1.4 + 0.9;
  const cycle = 4 * step;
  const tt = ((t % cycle) + cycle) % cycle;
  const k = Math.floor(tt / step);
  const within = tt - k * step;
  const f = within < 1.4 ? 0 : smooth((within - 1.4) / 0.9);
  const shapes = [0, 1, 2, 0];
  const from = shapes[k]!;
  const to = shapes[(k + 1) % 4]!;
  const n = Math.max(6, Math.round(34 * p.iconD!));
  const breathe = 1 + 0.02 * Math.sin(2 * t);
  const dots: Dot[] = [];
  for (let i = 0; i < n; i++) {
    const u = i / n;
    const a = outline(from, u);
    const b = outline(to, u);
    const x = (a[0] + (b[0] - a[0]) * f) * spread * breathe;
    const y = (a[1] + (b[1] - a[1]) * f) * spread * breathe;
    dots.push({ x: S / 2 + x * S, y: S / 2 + y * S, z: 0, r: Math.max(0.35, p.rDot! * 1.35 * spread * S), white: 0.1, a: 1 });
  }
  return { dots, lines: [] };
};

const orbits: ModeFn = (t, S, p, rs) => {
  const base = (0.82 * S) / 2;
  const proj = projector(S, 1, 0.12 * t, 0.3);
  const dots: Dot[] = [];
  for (let o = 0; o < p.orbitN!; o++) {
    const rad = (0.45 + 0.52 * hash(o, 1.3)) * base;
    const tilt = hash(o, 4.1) * Math.PI;
    const turn = hash(o, 8.7) * 2 * Math.PI;
    const point = (a: number) => {
      const x = Math.cos(a) * rad;
      const y0 = Math.sin(a) * rad;
      const y = y0 * Math.cos(tilt);
      const z0 = y0 * Math.sin(tilt);
      return proj(x * Math.cos(turn) - z0 * Math.sin(turn), y, x * Math.sin(turn) + z0 * Math.cos(turn));
    };
    for (let g = 0; g < p.ghostN!; g++) {
      const q = point((2 * Math.PI * g) / p.ghostN!);
      const depth = (q.z / base + 1) / 2;
      dots.push({ x: q.px, y: q.py, z: q.z, r: p.ghostR! * rs, white: 0.72, a: p.ghostA! * (0.4 + 0.6 * depth) });
    }
    const speed = (0.25 + 0.55 * hash(o, 2.9)) * (hash(o, 6.1) < 0.5 ? -1 : 1);
    for (let k = 0; k < p.particles!; k++) {
      const q = point(speed * t + (2 * Math.PI * k) / p.particles!);
      const depth = (q.z / base + 1) / 2;
      dots.push({ x: q.px, y: q.py, z: q.z, r: (p.partR! + p.partRDepth! * depth) * rs, white: 0.3 - 0.22 * depth, a: 1 });
    }
  }
  return { dots, lines: [] };
};

const MODES: Record<GlyphMode, ModeFn> = { globe, orbits, rubik, wave, web, braid, ribbon: band, ring: band, morph };

/** The frame of a mode at time t (seconds, already scaled by speed), ready to draw: faint dots and
 * lines dropped, radii at least rMin, dots far to near. */
export function glyphFrame(mode: GlyphMode, size: GlyphSize, t: number): Frame {
  const { params } = tunedParams(mode, size);
  const rs = (size / 300) ** params.rsPow!;
  const f = MODES[mode](t, size, params, rs);
  const dots = f.dots
    .filter((d) => d.a >= 0.02)
    .map((d) => (d.r < params.rMin! ? { ...d, r: params.rMin! } : d))
    .sort((a, b) => a.z - b.z);
  return { dots, lines: f.lines.filter((l) => l.a >= 0.02) };
}

export function shade(white: number, theme: "dark" | "light"): number {
  return Math.round(255 * (theme === "dark" ? 1 - white : white));
}
