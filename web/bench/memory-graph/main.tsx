// The memory globe with 5,000 nodes and 20,000 links, and a bare three.js instanced mesh of the
// same counts, in one page; the runner orbits both and times frames and picking.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { createRoot } from "react-dom/client";
import * as THREE from "three";
import { MemoryGraph } from "../../src/companions/brain/MemoryGraph";
import { pacedLoop } from "../../src/ui/framePacing";
import "../../src/companions/companions.css";
import "../../src/companions/huds.css";

const NODES = 5000;
const LINKS = 20000;
const TYPES = ["memory", "fact", "person", "topic", "epoch", "event", "knowledge"];
let seed = 0x2545f491;
const rand = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
const nodes = Array.from({ length: NODES }, (_, i) => ({
  id: `n${i}`,
  type: TYPES[i % TYPES.length],
  label: `Node ${i}`,
  level: 0,
  created_at: "2026-01-01T00:00:00Z",
}));
const edges = Array.from({ length: LINKS }, () => ({ src: `n${Math.floor(rand() * NODES)}`, dst: `n${Math.floor(rand() * NODES)}` }));

const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, "");
localStorage.setItem("corvu_jwt", `${b64({ alg: "none" })}.${b64({ sub: "bench", exp: 9_999_999_999 })}.sig`);
const realFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = String(input);
  if (url.includes("/memory-graph")) return new Response(JSON.stringify({ nodes, edges, counts: { nodes: NODES } }), { status: 200 });
  if (url.includes("/api/")) return new Response("[]", { status: 200 });
  return realFetch(input, init);
};

// Ablations named by the runner (`ABLATE=links,halos,...`), applied to the globe only, to attribute
// its frame cost layer by layer: scene parts hidden at render time, the fog taken out of the
// shaders, the canvas made without antialiasing or transparency.
const ablate = new Set<string>((window as unknown as { __ablate?: string[] }).__ablate ?? []);
// How long each side settles before its frames are timed (SETTLE in the runner, ms).
const settle = (window as unknown as { __settle?: number }).__settle ?? 500;
function applyAblations() {
  if (ablate.has("aa") || ablate.has("alpha")) {
    const getContext = HTMLCanvasElement.prototype.getContext as (this: HTMLCanvasElement, id: string, o?: object) => unknown;
    (HTMLCanvasElement.prototype as unknown as { getContext: typeof getContext }).getContext = function (id, o) {
      const attrs = { ...(o ?? {}) } as Record<string, unknown>;
      if (id.startsWith("webgl")) {
        if (ablate.has("aa")) attrs.antialias = false;
        if (ablate.has("alpha")) attrs.alpha = false;
      }
      return getContext.call(this, id, attrs);
    };
  }
  const kind = (o: THREE.Object3D): string | null => {
    if (o instanceof THREE.LineSegments) return "links";
    if (o instanceof THREE.InstancedMesh) {
      if (o.geometry instanceof THREE.CircleGeometry) return "halos";
      // The nodes' unit spheres; other instanced meshes are the rings' bucket markers.
      if (o.geometry instanceof THREE.SphereGeometry && o.geometry.parameters.radius === 1) return "nodes";
      return "rings";
    }
    if (o instanceof THREE.Points) return o.renderOrder === 3 ? "particles" : "sky";
    if (o instanceof THREE.Sprite) return "core";
    if (o instanceof THREE.Mesh) return o.geometry instanceof THREE.IcosahedronGeometry ? "core" : "rings";
    return null;
  };
  // The rings' parts by name too: the two tori with the beads riding them (one mesh), the bucket
  // markers.
  const ringPart = (o: THREE.Object3D) => (o.name === "rings" ? "tori" : "markers");
  const hide = (scene: THREE.Object3D) =>
    scene.traverse((o) => {
      const k = kind(o);
      if (k && (ablate.has(k) || (k === "rings" && (ablate.has(ringPart(o)) || (ringPart(o) === "tori" && ablate.has("beads"))))))
        o.visible = false;
      const mat = (o as THREE.Mesh).material;
      if (ablate.has("fog") && mat instanceof THREE.ShaderMaterial && mat.fragmentShader.includes("0.0367") && !mat.userData.nofog) {
        mat.userData.nofog = true;
        mat.fragmentShader = mat.fragmentShader.replace(/exp\(-pow\(0\.0367 \* vDist, 2\.0\)\)/, "1.0");
        mat.needsUpdate = true;
      }
    });
  // The renderer sets its `render` on the instance in its constructor: a setter on the prototype
  // catches that and puts the hiding in front.
  Object.defineProperty(THREE.WebGLRenderer.prototype, "render", {
    configurable: true,
    set(this: THREE.WebGLRenderer, fn: (scene: THREE.Object3D, camera: THREE.Camera) => void) {
      Object.defineProperty(this, "render", {
        configurable: true,
        writable: true,
        value: (scene: THREE.Object3D, camera: THREE.Camera) => {
          hide(scene);
          fn.call(this, scene, camera);
        },
      });
    },
  });
}

function mountGlobe() {
  const root = document.getElementById("root")!;
  root.innerHTML = "";
  createRoot(root).render(
    <QueryClientProvider client={new QueryClient()}>
      <div style={{ position: "absolute", inset: 0 }}>
        <MemoryGraph active />
      </div>
    </QueryClientProvider>,
  );
}

/** The floor: one instanced mesh and one line buffer of the same counts, orbiting. */
function mountBare() {
  const root = document.getElementById("root")!;
  root.innerHTML = "";
  // The same canvas as the globe's: antialiased, transparent over the page, at the same pixel ratio
  // and size, so the floor pays the same compositing.
  const renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  renderer.setClearColor(0x000000, 0);
  renderer.setSize(root.clientWidth, root.clientHeight);
  root.appendChild(renderer.domElement);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(40, root.clientWidth / root.clientHeight, 0.1, 5000);
  camera.position.set(0, 0, 1500);
  const mesh = new THREE.InstancedMesh(
    new THREE.SphereGeometry(1, 18, 14),
    new THREE.MeshBasicMaterial({ transparent: true, opacity: 0.9, depthWrite: false }),
    NODES,
  );
  const m = new THREE.Matrix4();
  const pos = new Float32Array(NODES * 3);
  for (let i = 0; i < NODES; i++) {
    const v = new THREE.Vector3(rand() - 0.5, rand() - 0.5, rand() - 0.5).normalize().multiplyScalar(400);
    pos.set([v.x, v.y, v.z], i * 3);
    m.makeScale(4, 4, 4).setPosition(v);
    mesh.setMatrixAt(i, m);
  }
  const lp = new Float32Array(LINKS * 6);
  edges.forEach((e, f) => {
    const a = Number(e.src.slice(1));
    const b = Number(e.dst.slice(1));
    lp.set([pos[a * 3]!, pos[a * 3 + 1]!, pos[a * 3 + 2]!, pos[b * 3]!, pos[b * 3 + 1]!, pos[b * 3 + 2]!], f * 6);
  });
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(lp, 3));
  const group = new THREE.Group();
  group.add(new THREE.LineSegments(g, new THREE.LineBasicMaterial({ transparent: true, opacity: 0.08 })), mesh);
  scene.add(group);
  // Paced as the globe is (framePacing.ts: below the display's rate under a software renderer), so
  // both sides ask for frames at the same rate and their drawn frames compare one for one.
  pacedLoop(() => {
    group.rotation.y += 0.01;
    renderer.render(scene, camera);
  }).start();
  const ray = new THREE.Raycaster();
  return {
    pick: (x: number, y: number) => {
      ray.setFromCamera(new THREE.Vector2((x / root.clientWidth) * 2 - 1, -(y / root.clientHeight) * 2 + 1), camera);
      return ray.intersectObject(mesh).length;
    },
  };
}

// Whether WebGL drew since the last display frame: a scene paced below the display's rate (under
// a software renderer) skips display frames, and only the frames it draws are its frames.
let drewSinceFrame = false;
for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype] as unknown as Array<
  Record<string, (...a: unknown[]) => unknown>
>)
  for (const name of ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced"]) {
    const draw = proto[name];
    if (!draw) continue;
    proto[name] = function (this: unknown, ...args: unknown[]) {
      drewSinceFrame = true;
      return draw.apply(this, args);
    };
  }

/** Intervals between drawn frames over `ms` while `step` runs once per display frame. */
function frames(ms: number, step: () => void): Promise<number[]> {
  return new Promise((done) => {
    const out: number[] = [];
    let last = performance.now();
    const end = last + ms;
    const f = (now: number) => {
      if (drewSinceFrame) {
        drewSinceFrame = false;
        out.push(now - last);
        (window as unknown as { __frames: number }).__frames = out.length;
        last = now;
      }
      step();
      if (now < end) requestAnimationFrame(f);
      else done(out.slice(5));
    };
    requestAnimationFrame(f);
  });
}

Object.assign(window, {
  __bench: {
    async globe(ms: number) {
      applyAblations();
      mountGlobe();
      const start = performance.now();
      while (!document.querySelector('[data-testid="memory-graph"][data-state="ready"]')) {
        if (performance.now() - start > 20_000) throw new Error("the globe never became ready");
        await new Promise((r) => setTimeout(r, 50));
      }
      await new Promise((r) => setTimeout(r, settle));
      const surface = document.querySelector<HTMLElement>(".bg-surface")!;
      const r = surface.getBoundingClientRect();
      let x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      surface.dispatchEvent(new PointerEvent("pointerdown", { clientX: x, clientY: y, button: 0, bubbles: true, pointerId: 1 }));
      document.body.dataset.phase = "orbit";
      const times = await frames(ms, () => {
        x += 3;
        if (!ablate.has("pointer"))
          surface.dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y, bubbles: true, pointerId: 1 }));
      });
      surface.dispatchEvent(new PointerEvent("pointerup", { clientX: x, clientY: y, button: 0, bubbles: true, pointerId: 1 }));
      const picks: number[] = [];
      for (let i = 0; i < 200; i++) {
        const t0 = performance.now();
        surface.dispatchEvent(
          new PointerEvent("pointermove", {
            clientX: r.left + ((i * 37) % (r.width || 1)),
            clientY: r.top + ((i * 53) % (r.height || 1)),
            bubbles: true,
            pointerId: 2,
          }),
        );
        picks.push(performance.now() - t0);
      }
      return { times, picks };
    },
    async bare(ms: number) {
      const b = mountBare();
      await new Promise((r) => setTimeout(r, settle));
      document.body.dataset.phase = "orbit";
      const times = await frames(ms, () => undefined);
      const picks: number[] = [];
      for (let i = 0; i < 200; i++) {
        const t0 = performance.now();
        b.pick((i * 37) % 1200, (i * 53) % 700);
        picks.push(performance.now() - t0);
      }
      return { times, picks };
    },
  },
});
