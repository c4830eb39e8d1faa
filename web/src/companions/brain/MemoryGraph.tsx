// The Brain place's globe: her memory as glowing nodes in a sector per kind, faint links with
// travelling particles, a wireframe core, two rings and a field of stars. The user orbits, pans
// and zooms it, hovers and clicks nodes, and reads or forgets a memory in the drawer.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { type CSSProperties, useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as THREE from "three";
import { fetchMemoryGraph, forgetMemory, nodeDetailQuery, type GraphSnapshot } from "../../queries/companionViews";
import {
  BRAIN_BUCKET_COLOURS,
  BRAIN_BUCKETS,
  BUCKET_IDS,
  canForget,
  countBuckets,
  buildInventory,
  EDIT_COMING_COPY,
  FORGET_BUSY_COPY,
  FORGET_CONFIRM_COPY,
  FORGET_ERROR_COPY,
  FORGET_NOT_HERE_COPY,
  nodeEmphasis,
  tellMeAboutText,
  useBrainFocusStore,
  WHERE_FROM_LABEL,
} from "../../state/brainFocus";
import { useSwarmStore } from "../../state/world";
import {
  bucketIdOf,
  buildGraphRecord,
  displayLabel,
  computeStyles,
  highlightOf,
  keptAge,
  mergeAdded,
  nodeFromEvent,
  pickAt,
  typeLabel,
  type GraphEdge,
  type GraphNode,
  type GraphRecord,
  type Projected,
} from "./graphModel";
import { prefillChat, useMemorySearch } from "./brainPick";
import { pacedLoop } from "../../ui/framePacing";
import { useDockInset } from "../../state/stageArea";

type LoadState = "loading" | "ready" | "empty" | "seeding" | "error";

const ACCENT = "#a99bff";
const EQUATOR = "#6d5dfc";
const BUCKET_COLOURS = BUCKET_IDS.map((b) => new THREE.Color(BRAIN_BUCKET_COLOURS[b]));
/** Radians per second of motion time. */
const BEAD_SPEED = 0.16;
const FOG = new THREE.Color("#05070d");
const PLACE_RADIUS = 8;
const TEMPLATE = 1 / 450;
const DEFAULT_PHI = Math.acos(55 / Math.hypot(55, 1500));
const INTRO_PHI = Math.acos(90 / Math.hypot(90, 1950));
const clampZoom = (z: number) => Math.max(0.5, Math.min(4.5, z));
// One query list kept: asking matchMedia anew every frame parses the query each time.
let reducedMotionQuery: MediaQueryList | null = null;
const reducedMotion = () => {
  if (typeof matchMedia !== "function") return false;
  reducedMotionQuery ??= matchMedia("(prefers-reduced-motion: reduce)");
  return reducedMotionQuery.matches;
};

/** Loads the graph, polls while the cloud is still building it, and merges live events. */
export function useMemoryGraphData(enabled: boolean) {
  const [state, setState] = useState<LoadState>("loading");
  const [nodes, setNodes] = useState<GraphNode[]>([]);
  const [edges, setEdges] = useState<GraphEdge[]>([]);
  const [attempt, setAttempt] = useState(0);
  const knowledgeVersion = useSwarmStore((s) => s.knowledgeVersion);

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let seeding = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const load = async () => {
      let snap: GraphSnapshot;
      try {
        snap = await fetchMemoryGraph();
      } catch {
        if (live) setState("error");
        return;
      }
      if (!live) return;
      if (snap.state === "seeding") {
        seeding += 1;
        if (seeding > 60) return setState("error");
        setState("seeding");
        timer = setTimeout(() => void load(), 3000);
        return;
      }
      const ns: GraphNode[] = snap.nodes.map((n) => ({
        ...n,
        type: n.type ?? "memory",
        label: n.label ?? "",
        x: n.x ?? 0,
        y: n.y ?? 0,
        z: n.z ?? 0,
        level: n.level ?? 0,
      }));
      setNodes(ns);
      setEdges(snap.edges);
      setState(snap.count === 0 || ns.length === 0 ? "empty" : "ready");
    };
    setState((s) => (s === "ready" ? s : "loading"));
    void load();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [enabled, attempt, knowledgeVersion]);

  // Live nodes arrive as window events; added ones are merged in one update 600 ms after the first.
  useEffect(() => {
    let buffer: GraphNode[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const added = (e: Event) => {
      const d = (e as CustomEvent).detail;
      if (!d || typeof d !== "object") return;
      const n = nodeFromEvent(d as Record<string, unknown>);
      if (!n) return;
      buffer.push(n);
      if (!timer)
        timer = setTimeout(() => {
          const batch = buffer;
          buffer = [];
          timer = null;
          setNodes((cur) => mergeAdded(cur, batch));
          setState((s) => (s === "empty" ? "ready" : s));
        }, 600);
    };
    const moved = (e: Event) => {
      const d = (e as CustomEvent).detail as Record<string, unknown> | null;
      if (!d || typeof d.node_id !== "string") return;
      setNodes((cur) =>
        cur.map((n) =>
          n.id === d.node_id
            ? {
                ...n,
                ...(typeof d.x === "number" ? { x: d.x } : {}),
                ...(typeof d.y === "number" ? { y: d.y } : {}),
                ...(typeof d.z === "number" ? { z: d.z } : {}),
                ...(typeof d.label === "string" ? { label: d.label } : {}),
                ...(typeof d.summary === "string" ? { summary: d.summary } : {}),
              }
            : n,
        ),
      );
    };
    const removed = (e: Event) => {
      const d = (e as CustomEvent).detail as Record<string, unknown> | null;
      const ids =
        d && Array.isArray(d.node_ids)
          ? d.node_ids.filter((x): x is string => typeof x === "string")
          : d && typeof d.node_id === "string"
            ? [d.node_id]
            : null;
      if (!ids || ids.length === 0) return;
      const gone = new Set(ids);
      setNodes((cur) => cur.filter((n) => !gone.has(n.id)));
      setEdges((cur) => cur.filter((x) => !gone.has(x.src) && !gone.has(x.dst)));
      const sel = useBrainFocusStore.getState().selected;
      if (sel && gone.has(sel.id)) useBrainFocusStore.getState().selectNode(null);
    };
    window.addEventListener("corvu-graph-node-added", added);
    window.addEventListener("corvu-graph-node-moved", moved);
    window.addEventListener("corvu-graph-node-removed", removed);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener("corvu-graph-node-added", added);
      window.removeEventListener("corvu-graph-node-moved", moved);
      window.removeEventListener("corvu-graph-node-removed", removed);
    };
  }, []);

  return { state, nodes, edges, retry: () => setAttempt((a) => a + 1) };
}

const VERT = `
attribute vec3 instColor;
attribute float instAlpha;
varying vec3 vColor;
varying float vAlpha;
varying float vDist;
void main() {
  vec4 mv = modelViewMatrix * instanceMatrix * vec4(position, 1.0);
  vColor = instColor;
  vAlpha = instAlpha;
  vDist = -mv.z;
  gl_Position = projectionMatrix * mv;
}`;
const FRAG = `
uniform vec3 fogColor;
varying vec3 vColor;
varying float vAlpha;
varying float vDist;
void main() {
  if (vAlpha < 0.002) discard;
  float f = exp(-pow(0.0367 * vDist, 2.0));
  gl_FragColor = vec4(mix(fogColor, vColor, f), vAlpha);
}`;
// A halo is flat-coloured at one alpha, so a sphere of it shows as a disc of its radius: the disc
// is drawn turned to the camera, with a twelfth of the sphere's vertex work. Its centre and radius
// are those of its instance; the fog is the centre's.
const HALO_VERT = `
attribute vec3 instColor;
attribute float instAlpha;
varying vec3 vColor;
varying float vAlpha;
varying float vDist;
void main() {
  mat4 m = modelViewMatrix * instanceMatrix;
  vec4 centre = m * vec4(0.0, 0.0, 0.0, 1.0);
  float radius = length(m[0].xyz);
  vec4 mv = vec4(centre.xy + position.xy * radius, centre.z, 1.0);
  vColor = instColor;
  vAlpha = instAlpha;
  vDist = -centre.z;
  gl_Position = projectionMatrix * mv;
}`;
const LINE_VERT = `
attribute vec3 color;
attribute float alpha;
varying vec3 vColor;
varying float vAlpha;
varying float vDist;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  vColor = color;
  vAlpha = alpha;
  vDist = -mv.z;
  gl_Position = projectionMatrix * mv;
}`;
const POINT_VERT = `
uniform float size;
varying float vDist;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  vDist = -mv.z;
  gl_PointSize = size;
  gl_Position = projectionMatrix * mv;
}`;
// A travelling particle lies on its link at the fraction start + travel: the link's ends and the
// start are uploaded when the highlight changes, and a frame sets only the travel, so the frame
// rewrites no buffer the GPU may still be reading.
const TRAVEL_VERT = `
attribute vec3 to;
attribute float start;
uniform float size;
uniform float travel;
varying float vDist;
void main() {
  vec4 mv = modelViewMatrix * vec4(mix(position, to, fract(start + travel)), 1.0);
  vDist = -mv.z;
  gl_PointSize = size;
  gl_Position = projectionMatrix * mv;
}`;
const POINT_FRAG = `
uniform vec3 color;
uniform float opacity;
uniform vec3 fogColor;
uniform float fogOn;
varying float vDist;
void main() {
  vec2 c = gl_PointCoord - 0.5;
  float d = length(c);
  if (d > 0.5) discard;
  float a = opacity * smoothstep(0.5, 0.3, d);
  float f = fogOn > 0.5 ? exp(-pow(0.0367 * vDist, 2.0)) : 1.0;
  gl_FragColor = vec4(mix(fogColor, color, f), a);
}`;

interface View {
  theta: number;
  phi: number;
  zoom: number;
  target: THREE.Vector3;
}

interface Scene {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  group: THREE.Group;
  rings: THREE.Group;
  nodes: THREE.InstancedMesh | null;
  halos: THREE.InstancedMesh | null;
  lines: THREE.LineSegments | null;
  particles: THREE.Points;
  core: THREE.Mesh;
  glow: THREE.Sprite;
  sky: THREE.Points;
  /** One marker per bucket on ring one: dot, halo and tick. */
  markers: { dots: THREE.InstancedMesh; halos: THREE.InstancedMesh; ticks: THREE.InstancedMesh };
  /** The view's size in CSS pixels, as of the last resize. */
  width: number;
  height: number;
  /** Ring one, ring two and the bead on each, in one mesh (ringsMesh). */
  ring: THREE.Mesh;
  /** Ring two's turn toward the viewer. */
  ringTwo: THREE.Object3D;
  disposeGraph: () => void;
}

/** Sets an inline style only when it changes: unchanged writes still cost a style pass per frame. */
function setStyle(el: HTMLElement, prop: "transform" | "opacity" | "visibility" | "fontWeight", value: string) {
  if (el.style[prop] !== value) el.style[prop] = value;
}

function glowTexture(): THREE.CanvasTexture {
  const c = document.createElement("canvas");
  c.width = c.height = 128;
  const ctx = c.getContext("2d")!;
  const g = ctx.createRadialGradient(64, 64, 0, 64, 64, 64);
  g.addColorStop(0, "rgba(169,155,255,0.45)");
  g.addColorStop(0.2, "rgba(109,93,252,0.13)");
  g.addColorStop(1, "rgba(42,31,122,0)");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 128, 128);
  return new THREE.CanvasTexture(c);
}

// Ring one lies flat: its torus turned a quarter about x.
const RING_ONE_TURN = new THREE.Matrix4().makeRotationX(Math.PI / 2);

const RINGS_VERT = /* glsl */ `
attribute float part;
uniform mat4 partMatrix[4];
uniform vec3 partColor[4];
uniform float partOpacity[4];
varying vec3 vColor;
varying float vAlpha;
void main() {
  int k = int(part + 0.5);
  vColor = partColor[k];
  vAlpha = partOpacity[k];
  gl_Position = projectionMatrix * modelViewMatrix * partMatrix[k] * vec4(position, 1.0);
}`;
const RINGS_FRAG = /* glsl */ `
varying vec3 vColor;
varying float vAlpha;
void main() {
  gl_FragColor = vec4(vColor, vAlpha);
  #include <colorspace_fragment>
}`;

/** Up to four unlit parts in one mesh, each with its own pose, colour and opacity (inputs). */
function ringsMesh(parts: Array<{ geometry: THREE.BufferGeometry; colour: string; opacity?: number }>): THREE.Mesh {
  const indexed = parts.map((p) => (p.geometry.index ? p.geometry.toNonIndexed() : p.geometry));
  const count = indexed.reduce((n, g) => n + g.attributes.position!.count, 0);
  const position = new Float32Array(count * 3);
  const part = new Float32Array(count);
  let at = 0;
  indexed.forEach((g, k) => {
    const src = g.attributes.position!.array as Float32Array;
    position.set(src, at * 3);
    part.fill(k, at, at + src.length / 3);
    at += src.length / 3;
  });
  for (const p of parts) p.geometry.dispose();
  for (const g of indexed) g.dispose();
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(position, 3));
  geometry.setAttribute("part", new THREE.BufferAttribute(part, 1));
  const mesh = new THREE.Mesh(
    geometry,
    new THREE.ShaderMaterial({
      uniforms: {
        partMatrix: { value: parts.map(() => new THREE.Matrix4()) },
        partColor: { value: parts.map((p) => new THREE.Color(p.colour)) },
        partOpacity: { value: parts.map((p) => p.opacity ?? 1) },
      },
      vertexShader: RINGS_VERT,
      fragmentShader: RINGS_FRAG,
      transparent: true,
      depthWrite: false,
    }),
  );
  mesh.name = "rings";
  mesh.frustumCulled = false;
  return mesh;
}

function pointsMaterial(color: string, opacity: number, size: number, fog: boolean, vertexShader = POINT_VERT) {
  return new THREE.ShaderMaterial({
    uniforms: {
      color: { value: new THREE.Color(color) },
      opacity: { value: opacity },
      size: { value: size },
      fogColor: { value: FOG },
      fogOn: { value: fog ? 1 : 0 },
      travel: { value: 0 },
    },
    vertexShader,
    fragmentShader: POINT_FRAG,
    transparent: true,
    depthWrite: false,
  });
}

export function MemoryGraph({ active }: { active: boolean }) {
  const data = useMemoryGraphData(active);
  const mountRef = useRef<HTMLDivElement>(null);
  const overlayRef = useRef<HTMLDivElement>(null);
  const sceneRef = useRef<Scene | null>(null);
  const graph = useMemo(() => buildGraphRecord(data.nodes, data.edges), [data.nodes, data.edges]);
  const graphRef = useRef<GraphRecord>(graph);
  graphRef.current = graph;
  const projected = useRef<Projected>({
    x: new Float32Array(0),
    y: new Float32Array(0),
    depth: new Float32Array(0),
    r: new Float32Array(0),
    front: new Uint8Array(0),
  });
  const view = useRef<View>({ theta: 0, phi: DEFAULT_PHI, zoom: 1, target: new THREE.Vector3() });
  const pending = useRef({ theta: 0, phi: 0, pan: new THREE.Vector3() });
  const transition = useRef<{ from: View; to: View; v: number; p: number; period: number } | null>(null);
  const savedView = useRef<View | null>(null);
  const lastInteraction = useRef(performance.now());
  const introDone = useRef(false);
  const flySeen = useRef(useBrainFocusStore.getState().flyToRequest?.seq ?? 0);
  const [hovered, setHovered] = useState(-1);
  const hoveredRef = useRef(-1);
  hoveredRef.current = hovered;
  const [hoverAt, setHoverAt] = useState<{ x: number; y: number } | null>(null);
  const shownZoom = useRef(100);
  const zoomEl = useRef<HTMLSpanElement | null>(null);
  const [panMode, setPanMode] = useState(false);
  const labelEls = useRef(new Map<number, HTMLButtonElement>());
  const labelWidths = useRef(new Map<string, number>());
  const compassEls = useRef(new Map<number, HTMLSpanElement>());
  const compassWidths = useRef(new Map<number, number>());
  const surfaceRect = useRef<{ left: number; top: number; height: number } | null>(null);
  const [, force] = useState(0);

  const selected = useBrainFocusStore((s) => s.selected);
  const cardOpen = useBrainFocusStore((s) => s.cardOpen);
  const query = useBrainFocusStore((s) => s.query);
  const chips = useBrainFocusStore((s) => s.activeChips);
  const clusters = useBrainFocusStore((s) => s.activeClusters);
  const range = useBrainFocusStore((s) => s.timeRange);
  const allLabels = useBrainFocusStore((s) => s.showAllLabels);
  const paused = useBrainFocusStore((s) => s.motionPaused);
  const search = useMemorySearch();
  const selectedIndex = selected ? (graph.indexById.get(selected.id) ?? -1) : -1;

  // What the HUD shows: counts by kind, the inventory and the matched count.
  useEffect(() => {
    const s = useBrainFocusStore.getState();
    s.setTypeCounts(countBuckets(data.nodes));
    s.setInventory(buildInventory(data.nodes));
  }, [data.nodes]);

  const emphasis = useMemo(() => {
    const chipSet = new Set<string>(chips);
    const clusterSet = new Set(clusters);
    const idle = !query.trim() && chipSet.size === 0 && clusterSet.size === 0 && range.from === null && range.to === null;
    if (idle) return null;
    return nodeEmphasis(data.nodes, { query, hits: search.hits, chips: chipSet, clusters: clusterSet, range });
  }, [data.nodes, query, search.hits, chips, clusters, range]);

  useEffect(() => {
    const s = useBrainFocusStore.getState();
    if (!query.trim() || !emphasis) {
      s.setMatchedCount(null);
      return;
    }
    s.setMatchedCount(emphasis.matched.size);
    const best = emphasis.bestMatchId ? graph.nodes[graph.indexById.get(emphasis.bestMatchId) ?? -1] : undefined;
    if (best && s.selected?.id !== best.id) s.selectNode(best, false);
  }, [emphasis, query, graph]);

  const styles = useMemo(
    () =>
      computeStyles(graph, {
        selected: selectedIndex,
        hovered: selectedIndex >= 0 ? -1 : hovered,
        emphasis: emphasis ? (i) => emphasis.emphasis.get(graph.nodes[i]!.id) ?? 1 : null,
        allLabels,
      }),
    [graph, selectedIndex, hovered, emphasis, allLabels],
  );
  const stylesRef = useRef(styles);
  stylesRef.current = styles;

  // The renderer lives as long as the view.
  useEffect(() => {
    const mount = mountRef.current;
    if (!mount) return;
    let renderer: THREE.WebGLRenderer;
    try {
      renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
    } catch {
      return;
    }
    renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
    renderer.setClearColor(0x000000, 0);
    mount.appendChild(renderer.domElement);
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(40, 1, 0.1, 500);
    camera.position.set(0, 0, 1500 * PLACE_RADIUS * 0.93 * TEMPLATE);
    const group = new THREE.Group();
    const rings = new THREE.Group();
    scene.add(group, rings);
    const dpr = renderer.getPixelRatio();

    const core = new THREE.Mesh(
      new THREE.IcosahedronGeometry(44, 1),
      new THREE.MeshBasicMaterial({
        color: new THREE.Color(ACCENT).lerp(new THREE.Color("#ffffff"), 0.68),
        wireframe: true,
        transparent: true,
        opacity: 0.12,
        depthWrite: false,
      }),
    );
    const glow = new THREE.Sprite(
      new THREE.SpriteMaterial({ map: glowTexture(), transparent: true, depthWrite: false, blending: THREE.AdditiveBlending }),
    );
    glow.scale.set(330, 330, 1);
    group.add(core, glow);

    // Both rings and the bead riding each are one draw: the parts share a geometry, each vertex
    // names its part, and the part's pose, colour and opacity are inputs set every frame.
    const ring = ringsMesh([
      { geometry: new THREE.TorusGeometry(462, 1, 6, 160), colour: EQUATOR },
      { geometry: new THREE.TorusGeometry(480, 0.8, 6, 160), colour: ACCENT },
      { geometry: new THREE.SphereGeometry(2.8, 10, 8), colour: EQUATOR, opacity: 0.9 },
      { geometry: new THREE.SphereGeometry(2.8, 10, 8), colour: ACCENT, opacity: 0.9 },
    ]);
    // Ring two's pose: turned each frame so that its axis points at the viewer.
    const ringTwo = new THREE.Object3D();
    rings.add(ring, ringTwo);
    // The bucket markers: one instance per bucket in each of three meshes, so six markers cost three
    // draws, not eighteen; an absent bucket's instances are scaled to nothing.
    const markerMesh = (geo: THREE.BufferGeometry, opacity: number) => {
      const m = new THREE.InstancedMesh(
        geo,
        new THREE.MeshBasicMaterial({ transparent: true, opacity, depthWrite: false }),
        BUCKET_IDS.length,
      );
      BUCKET_IDS.forEach((b, k) => {
        m.setMatrixAt(k, new THREE.Matrix4().makeScale(0, 0, 0));
        m.setColorAt(k, new THREE.Color(BRAIN_BUCKET_COLOURS[b]));
      });
      m.frustumCulled = false;
      rings.add(m);
      return m;
    };
    const markers = {
      dots: markerMesh(new THREE.SphereGeometry(3.6, 10, 8), 1),
      halos: markerMesh(new THREE.SphereGeometry(7, 10, 8), 0.18),
      ticks: markerMesh(new THREE.BoxGeometry(14, 0.9, 0.9), 0.8),
    };

    const starPos = new Float32Array(900 * 3);
    for (let i = 0; i < 900; i++) {
      const u = Math.random() * 2 - 1;
      const a = Math.random() * Math.PI * 2;
      const d = 1400 + Math.random() * 1600;
      const s = Math.sqrt(1 - u * u);
      starPos.set([d * s * Math.cos(a), d * u, d * s * Math.sin(a)], i * 3);
    }
    const skyGeo = new THREE.BufferGeometry();
    skyGeo.setAttribute("position", new THREE.BufferAttribute(starPos, 3));
    const sky = new THREE.Points(
      skyGeo,
      pointsMaterial(new THREE.Color(ACCENT).lerp(new THREE.Color("#fff"), 0.35).getStyle(), 0.32, 1.4 * dpr, false),
    );
    scene.add(sky);

    const particles = new THREE.Points(new THREE.BufferGeometry(), pointsMaterial("#ffffff", 0.9, 3 * dpr, true, TRAVEL_VERT));
    particles.frustumCulled = false;
    group.add(particles);

    const s: Scene = {
      renderer,
      scene,
      camera,
      group,
      rings,
      nodes: null,
      halos: null,
      lines: null,
      particles,
      core,
      glow,
      sky,
      markers,
      ring,
      ringTwo,
      width: 1,
      height: 1,
      disposeGraph: () => undefined,
    };
    sceneRef.current = s;

    const resize = () => {
      const w = mount.clientWidth || window.innerWidth;
      const h = mount.clientHeight || window.innerHeight;
      s.width = w;
      s.height = h;
      renderer.setSize(w, h, false);
      renderer.domElement.style.width = "100%";
      renderer.domElement.style.height = "100%";
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    };
    resize();
    window.addEventListener("resize", resize);
    // The frame reads the size kept here, so a view resized without the window is followed too.
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resize);
    ro?.observe(mount);
    return () => {
      window.removeEventListener("resize", resize);
      ro?.disconnect();
      s.disposeGraph();
      scene.traverse((o) => {
        const m = o as THREE.Mesh;
        m.geometry?.dispose();
        const mat = m.material as THREE.Material | THREE.Material[] | undefined;
        (Array.isArray(mat) ? mat : mat ? [mat] : []).forEach((x) => x.dispose());
      });
      renderer.dispose();
      renderer.domElement.remove();
      sceneRef.current = null;
    };
  }, []);

  // Geometry of the graph, rebuilt with the record.
  useEffect(() => {
    const s = sceneRef.current;
    if (!s) return;
    s.disposeGraph();
    const g = graph;
    const mat = (vertexShader: string) =>
      new THREE.ShaderMaterial({
        uniforms: { fogColor: { value: FOG } },
        vertexShader,
        fragmentShader: FRAG,
        transparent: true,
        depthWrite: false,
      });
    const nodes = new THREE.InstancedMesh(new THREE.SphereGeometry(1, 18, 14), mat(VERT), Math.max(1, g.n));
    const halos = new THREE.InstancedMesh(new THREE.CircleGeometry(1, 12), mat(HALO_VERT), Math.max(1, g.n));
    nodes.count = halos.count = g.n;
    const colors = new Float32Array(Math.max(1, g.n) * 3);
    const c = new THREE.Color();
    for (let i = 0; i < g.n; i++) {
      c.set(g.live[i] ? "#ff6d00" : BRAIN_BUCKET_COLOURS[BUCKET_IDS[g.category[i]!]!]);
      colors.set([c.r, c.g, c.b], i * 3);
    }
    for (const m of [nodes, halos]) {
      m.geometry.setAttribute("instColor", new THREE.InstancedBufferAttribute(colors, 3));
      m.geometry.setAttribute("instAlpha", new THREE.InstancedBufferAttribute(new Float32Array(Math.max(1, g.n)), 1));
      m.frustumCulled = false;
    }
    halos.renderOrder = 1;
    nodes.renderOrder = 2;
    const lineGeo = new THREE.BufferGeometry();
    const lp = new Float32Array(g.links.count * 6);
    for (let f = 0; f < g.links.count; f++) {
      const a = g.links.a[f]!;
      const b = g.links.b[f]!;
      lp.set([g.home[a * 3]!, g.home[a * 3 + 1]!, g.home[a * 3 + 2]!, g.home[b * 3]!, g.home[b * 3 + 1]!, g.home[b * 3 + 2]!], f * 6);
    }
    lineGeo.setAttribute("position", new THREE.BufferAttribute(lp, 3));
    lineGeo.setAttribute("color", new THREE.BufferAttribute(new Float32Array(g.links.count * 6), 3));
    lineGeo.setAttribute("alpha", new THREE.BufferAttribute(new Float32Array(g.links.count * 2), 1));
    const lines = new THREE.LineSegments(
      lineGeo,
      new THREE.ShaderMaterial({
        uniforms: { fogColor: { value: FOG } },
        vertexShader: LINE_VERT,
        fragmentShader: FRAG,
        transparent: true,
        depthWrite: false,
      }),
    );
    lines.frustumCulled = false;
    lines.renderOrder = 0;
    s.group.add(lines, halos, nodes);
    s.nodes = nodes;
    s.halos = halos;
    s.lines = lines;
    const ambient = [...Array(g.links.count).keys()].filter((f) => g.links.ambient[f]);
    s.particles.geometry.dispose();
    s.particles.geometry = new THREE.BufferGeometry();
    const room = 48 + ambient.length;
    s.particles.geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(room * 3), 3));
    s.particles.geometry.setAttribute("to", new THREE.BufferAttribute(new Float32Array(room * 3), 3));
    s.particles.geometry.setAttribute("start", new THREE.BufferAttribute(new Float32Array(room), 1));
    s.particles.geometry.setDrawRange(0, 0);
    s.particles.userData.ambient = ambient;
    s.particles.renderOrder = 3;
    s.disposeGraph = () => {
      for (const o of [nodes, halos, lines]) {
        s.group.remove(o);
        o.geometry.dispose();
        (o.material as THREE.Material).dispose();
      }
      s.nodes = s.halos = s.lines = null;
    };
    projected.current = {
      x: new Float32Array(g.n),
      y: new Float32Array(g.n),
      depth: new Float32Array(g.n),
      r: new Float32Array(g.n),
      front: new Uint8Array(g.n),
    };
    if (!introDone.current && g.n > 0) {
      introDone.current = true;
      const to: View = { theta: 0, phi: DEFAULT_PHI, zoom: 1, target: new THREE.Vector3() };
      if (reducedMotion()) view.current = to;
      else {
        view.current = { theta: 0, phi: INTRO_PHI, zoom: 1 / 1.3, target: new THREE.Vector3() };
        transition.current = { from: { ...view.current, target: view.current.target.clone() }, to, v: 0, p: 0, period: 2.2 };
      }
    }
  }, [graph]);

  // Styles go to the instance arrays whenever they change.
  useEffect(() => {
    const s = sceneRef.current;
    if (!s?.nodes || !s.halos || !s.lines) return;
    const g = graph;
    const m = new THREE.Matrix4();
    const na = s.nodes.geometry.getAttribute("instAlpha") as THREE.InstancedBufferAttribute;
    const ha = s.halos.geometry.getAttribute("instAlpha") as THREE.InstancedBufferAttribute;
    for (let i = 0; i < g.n; i++) {
      const r = g.radius[i]! * styles.scale[i]!;
      m.makeScale(r, r, r).setPosition(g.home[i * 3]!, g.home[i * 3 + 1]!, g.home[i * 3 + 2]!);
      s.nodes.setMatrixAt(i, m);
      m.makeScale(r * 1.5, r * 1.5, r * 1.5).setPosition(g.home[i * 3]!, g.home[i * 3 + 1]!, g.home[i * 3 + 2]!);
      s.halos.setMatrixAt(i, m);
      na.setX(i, styles.alpha[i]!);
      ha.setX(i, styles.haloAlpha[i]!);
    }
    s.nodes.instanceMatrix.needsUpdate = s.halos.instanceMatrix.needsUpdate = true;
    na.needsUpdate = ha.needsUpdate = true;
    const focus = selectedIndex >= 0 ? selectedIndex : hovered;
    const hl = focus >= 0 ? highlightOf(g, focus) : null;
    const hlSet = new Set(hl?.links ?? []);
    // Only visible links go into the buffer, packed at its front: most links are invisible at any
    // time, and a drawn invisible line still costs its fragments.
    const pos = s.lines.geometry.getAttribute("position") as THREE.BufferAttribute;
    const col = s.lines.geometry.getAttribute("color") as THREE.BufferAttribute;
    const al = s.lines.geometry.getAttribute("alpha") as THREE.BufferAttribute;
    const c = new THREE.Color();
    let w = 0;
    for (let f = 0; f < g.links.count; f++) {
      const a = g.links.a[f]!;
      const b = g.links.b[f]!;
      let alpha = 0;
      let colourOf = a;
      if (hl) {
        if (hlSet.has(f)) {
          alpha = 0.48;
          colourOf = a === selectedIndex ? a : b;
        }
      } else if (g.links.quiet[f]) alpha = 0.085;
      if (alpha === 0) continue;
      c.copy(BUCKET_COLOURS[g.category[colourOf]!]!);
      pos.setXYZ(w * 2, g.home[a * 3]!, g.home[a * 3 + 1]!, g.home[a * 3 + 2]!);
      pos.setXYZ(w * 2 + 1, g.home[b * 3]!, g.home[b * 3 + 1]!, g.home[b * 3 + 2]!);
      col.setXYZ(w * 2, c.r, c.g, c.b);
      col.setXYZ(w * 2 + 1, c.r, c.g, c.b);
      al.setX(w * 2, alpha);
      al.setX(w * 2 + 1, alpha);
      w++;
    }
    s.lines.geometry.setDrawRange(0, w * 2);
    pos.needsUpdate = col.needsUpdate = al.needsUpdate = true;
    // The particles' links: two on each highlighted particle link, else one on each ambient link.
    const from = s.particles.geometry.getAttribute("position") as THREE.BufferAttribute;
    const to = s.particles.geometry.getAttribute("to") as THREE.BufferAttribute;
    const start = s.particles.geometry.getAttribute("start") as THREE.BufferAttribute;
    const hlParticles = hl?.particleLinks ?? [];
    let placed = 0;
    const put = (f: number, off: number) => {
      if (placed >= from.count) return;
      const a = g.links.a[f]!;
      const b = g.links.b[f]!;
      from.setXYZ(placed, g.home[a * 3]!, g.home[a * 3 + 1]!, g.home[a * 3 + 2]!);
      to.setXYZ(placed, g.home[b * 3]!, g.home[b * 3 + 1]!, g.home[b * 3 + 2]!);
      start.setX(placed++, off);
    };
    if (hlParticles.length > 0) hlParticles.forEach((f) => (put(f, 0), put(f, 0.5)));
    else ((s.particles.userData.ambient as number[] | undefined) ?? []).forEach((f, i) => put(f, (0.37 * i) % 1));
    from.needsUpdate = to.needsUpdate = start.needsUpdate = true;
    s.particles.userData.placed = placed;
    s.particles.userData.highlighted = hlParticles.length > 0;
    force((v) => v + 1);
  }, [styles, graph, selectedIndex, hovered]);

  const startTransition = useCallback((to: View, period: number) => {
    if (reducedMotion()) {
      view.current = { ...to, target: to.target.clone() };
      transition.current = null;
      return;
    }
    transition.current = { from: { ...view.current, target: view.current.target.clone() }, to, v: 0, p: 0, period };
  }, []);

  const flyTo = useCallback(
    (i: number) => {
      const g = graphRef.current;
      if (i < 0 || i >= g.n) return;
      if (!savedView.current) savedView.current = { ...view.current, target: view.current.target.clone() };
      const s = new THREE.Vector3(g.home[i * 3]!, g.home[i * 3 + 1]!, g.home[i * 3 + 2]!);
      const D = 200 + 10 * g.radius[i]! + 1.1 * Math.min(g.degree[i]!, 300);
      const v = view.current;
      const cur = new THREE.Vector3(Math.sin(v.phi) * Math.sin(v.theta), Math.cos(v.phi), Math.sin(v.phi) * Math.cos(v.theta));
      const u = s.length() > 40 ? s.clone().normalize() : cur;
      const h = new THREE.Vector3(u.x * D, 0.6 * u.y * D + 10, u.z * D);
      const zoom = Math.min(clampZoom(1500 / h.length()), Math.max(1.35, savedView.current.zoom));
      startTransition({ theta: Math.atan2(h.x, h.z), phi: Math.acos(h.y / h.length()), zoom, target: s }, 1.1);
    },
    [startTransition],
  );

  const resetView = useCallback(() => {
    savedView.current = null;
    startTransition({ theta: 0, phi: DEFAULT_PHI, zoom: 1, target: new THREE.Vector3() }, 1.2);
  }, [startTransition]);

  // Fly-to requests made while this view is mounted.
  const flyRequest = useBrainFocusStore((s) => s.flyToRequest);
  useEffect(() => {
    if (!flyRequest || flyRequest.seq <= flySeen.current) return;
    flySeen.current = flyRequest.seq;
    const i = graph.indexById.get(flyRequest.id);
    if (i !== undefined) flyTo(i);
  }, [flyRequest, graph, flyTo]);

  // A cleared selection returns to the saved view.
  const prevSelected = useRef<string | null>(null);
  useEffect(() => {
    if (prevSelected.current && !selected && savedView.current) {
      const back = savedView.current;
      savedView.current = null;
      startTransition(back, 1.2);
    }
    prevSelected.current = selected?.id ?? null;
  }, [selected, startTransition]);

  // Escape clears the selection while the Brain is in focus.
  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && useBrainFocusStore.getState().selectNode(null);
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [active]);

  // The frame loop.
  useEffect(() => {
    if (!active) return;
    let last = performance.now();
    let t = 0;
    let lastLabelPass = 0;
    const up = new THREE.Vector3(0, 1, 0);
    const m = new THREE.Matrix4();
    const markerAt = new THREE.Matrix4();
    const q = new THREE.Quaternion();
    const v3 = new THREE.Vector3();
    const mv = new THREE.Matrix4();
    const clip = new THREE.Matrix4();
    // Scratch reused by every frame: the frame allocates nothing of its own.
    const origin = new THREE.Vector3();
    const shifted = new THREE.Vector3();
    const centre = new THREE.Vector3();
    const p3 = new THREE.Vector3();
    const azimuths: number[] = [];
    const shown: Array<[number, number, number]> = [];
    const frame = (now: number) => {
      const s = sceneRef.current;
      if (!s) return;
      const dt = Math.min(0.05, (now - last) / 1000);
      last = now;
      const motion = !useBrainFocusStore.getState().motionPaused && !reducedMotion() && document.visibilityState === "visible";
      if (motion) t += dt;
      const v = view.current;
      const p = pending.current;
      const k = 1 - Math.pow(0.92, 60 * dt);
      v.theta += p.theta * k;
      v.phi = Math.max(1e-4, Math.min(Math.PI - 1e-4, v.phi + p.phi * k));
      v.target.addScaledVector(p.pan, k);
      p.theta *= 1 - k;
      p.phi *= 1 - k;
      p.pan.multiplyScalar(1 - k);
      if (Math.abs(p.theta) < 1e-6) p.theta = 0;
      if (Math.abs(p.phi) < 1e-6) p.phi = 0;
      if (p.pan.length() < 1e-7) p.pan.set(0, 0, 0);
      const tr = transition.current;
      if (tr) {
        const stiff = (5.83 / tr.period) ** 2;
        const damp = (2 * 5.83) / tr.period;
        for (let left = dt; left > 0; left -= 1 / 120) {
          const h = Math.min(1 / 120, left);
          tr.v += (stiff * (1 - tr.p) - damp * tr.v) * h;
          tr.p += tr.v * h;
        }
        const e = tr.p;
        let dTheta = tr.to.theta - tr.from.theta;
        dTheta = Math.atan2(Math.sin(dTheta), Math.cos(dTheta));
        v.theta = tr.from.theta + dTheta * e;
        v.phi = tr.from.phi + (tr.to.phi - tr.from.phi) * e;
        v.zoom = tr.from.zoom * Math.pow(tr.to.zoom / tr.from.zoom, e);
        v.target.lerpVectors(tr.from.target, tr.to.target, e);
        if (Math.abs(1 - tr.p) < 0.002 && Math.abs(tr.v) < 0.002) {
          view.current = { ...tr.to, target: tr.to.target.clone() };
          transition.current = null;
        }
      } else if (motion && !useBrainFocusStore.getState().selected && now - lastInteraction.current > 5000) {
        v.theta -= ((2 * Math.PI) / 60) * 0.45 * dt;
      }
      v.zoom = clampZoom(v.zoom);

      // Turn the group so the view direction points at the camera, graph upright.
      const dir = v3.set(Math.sin(v.phi) * Math.sin(v.theta), Math.cos(v.phi), Math.sin(v.phi) * Math.cos(v.theta));
      m.lookAt(dir, origin, up);
      q.setFromRotationMatrix(m).invert();
      const scale = PLACE_RADIUS * 0.93 * v.zoom * TEMPLATE;
      s.group.quaternion.copy(q);
      s.group.scale.setScalar(scale);
      shifted.copy(v.target).applyQuaternion(q).multiplyScalar(scale);
      s.group.position.set(-shifted.x, -shifted.y, -shifted.z);
      s.rings.scale.setScalar(scale);
      s.rings.position.set(0, 0, 0);
      s.ringTwo.lookAt(s.camera.position);
      s.ringTwo.updateMatrix();
      s.sky.scale.setScalar((PLACE_RADIUS * 0.93 * TEMPLATE) / v.zoom);
      const g = graphRef.current;
      const focusActive = !!useBrainFocusStore.getState().selected || hoveredRef.current >= 0;
      s.core.rotation.set(0.09 * t, 0.12 * t, 0);
      (s.glow.material as THREE.SpriteMaterial).opacity = focusActive ? 0.25 : 0.7 + 0.1 * Math.sin(0.7 * t);
      const ringInputs = (s.ring.material as THREE.ShaderMaterial).uniforms;
      const poses = ringInputs.partMatrix!.value as THREE.Matrix4[];
      const opacity = ringInputs.partOpacity!.value as number[];
      poses[0]!.copy(RING_ONE_TURN);
      poses[1]!.copy(s.ringTwo.matrix);
      opacity[0] = focusActive ? 0.1 : 0.26;
      opacity[1] = Math.min(0.5, (focusActive ? 0.07 : 0.14) + 0.35 * Math.max(0, v.zoom - 1));
      // The beads orbit in their rings' planes with the motion clock, the second 2 rad ahead.
      for (let k = 0; k < 2; k++) {
        const a = BEAD_SPEED * t + 2 * k;
        const r = k === 0 ? 462 : 480;
        poses[2 + k]!.makeTranslation(r * Math.cos(a), r * Math.sin(a), 0).premultiply(poses[k]!);
      }

      // Particles: highlighted ones always show, ambient ones only while motion runs.
      (s.particles.material as THREE.ShaderMaterial).uniforms.travel!.value = (0.36 * t) % 1;
      const placed = (s.particles.userData.placed as number | undefined) ?? 0;
      s.particles.geometry.setDrawRange(0, s.particles.userData.highlighted || motion ? placed : 0);

      // Each present bucket's compass marker sits on ring one at the azimuth of its turned centre.
      azimuths.length = 0;
      const { dots, halos: markerHalos, ticks } = s.markers;
      for (let k = 0; k < BUCKET_IDS.length; k++) {
        azimuths[k] = NaN;
        if (!(g.categoryCounts[k]! > 0)) {
          m.makeScale(0, 0, 0);
          dots.setMatrixAt(k, m);
          markerHalos.setMatrixAt(k, m);
          ticks.setMatrixAt(k, m);
          continue;
        }
        const c = centre.set(g.categoryCentres[k * 3]!, g.categoryCentres[k * 3 + 1]!, g.categoryCentres[k * 3 + 2]!).applyQuaternion(q);
        const az = Math.atan2(c.x, c.z);
        azimuths[k] = az;
        // The marker turned to its azimuth about the vertical, dot and halo on ring one, the tick
        // just outside it.
        m.makeRotationY(az - Math.PI / 2);
        markerAt.makeTranslation(462, 0, 0).premultiply(m);
        dots.setMatrixAt(k, markerAt);
        markerHalos.setMatrixAt(k, markerAt);
        markerAt.makeTranslation(462 + 12, 0, 0).premultiply(m);
        ticks.setMatrixAt(k, markerAt);
      }
      dots.instanceMatrix.needsUpdate = markerHalos.instanceMatrix.needsUpdate = ticks.instanceMatrix.needsUpdate = true;
      (dots.material as THREE.MeshBasicMaterial).opacity = focusActive ? 0.45 : 1;
      (markerHalos.material as THREE.MeshBasicMaterial).opacity = focusActive ? 0.08 : 0.18;
      (ticks.material as THREE.MeshBasicMaterial).opacity = focusActive ? 0.35 : 0.8;

      s.renderer.render(s.scene, s.camera);

      // Compass names beside their markers, brighter toward the viewer.
      const anchor = v3.set(0, 0, 0).project(s.camera);
      // The size the view was last laid out at: reading it from the page here would lay out again
      // after this frame's style writes.
      const W = s.width;
      const H = s.height;
      const ax = ((anchor.x + 1) / 2) * W;
      const ay = ((1 - anchor.y) / 2) * H;
      let nearest = -1;
      let best = -Infinity;
      azimuths.forEach((az, k) => {
        if (Number.isFinite(az) && Math.cos(az) > best) {
          best = Math.cos(az);
          nearest = k;
        }
      });
      azimuths.forEach((az, k) => {
        const el = compassEls.current.get(k);
        if (!el) return;
        if (!Number.isFinite(az)) {
          setStyle(el, "visibility", "hidden");
          return;
        }
        p3.set(462 * Math.sin(az), 0, 462 * Math.cos(az))
          .multiplyScalar(scale)
          .project(s.camera);
        const px = ((p3.x + 1) / 2) * W;
        const py = ((1 - p3.y) / 2) * H;
        const dx = Math.sign(px - ax);
        const dy = Math.sign(py - ay);
        // Measured once: a read after this frame's writes would lay the overlay out again.
        let w = compassWidths.current.get(k);
        if (w === undefined) {
          w = el.offsetWidth || 60;
          compassWidths.current.set(k, w);
        }
        setStyle(el, "visibility", "visible");
        setStyle(
          el,
          "transform",
          `translate(${(px + dx * (24 + (w / 2) * Math.abs(dx))).toFixed(1)}px, ${(py + dy * (24 + 7 * Math.abs(dy))).toFixed(1)}px) translate(-50%, -50%)`,
        );
        setStyle(el, "opacity", (0.45 + (0.55 * (Math.cos(az) + 1)) / 2).toFixed(3));
        setStyle(el, "fontWeight", k === nearest ? "600" : "400");
      });

      // Project every node for picking and labels.
      const pr = projected.current;
      const st = stylesRef.current;
      const worldPx = H / (2 * Math.tan((s.camera.fov * Math.PI) / 360));
      s.group.updateMatrixWorld();
      s.camera.updateMatrixWorld();
      // One matrix from template units to clip space; the camera looks down -z from its position,
      // so the view distance is the view-space depth (row 3 of model-view).
      mv.multiplyMatrices(s.camera.matrixWorldInverse, s.group.matrixWorld);
      clip.multiplyMatrices(s.camera.projectionMatrix, mv);
      const e = clip.elements;
      const d = mv.elements;
      for (let i = 0; i < g.n && i < pr.x.length; i++) {
        const x = g.home[i * 3]!;
        const y = g.home[i * 3 + 1]!;
        const z = g.home[i * 3 + 2]!;
        const dist = -(d[2]! * x + d[6]! * y + d[10]! * z + d[14]!);
        const w = e[3]! * x + e[7]! * y + e[11]! * z + e[15]!;
        const nx = (e[0]! * x + e[4]! * y + e[8]! * z + e[12]!) / w;
        const ny = (e[1]! * x + e[5]! * y + e[9]! * z + e[13]!) / w;
        const nz = (e[2]! * x + e[6]! * y + e[10]! * z + e[14]!) / w;
        pr.x[i] = ((nx + 1) / 2) * W;
        pr.y[i] = ((1 - ny) / 2) * H;
        pr.depth[i] = dist;
        pr.front[i] = dist > 0 && nz < 1 ? 1 : 0;
        pr.r[i] = ((g.radius[i]! * (st.scale[i] ?? 1) * scale) / Math.max(0.001, dist)) * worldPx;
      }
      // Labels follow their nodes; the overlap pass runs every 180 ms.
      const doPass = now - lastLabelPass > 180;
      if (doPass) lastLabelPass = now;
      if (doPass) shown.length = 0;
      const allOn = useBrainFocusStore.getState().showAllLabels;
      for (const i of st.labelled) {
        const lab = labelEls.current.get(i);
        // A new graph's labels can come a frame before its projection buffers are rebuilt.
        if (!lab || i >= pr.x.length) continue;
        const x = pr.x[i]!;
        const y = pr.y[i]! - pr.r[i]! - 12;
        // A hidden label is not moved: of the up to 240 only the few shown cost a style pass each
        // frame, and the pass below places a label before it shows it.
        if (!doPass && lab.style.visibility !== "visible") continue;
        setStyle(lab, "transform", `translate(${x.toFixed(1)}px, ${y.toFixed(1)}px) translate(-50%, -100%)`);
        if (doPass) {
          const key = g.nodes[i]!.id;
          let w = labelWidths.current.get(key);
          if (w === undefined) {
            w = lab.offsetWidth || 80;
            labelWidths.current.set(key, w);
          }
          const left = x - w / 2;
          let ok = !!pr.front[i] && y > 82 && y < H - 90 && left > Math.min(300, 0.29 * W) + 8 && left + w < W - 8;
          if (ok && !allOn) ok = !shown.some(([sx, sy, sw]) => Math.abs(sx - x) < (sw + w) / 2 + 8 && Math.abs(sy - y) < 22 + 5);
          if (ok) shown.push([x, y, w]);
          setStyle(lab, "visibility", ok ? "visible" : "hidden");
        }
        setStyle(lab, "opacity", String(st.labelOpacity[i] ?? 0));
      }
      // The zoom readout is written in place: the view itself is not drawn again while zooming.
      const z = Math.round(v.zoom * 100);
      if (z !== shownZoom.current) {
        shownZoom.current = z;
        if (zoomEl.current) zoomEl.current.textContent = `${z}%`;
      }
    };
    // At the display's rate on a GPU, bounded under a software renderer (framePacing.ts).
    const loop = pacedLoop(frame);
    loop.start();
    return () => loop.stop();
  }, [active]);

  // Orbit input on the drag surface.
  const gesture = useRef<{ x: number; y: number; moved: boolean; pan: boolean; id: number } | null>(null);
  const interact = () => {
    lastInteraction.current = performance.now();
    transition.current = null;
  };
  const rectOf = (el: HTMLElement) => {
    if (!surfaceRect.current) {
      const r = el.getBoundingClientRect();
      const top = mountRef.current?.getBoundingClientRect().top ?? r.top;
      surfaceRect.current = { left: r.left, top, height: r.height };
    }
    return surfaceRect.current;
  };
  useEffect(() => {
    const drop = () => (surfaceRect.current = null);
    window.addEventListener("resize", drop);
    window.addEventListener("scroll", drop, true);
    return () => {
      window.removeEventListener("resize", drop);
      window.removeEventListener("scroll", drop, true);
    };
  }, []);
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest("button")) return;
    interact();
    gesture.current = { x: e.clientX, y: e.clientY, moved: false, pan: e.shiftKey || e.button !== 0 || panMode, id: e.pointerId };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const rotateBy = (dx: number, dy: number, h: number) => {
    pending.current.theta -= (2 * Math.PI * dx) / h;
    pending.current.phi -= (2 * Math.PI * dy) / h;
  };
  const panBy = (dx: number, dy: number, h: number) => {
    const s = sceneRef.current;
    if (!s) return;
    const v = view.current;
    const perPx = ((1500 / v.zoom) * (2 * Math.tan((s.camera.fov * Math.PI) / 360))) / h;
    const inv = s.group.quaternion.clone().invert();
    const right = new THREE.Vector3(1, 0, 0).applyQuaternion(inv);
    const upv = new THREE.Vector3(0, 1, 0).applyQuaternion(inv);
    pending.current.pan.addScaledVector(right, -dx * perPx).addScaledVector(upv, dy * perPx);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const rect = rectOf(e.currentTarget);
    const g0 = gesture.current;
    if (g0) {
      const dx = e.clientX - g0.x;
      const dy = e.clientY - g0.y;
      if (!g0.moved && Math.hypot(dx, dy) > 4) g0.moved = true;
      if (g0.moved) {
        interact();
        if (g0.pan) panBy(dx, dy, rect.height);
        else rotateBy(dx, dy, rect.height);
        g0.x = e.clientX;
        g0.y = e.clientY;
      }
      return;
    }
    const hit = pickAt(projected.current, graphRef.current.n, e.clientX - rect.left, e.clientY - rect.top);
    setHovered(hit);
    setHoverAt(hit >= 0 ? { x: e.clientX, y: e.clientY } : null);
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    const g0 = gesture.current;
    gesture.current = null;
    if (!g0 || g0.moved || e.button !== 0) return;
    const rect = rectOf(e.currentTarget);
    const hit = pickAt(projected.current, graphRef.current.n, e.clientX - rect.left, e.clientY - rect.top);
    if (hit >= 0) {
      useBrainFocusStore.getState().selectNode(graphRef.current.nodes[hit]!, true);
      flyTo(hit);
    } else if (useBrainFocusStore.getState().selected) useBrainFocusStore.getState().selectNode(null);
  };
  const onWheel = (e: React.WheelEvent<HTMLDivElement>) => {
    interact();
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? e.currentTarget.clientHeight : 1;
    const d = Math.max(-300, Math.min(300, e.deltaY * unit));
    view.current.zoom = clampZoom(view.current.zoom * Math.pow(0.95, d / 100));
  };
  useEffect(() => {
    const el = overlayRef.current;
    if (!el) return;
    const stop = (e: WheelEvent) => e.preventDefault();
    el.addEventListener("wheel", stop, { passive: false });
    return () => el.removeEventListener("wheel", stop);
  }, [active]);
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const h = e.currentTarget.clientHeight || 600;
    const arrows: Record<string, [number, number]> = { ArrowLeft: [-40, 0], ArrowRight: [40, 0], ArrowUp: [0, -40], ArrowDown: [0, 40] };
    if (arrows[e.key]) {
      interact();
      rotateBy(arrows[e.key]![0], arrows[e.key]![1], h);
    } else if (e.key === "+" || e.key === "=") view.current.zoom = clampZoom(view.current.zoom * 1.15);
    else if (e.key === "-") view.current.zoom = clampZoom(view.current.zoom / 1.15);
    else if (e.key === "r") resetView();
    else return;
    e.preventDefault();
  };

  const hoverNode = hovered >= 0 ? graph.nodes[hovered] : undefined;
  const labelled = styles.labelled;

  return (
    <div className="bg-root" data-testid="memory-graph" data-state={data.state} data-nodes={graph.n}>
      <div ref={mountRef} className="bg-canvas" />
      {active && (
        <>
          <div
            ref={overlayRef}
            className="bg-surface"
            role="application"
            tabIndex={0}
            aria-label="Her brain — drag to orbit, shift drag to pan, scroll to zoom"
            style={{ cursor: hovered >= 0 ? "pointer" : gesture.current ? "grabbing" : "grab" }}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerLeave={() => {
              setHovered(-1);
              setHoverAt(null);
            }}
            onContextMenu={(e) => e.preventDefault()}
            onWheel={onWheel}
            onKeyDown={onKeyDown}
          />
          <div className="bg-labels">
            {BRAIN_BUCKETS.map((b, k) => (
              <span
                key={b.id}
                ref={(el) => {
                  if (el) compassEls.current.set(k, el);
                  else compassEls.current.delete(k);
                }}
                className="bg-compass"
                style={{ color: BRAIN_BUCKET_COLOURS[b.id], visibility: "hidden" }}
              >
                {b.label}
              </span>
            ))}
            {labelled.map((i) => {
              const n = graph.nodes[i]!;
              const kind = styles.label[i];
              return (
                <button
                  key={n.id}
                  ref={(el) => {
                    if (el) labelEls.current.set(i, el);
                    else labelEls.current.delete(i);
                  }}
                  type="button"
                  className={`bg-label bg-label-${kind}`}
                  aria-label={`Open ${displayLabel(n)}`}
                  style={{ visibility: "hidden" }}
                  onClick={() => {
                    useBrainFocusStore.getState().selectNode(n, true);
                    flyTo(i);
                  }}
                >
                  {graph.live[i] ? <span className="bg-live-dot" /> : null}
                  {displayLabel(n)}
                </button>
              );
            })}
          </div>
          {hoverNode && hoverAt && (
            <div className="bg-hover" style={{ left: hoverAt.x + 14, top: hoverAt.y + 14 }}>
              <b>{displayLabel(hoverNode)}</b>
              <span>
                {[
                  BRAIN_BUCKETS.find((b) => b.id === bucketIdOf(hoverNode.type))!.label,
                  typeLabel(hoverNode.type),
                  keptAge(hoverNode.created_at),
                ]
                  .filter(Boolean)
                  .join(" · ")}
              </span>
            </div>
          )}
          <StatusLine state={data.state} onRetry={data.retry} />
          <div className="bg-toolbar-wrap">
            <div className="bg-toolbar" role="toolbar" aria-label="Brain view controls">
              <button type="button" aria-pressed={!panMode} onClick={() => setPanMode(false)}>
                Rotate
              </button>
              <button type="button" aria-pressed={panMode} onClick={() => setPanMode(true)}>
                Pan
              </button>
              <button type="button" aria-label="Zoom out" onClick={() => (view.current.zoom = clampZoom(view.current.zoom / 1.18))}>
                −
              </button>
              <span ref={zoomEl} aria-label="Brain zoom">{`${shownZoom.current}%`}</span>
              <button type="button" aria-label="Zoom in" onClick={() => (view.current.zoom = clampZoom(view.current.zoom * 1.18))}>
                +
              </button>
              <button type="button" onClick={resetView}>
                Reset view
              </button>
              <button
                type="button"
                title={paused ? "Resume motion" : "Pause motion"}
                onClick={() => useBrainFocusStore.getState().setMotionPaused(!paused)}
              >
                {paused ? "Motion off" : "Motion"}
              </button>
              <button
                type="button"
                title="Show all labels"
                aria-pressed={allLabels}
                onClick={() => useBrainFocusStore.getState().toggleAllLabels()}
              >
                All labels
              </button>
            </div>
            <div className="bg-hint">Drag to orbit · Scroll to zoom · Click anything</div>
          </div>
          {selected && cardOpen && <MemoryDrawer graph={graph} onFly={(id) => flyTo(graph.indexById.get(id) ?? -1)} />}
        </>
      )}
    </div>
  );
}

function StatusLine({ state, onRetry }: { state: LoadState; onRetry: () => void }) {
  if (state === "ready") return null;
  return (
    <div className="bg-status" role="status">
      {state === "loading" && "Waking her memory…"}
      {state === "seeding" && (
        <>
          <span className="bg-pulse" /> Her memories are arriving — a moment.
        </>
      )}
      {state === "empty" && "Nothing here yet — talk to her and watch it fill."}
      {state === "error" && (
        <>
          Her memory isn't loading right now.{" "}
          <button type="button" className="cc-link-btn" onClick={onRetry}>
            Retry
          </button>
        </>
      )}
    </div>
  );
}

// Clear of the conversation dock: its width, or its collapsed rail's 44 px until it says.
function drawerBox(inset: number): CSSProperties {
  return {
    right: 20 + inset,
    width: `min(calc(100vw - 40px), clamp(260px, calc((100vw - ${inset}px) / 2 - 202px), 440px))`,
  };
}

function MemoryDrawer({ graph, onFly }: { graph: GraphRecord; onFly: (id: string) => void }) {
  const inset = useDockInset(44);
  const qc = useQueryClient();
  const selected = useBrainFocusStore((s) => s.selected)!;
  const [step, setStep] = useState<"idle" | "confirm" | "busy" | "error">("idle");
  useEffect(() => setStep("idle"), [selected.id]);
  const detail = useQuery({ queryKey: nodeDetailQuery.key(selected.id), queryFn: () => nodeDetailQuery.fetch(selected.id), retry: false });
  const i = graph.indexById.get(selected.id) ?? -1;
  const node = i >= 0 ? graph.nodes[i]! : (selected as GraphNode);
  const bucket = bucketIdOf(node.type);
  const bucketMeta = BRAIN_BUCKETS.find((b) => b.id === bucket)!;
  const degree = i >= 0 ? graph.degree[i]! : 0;
  const created = node.created_at ? Date.parse(node.created_at) : NaN;
  const allowed = canForget(node);
  const localNeighbours = i >= 0 ? highlightOf(graph, i).nodes : new Set<number>();
  const neighbours =
    detail.data?.neighbours && detail.data.neighbours.length > 0
      ? detail.data.neighbours.map((n) => ({ id: n.id, type: n.type ?? "memory", label: n.label ?? "" }))
      : [...localNeighbours].filter((j) => j !== i).map((j) => graph.nodes[j]!);
  const grouped = BUCKET_IDS.map((b) => ({ b, list: neighbours.filter((n) => bucketIdOf(n.type) === b) })).filter((g) => g.list.length > 0);
  let budget = 9;
  const summary = detail.data?.snippet || node.summary || null;

  const forget = async () => {
    setStep("busy");
    try {
      await forgetMemory(node.payload_id!);
      window.dispatchEvent(new CustomEvent("corvu-graph-node-removed", { detail: { node_id: node.id } }));
      void qc.invalidateQueries({ queryKey: ["memories"] });
      useBrainFocusStore.getState().selectNode(null);
    } catch {
      setStep("error");
    }
  };

  return (
    <div className="bg-drawer" style={drawerBox(inset)} role="dialog" aria-label="What she remembers">
      <button
        type="button"
        className="cc-icon-btn bg-drawer-close"
        aria-label="Close"
        title="Close (Esc)"
        onClick={() => useBrainFocusStore.getState().selectNode(null)}
      >
        ×
      </button>
      <div className="bg-source">
        <span className="cc-swatch" style={{ background: BRAIN_BUCKET_COLOURS[bucket] }} />
        {`${bucketMeta.label} · ${typeLabel(node.type)}`}
      </div>
      <h3 className="bg-drawer-title">{displayLabel(node)}</h3>
      <div className="cc-muted">
        {Number.isFinite(created) ? `kept ${new Date(created).toISOString().slice(0, 10)} (${keptAge(node.created_at)}) · ` : ""}
        <b>{degree}</b> {degree === 1 ? "connection" : "connections"}
      </div>
      <div className="bg-flags">
        {i >= 0 && graph.live[i] ? <span>Live: kept moments ago</span> : null}
        <span>{degree === 0 ? "Orphan: nothing links here and it links to nothing" : "Healthy: linked and current"}</span>
      </div>
      <p className="bg-summary">{detail.isLoading ? "Reading it…" : summary}</p>
      <div className="cc-row">
        <button type="button" className="cc-pill" onClick={() => prefillChat(tellMeAboutText(node.label))}>
          Ask Corvu
        </button>
        <button type="button" className="cc-pill" onClick={() => onFly(node.id)}>
          {WHERE_FROM_LABEL}
        </button>
      </div>
      <h4 className="cc-h">{`Connections ${neighbours.length}`}</h4>
      {neighbours.length === 0 && <p className="cc-muted">No connections. Nothing leads here yet.</p>}
      {grouped.map(({ b, list }) => {
        const rows = list.slice(0, Math.max(0, budget));
        budget -= rows.length;
        if (rows.length === 0) return null;
        return (
          <div key={b} className="bg-conn-group">
            <div className="cc-muted">
              <span className="cc-swatch" style={{ background: BRAIN_BUCKET_COLOURS[b] }} />{" "}
              {`${BRAIN_BUCKETS.find((x) => x.id === b)!.label} (${list.length})`}
            </div>
            {rows.map((n) => (
              <button
                key={n.id}
                type="button"
                className="bg-conn"
                onClick={() => {
                  const j = graph.indexById.get(n.id);
                  if (j !== undefined) useBrainFocusStore.getState().selectNode(graph.nodes[j]!, true);
                }}
              >
                <span>{displayLabel(n)}</span>
                <span className="cc-muted">{typeLabel(n.type)}</span>
              </button>
            ))}
          </div>
        );
      })}
      {neighbours.length > 9 && <p className="cc-muted">{`… and ${neighbours.length - 9} more`}</p>}
      <div className="bg-drawer-foot">
        {step === "confirm" ? (
          <>
            <p>{FORGET_CONFIRM_COPY}</p>
            <div className="cc-row">
              <button type="button" className="cc-pill cc-pill-danger" onClick={() => void forget()}>
                Forget
              </button>
              <button type="button" className="cc-pill" onClick={() => setStep("idle")}>
                Keep
              </button>
            </div>
          </>
        ) : step === "busy" ? (
          <p>{`${FORGET_BUSY_COPY}…`}</p>
        ) : (
          <>
            {step === "error" && (
              <p className="cc-error" role="alert">
                {FORGET_ERROR_COPY}
              </p>
            )}
            <div className="cc-row">
              <button
                type="button"
                className="cc-pill"
                disabled={!allowed}
                title={allowed ? undefined : FORGET_NOT_HERE_COPY}
                onClick={() => setStep("confirm")}
              >
                {step === "error" ? "Try again" : "Forget"}
              </button>
              <button type="button" className="cc-pill" disabled title={EDIT_COMING_COPY}>
                Edit
              </button>
            </div>
            <p className="cc-muted">{allowed ? EDIT_COMING_COPY : `${FORGET_NOT_HERE_COPY} ${EDIT_COMING_COPY}`}</p>
          </>
        )}
      </div>
    </div>
  );
}
