// Frame time of the world with 12 companions and 6 sub-agent orbs, in headless Chromium with
// software GL, against a bare three.js scene of the same objects: the same canvas, lights, fog
// and bloom, and the same point clouds (12 of 2,500 and 6 of 800 points) with three.js's own point
// material (with SEA=1 both over the page's own sea). Goal: at most 1.5× the bare scene by mean
// and by median frame.
// Run: `node scripts/world-frame-bench.mjs`. Measures only. Knobs: RUNS=n rounds (default 3);
// BENCH_SECONDS per side (default 6); PROFILE=1 prints the world's draws per frame by canvas and
// the page's busiest functions.
//
// Both sides draw unpaced, every frame as fast as it can be drawn: Chromium runs without the
// display's rate (the flags of the memory graph bench) and the world's renderer probe is answered
// as a GPU's, so the software pacing of the page's scenes is off. Paced, the world would draw on
// a timer and the bare scene on every display frame, and their intervals would not compare. A
// frame is finished when its fence is (a fence per drawn frame), on both sides, timed from the
// first finished frame on: the page's loading can leave the software GPU many seconds behind, and
// frames handed over meanwhile were timed by how fast they queued. Frames that finish in a run a
// display frame apart share the time since the run before; the mean is the timed span over the
// frames finished in it.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startWorld, staticServer, web } from "../e2e/harness.mjs";
import { cpuSeconds } from "./bench-cpu.mjs";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 6);
const RUNS = Number(process.env.RUNS ?? 3);
const VIEWPORT = { width: 1280, height: 800 };
const FLAGS = ["--disable-gpu-vsync", "--disable-frame-rate-limit"];

const BARE = `
import { AdditiveBlending, AmbientLight, BufferAttribute, BufferGeometry, Color, FogExp2, HalfFloatType, PerspectiveCamera, PointLight, Points, PointsMaterial, Scene, WebGLRenderer } from "three";
import { BloomEffect, EffectComposer, EffectPass, RenderPass } from "postprocessing";
import { seaLayerStyle } from "${web}/src/ui/backdrops/sea";
import { startFlowWave } from "${web}/src/ui/backdrops/flowWaveEngine";
// With SEA=1 the sea behind the stage, as the world page has it.
if (${process.env.SEA === "1"}) {
  const sea = document.createElement("div");
  Object.assign(sea.style, { position: "absolute", inset: "0" }, seaLayerStyle("world"));
  sea.dataset.testid = "flow-wave-backdrop";
  document.body.appendChild(sea);
  startFlowWave(sea);
}
const renderer = new WebGLRenderer({ alpha: true, antialias: true, powerPreference: "high-performance" });
renderer.setPixelRatio(Math.min(2, window.devicePixelRatio));
renderer.setSize(innerWidth, innerHeight);
renderer.setClearColor(0x000000, 0);
Object.assign(renderer.domElement.style, { position: "absolute", inset: "0" });
document.body.appendChild(renderer.domElement);
const scene = new Scene();
scene.fog = new FogExp2(new Color("#0A0A0C"), 0.009);
scene.add(new AmbientLight(0xffffff, 0.15));
for (const [p, i, c, d] of [[[5, 4, 3], 0.8, "#ff6d00", 20], [[-4, -2, 4], 0.3, "#e91e8c", 15], [[0, 0, -5], 0.2, "#ff8c42", 12]]) {
  const l = new PointLight(c, i, d);
  l.position.set(...p);
  scene.add(l);
}
// The same objects: twelve spheres of 2,500 points in a row and six of 800 beside them.
const sphere = (n, r) => {
  const a = new Float32Array(n * 3);
  for (let i = 0; i < n; i++) {
    const y = 1 - (2 * i) / (n - 1), q = Math.sqrt(1 - y * y), t = i * Math.PI * (3 - Math.sqrt(5));
    a.set([Math.cos(t) * q * r, y * r, Math.sin(t) * q * r], i * 3);
  }
  const g = new BufferGeometry();
  g.setAttribute("position", new BufferAttribute(a, 3));
  return g;
};
const orbs = [];
for (let i = 0; i < 18; i++) {
  const big = i < 12;
  const m = new PointsMaterial({ color: "#ff8a12", size: big ? 0.06 : 0.04, transparent: true, depthWrite: false, blending: AdditiveBlending });
  const o = new Points(sphere(big ? 2500 : 800, big ? 1.224 * (i === 0 ? 1 : 0.5) : 0.23), m);
  const k = big ? i : i - 12;
  o.position.set(big ? (i === 0 ? 0 : (k % 2 ? 1 : -1) * (1.6 + 0.7 * Math.ceil(k / 2))) : -0.8 + 0.32 * k, big ? (i === 0 ? 0 : 0.2) : 1.3, big ? (i === 0 ? 0 : -1 - 0.3 * k) : 0.2);
  scene.add(o);
  orbs.push(o);
}
const camera = new PerspectiveCamera(50, innerWidth / innerHeight, 0.1, 1000);
camera.position.set(0, 3.4, 5.1);
camera.lookAt(0, -0.35, 0);
const composer = new EffectComposer(renderer, { frameBufferType: HalfFloatType, multisampling: 0 });
composer.addPass(new RenderPass(scene, camera));
composer.addPass(new EffectPass(camera, new BloomEffect({ luminanceThreshold: 0.35, luminanceSmoothing: 0.9, intensity: 0.9, mipmapBlur: true, radius: 0.7 })));
let last = performance.now();
const loop = (now) => {
  requestAnimationFrame(loop);
  for (const o of orbs) o.rotation.y = 0.00015 * now;
  composer.render((now - last) / 1000);
  last = now;
};
requestAnimationFrame(loop);
document.body.dataset.ready = "1";
`;

// Answers the page's renderer probe (a 256 × 256 canvas without depth) with no context, which it
// takes for a GPU: the world and the sea then draw on every display frame, on both sides. Without
// SEA=1 the sea's draws are dropped (its loop still runs), so the stage's scene is what compares.
function unpaced(sea) {
  if (!sea)
    for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype])
      for (const name of ["drawArrays", "drawElements"]) {
        const draw = proto[name];
        proto[name] = function (...args) {
          if (this.canvas.parentElement?.dataset.testid === "flow-wave-backdrop") return;
          return draw.apply(this, args);
        };
      }
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (id, attrs) {
    if (this.width === 256 && this.height === 256 && attrs && attrs.depth === false && !this.isConnected) return null;
    return getContext.call(this, id, attrs);
  };
}

async function frameTime(page, profile) {
  return page.evaluate(
    ({ seconds, profile, sea }) =>
      new Promise((done) => {
        const BURST_MS = 5;
        // A frame counts when the software GPU has finished it, not when the page handed it over:
        // unthrottled, a page hands over frames far faster than they are drawn (a bare scene of
        // under 1 ms a frame, then a stall of seconds), and one with more page work per frame
        // hands over fewer, so the hand-over times do not compare. Each display frame in which
        // WebGL drew gets a fence on the context that drew; a frame is done when its fence is.
        let drewOn = null;
        const draws = new Map();
        for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype])
          for (const name of ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced"]) {
            const draw = proto[name];
            if (!draw || draw.__counted) continue;
            proto[name] = function (...args) {
              // The sea's frames are frames only when the sea is measured (SEA=1).
              if (sea || this.canvas.parentElement?.dataset.testid !== "flow-wave-backdrop") drewOn = this;
              if (profile) {
                const c = this.canvas;
                const key = `${c.parentElement?.dataset.testid ?? c.parentElement?.className ?? "?"} ${c.width}×${c.height}`;
                draws.set(key, (draws.get(key) ?? 0) + 1);
              }
              return draw.apply(this, args);
            };
            proto[name].__counted = true;
          }
        const pending = [];
        const times = [];
        const finishes = [];
        const started = performance.now();
        let last = started;
        let end = Infinity;
        // Timing starts once the GPU has caught up with the page: its first finished frame. A
        // page's loading (shader compiles, uploads) can leave a software GPU many seconds behind.
        const caughtUpBy = started + 120_000;
        let caughtUpAt = null;
        const tick = (now) => {
          if (caughtUpAt === null && (times.length > 0 || now > caughtUpBy)) {
            caughtUpAt = now;
            window.__caughtUp = true;
            times.length = 0;
            finishes.length = 0;
            last = now;
            end = now + seconds * 1000;
          }
          if (drewOn) {
            const gl = drewOn;
            drewOn = null;
            const fence = gl.fenceSync?.(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
            gl.flush();
            pending.push({ gl, fence });
          }
          // Frames found finished at one display frame share the time since the last finished one.
          let finished = 0;
          while (pending.length > 0) {
            const { gl, fence } = pending[0];
            if (fence && gl.getSyncParameter(fence, gl.SYNC_STATUS) !== gl.SIGNALED) break;
            if (fence) gl.deleteSync(fence);
            pending.shift();
            finished++;
          }
          for (let i = 0; i < finished; i++) times.push((now - last) / finished);
          if (finished > 0) {
            last = now;
            if (caughtUpAt !== null) finishes.push({ at: now, n: finished });
          }
          if (now < end) requestAnimationFrame(tick);
          else {
            const n = times.length;
            times.sort((a, b) => a - b);
            // A software GPU can hand back a run of finished frames a display frame apart after a
            // stall, so the gaps between single finishes say little. Finishes less than BURST_MS
            // apart are one run, whose frames share the time since the run before it; the mean is
            // the whole timed span over the frames finished in it (a stall at its end counts).
            const shared = [];
            let runStart = caughtUpAt;
            for (let i = 0; i < finishes.length; i++) {
              let j = i;
              let k = finishes[i].n;
              while (j + 1 < finishes.length && finishes[j + 1].at - finishes[j].at < BURST_MS) k += finishes[++j].n;
              for (let f = 0; f < k; f++) shared.push((finishes[j].at - runStart) / k);
              runStart = finishes[j].at;
              i = j;
            }
            shared.sort((a, b) => a - b);
            done({
              caughtUpMs: Math.round(caughtUpAt - started),
              mean: (now - caughtUpAt) / n,
              median: shared[Math.floor(shared.length / 2)],
              p95: times[Math.floor(n * 0.95)],
              frames: n,
              pendingLeft: pending.length,
              draws: [...draws].map(([k, v]) => `${k}: ${(v / n).toFixed(1)} draws/frame`),
            });
          }
        };
        requestAnimationFrame(tick);
      }),
    { seconds: SECONDS, profile, sea: process.env.SEA === "1" },
  );
}

/** The page's busiest functions by self time over `ms`, from the DevTools profiler. */
async function busiest(page, ms) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 500 });
  await cdp.send("Profiler.start");
  await page.waitForTimeout(ms);
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const dt = new Map(profile.nodes.map((n) => [n.id, 0]));
  profile.samples.forEach((id, i) => dt.set(id, dt.get(id) + (profile.timeDeltas[i] ?? 0)));
  for (const n of profile.nodes) {
    const f = n.callFrame;
    const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + dt.get(n.id) / 1000);
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  return [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 15)
    .map(([k, v]) => `${((100 * v) / total).toFixed(1).padStart(5)}%  ${k}`);
}

/** Frame times with the processor time the browser spent per drawn frame, from the catching up on. */
async function measure(browser, page, profile) {
  const timed = frameTime(page, profile);
  while (!(await page.evaluate(() => window.__caughtUp === true))) await new Promise((r) => setTimeout(r, 50));
  const before = cpuSeconds();
  const t = await timed;
  t.cpu = ((cpuSeconds() - before) * 1000) / t.frames;
  return t;
}

const uptime = () =>
  execFileSync("uptime")
    .toString()
    .trim()
    .replace(/^.*load/, "load");

const world = await startWorld();
const benchDir = mkdtempSync(join(web, ".world-bench-"));
const outDir = mkdtempSync(join(tmpdir(), "corvu-bench-bare-"));
try {
  // The bare scene, built with the page's own three.js and postprocessing.
  writeFileSync(
    join(benchDir, "index.html"),
    `<!doctype html><html><body style="margin:0;background:#050506"><script type="module" src="./main.js"></script></body></html>`,
  );
  writeFileSync(join(benchDir, "main.js"), BARE);
  mkdirSync(outDir, { recursive: true });
  const { build } = await import("vite");
  await build({ root: benchDir, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  const bare = staticServer(outDir);
  await new Promise((r) => bare.listen(0, "127.0.0.1", r));

  // An account with twelve companions.
  const { standin, pageOrigin } = world;
  const email = "bench@example.com";
  const password = "bench password 1";
  await fetch(`${standin.url}/__test/users`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password, name: "Bench", onboarding_complete: true }),
  });
  const s = await (
    await fetch(`${standin.url}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email, password }),
    })
  ).json();
  for (let i = 0; i < 10; i++)
    await fetch(`${standin.url}/api/helpers`, {
      method: "POST",
      headers: { Authorization: `Bearer ${s.jwt}`, "Content-Type": "application/json" },
      body: JSON.stringify({ name: `Helper ${i + 1}`, color: `#${((i * 0x1f3d5b) & 0xffffff).toString(16).padStart(6, "0")}` }),
    });

  let task = 0;
  async function worldSide(profile) {
    // Each side in a browser of its own: the software GPU process may still be working off the
    // other side's frames after its page has closed.
    const browser = await launchBrowser(FLAGS);
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.addInitScript(unpaced, process.env.SEA === "1");
    await context.addInitScript(
      (seed) => {
        if (!sessionStorage.getItem("__e2e_seeded")) {
          sessionStorage.setItem("__e2e_seeded", "1");
          sessionStorage.setItem("__e2e_keychain", JSON.stringify({ corvu_refresh: seed.refresh }));
          localStorage.setItem("corvu_jwt", seed.jwt);
          localStorage.setItem("corvu_user", JSON.stringify(seed.user));
        }
        const load = () => JSON.parse(sessionStorage.getItem("__e2e_keychain") ?? "{}");
        const commands = {
          keychain_get: ({ key }) => load()[key] ?? null,
          keychain_set: () => null,
          keychain_delete: () => null,
          host_platform: () => ({ os: "linux", arch: "x86_64" }),
          get_warm_sessions: () => [],
          "plugin:app|version": () => "2.0.12",
        };
        window.__CORVU_IPC__ = {
          windowLabel: "main",
          invoke: async (c, a = {}) => (commands[c] ? commands[c](a) : Promise.reject(`Command ${c} not found`)),
          listen: async () => () => {},
        };
      },
      { jwt: s.jwt, refresh: s.refresh_token, user: s.user },
    );
    const page = await context.newPage();
    await page.goto(pageOrigin);
    const stage = page.getByTestId("swarm-stage");
    await stage.waitFor();
    for (let i = 0; i < 120 && (await stage.getAttribute("data-companions")) !== "12"; i++) await page.waitForTimeout(250);
    for (let i = 0; i < 6; i++, task++)
      await fetch(`${standin.url}/__test/push`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          email,
          event: "agent_dispatched",
          data: {
            id: `bench-${task}`,
            correlation_id: `bench-task-${task}`,
            agent_name: "Corvu",
            event_type: "agent_dispatched",
            detail: `agent=worker${i}`,
          },
        }),
      });
    for (let i = 0; i < 120 && (await stage.getAttribute("data-spawned")) !== "6"; i++) await page.waitForTimeout(250);
    await page.waitForTimeout(2000);
    const t = await measure(browser, page, profile);
    if (profile) t.busiest = await busiest(page, 3000);
    await browser.close();
    return t;
  }

  async function bareSide() {
    const browser = await launchBrowser(FLAGS);
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.addInitScript(unpaced, process.env.SEA === "1");
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${bare.address().port}/`);
    await page.waitForSelector("body[data-ready='1']", { state: "attached" });
    await page.waitForTimeout(1000);
    const t = await measure(browser, page, false);
    await browser.close();
    return t;
  }

  const f = (t) =>
    t.frames === 0
      ? `no frame finished (${t.pendingLeft} pending)`
      : `caught up after ${(t.caughtUpMs / 1000).toFixed(1)} s: ${t.mean.toFixed(1)} ms mean, ${t.median.toFixed(1)} ms median, ${t.p95.toFixed(1)} ms p95 (${t.frames} frames), ${t.cpu.toFixed(0)} ms processor per frame`;
  const rounds = [];
  for (let r = 0; r < RUNS; r++) {
    const before = uptime();
    const w = await worldSide(process.env.PROFILE === "1");
    const b = await bareSide();
    rounds.push({ w, b });
    console.log(`round ${r + 1} (${before})`);
    console.log(`  world (12 companions, 6 sub-agent orbs): ${f(w)}`);
    console.log(`  bare scene (same canvas, lights, fog, bloom, point clouds${process.env.SEA === "1" ? ", sea" : ""}): ${f(b)}`);
    console.log(
      `  ratio: ${(w.mean / b.mean).toFixed(2)}× by mean, ${(w.median / b.median).toFixed(2)}× by median, ${(w.cpu / b.cpu).toFixed(2)}× by processor time per frame (goal ≤ 1.5×)`,
    );
    for (const line of w.draws) console.log(`  world draws  ${line}`);
    for (const line of w.busiest ?? []) console.log(`  world busy   ${line}`);
  }
  if (rounds.length > 1) {
    const list = (k) => rounds.map(({ w, b }) => (w[k] / b[k]).toFixed(2)).join(" ");
    console.log(`ratios by mean: ${list("mean")}; by median: ${list("median")} (goal ≤ 1.5×; load after: ${uptime()})`);
  }
  bare.close();
} finally {
  rmSync(benchDir, { recursive: true, force: true });
  rmSync(outDir, { recursive: true, force: true });
  await world.close();
}
