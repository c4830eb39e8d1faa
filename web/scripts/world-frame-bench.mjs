// Frame time of the world with 12 companions and 6 sub-agent orbs, in headless Chromium with
// software GL, against a bare three.js scene with the same canvas, lights, fog and bloom.
// Goal: at most 1.5× the bare scene. Run: `node scripts/world-frame-bench.mjs`. Measures only.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { startWorld, staticServer, web } from "../e2e/harness.mjs";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 6);
const VIEWPORT = { width: 1280, height: 800 };

const BARE = `
import { AmbientLight, Color, FogExp2, HalfFloatType, PerspectiveCamera, PointLight, Scene, WebGLRenderer } from "three";
import { BloomEffect, EffectComposer, EffectPass, RenderPass } from "postprocessing";
const renderer = new WebGLRenderer({ alpha: true, antialias: true, powerPreference: "high-performance" });
renderer.setPixelRatio(Math.min(2, window.devicePixelRatio));
renderer.setSize(innerWidth, innerHeight);
renderer.setClearColor(0x000000, 0);
document.body.appendChild(renderer.domElement);
const scene = new Scene();
scene.fog = new FogExp2(new Color("#0A0A0C"), 0.009);
scene.add(new AmbientLight(0xffffff, 0.15));
for (const [p, i, c, d] of [[[5, 4, 3], 0.8, "#ff6d00", 20], [[-4, -2, 4], 0.3, "#e91e8c", 15], [[0, 0, -5], 0.2, "#ff8c42", 12]]) {
  const l = new PointLight(c, i, d);
  l.position.set(...p);
  scene.add(l);
}
const camera = new PerspectiveCamera(50, innerWidth / innerHeight, 0.1, 1000);
camera.position.set(0, 3.4, 5.1);
camera.lookAt(0, -0.35, 0);
const composer = new EffectComposer(renderer, { frameBufferType: HalfFloatType, multisampling: 0 });
composer.addPass(new RenderPass(scene, camera));
composer.addPass(new EffectPass(camera, new BloomEffect({ luminanceThreshold: 0.35, luminanceSmoothing: 0.9, intensity: 0.9, mipmapBlur: true, radius: 0.7 })));
let last = performance.now();
const loop = (now) => { requestAnimationFrame(loop); composer.render((now - last) / 1000); last = now; };
requestAnimationFrame(loop);
document.body.dataset.ready = "1";
`;

async function frameTime(page) {
  return page.evaluate(
    (seconds) =>
      new Promise((done) => {
        // Only display frames in which WebGL drew count: the world is paced below the display's
        // rate under a software renderer, and its skipped display frames are not frames.
        let drew = false;
        for (const proto of [WebGLRenderingContext.prototype, WebGL2RenderingContext.prototype])
          for (const name of ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced"]) {
            const draw = proto[name];
            if (!draw || draw.__counted) continue;
            proto[name] = function (...args) {
              drew = true;
              return draw.apply(this, args);
            };
            proto[name].__counted = true;
          }
        const times = [];
        let last = performance.now();
        const end = last + seconds * 1000;
        const tick = (now) => {
          if (drew) {
            drew = false;
            times.push(now - last);
            last = now;
          }
          if (now < end) requestAnimationFrame(tick);
          else {
            times.sort((a, b) => a - b);
            done({
              mean: times.reduce((a, b) => a + b, 0) / times.length,
              p95: times[Math.floor(times.length * 0.95)],
              frames: times.length,
            });
          }
        };
        requestAnimationFrame(tick);
      }),
    SECONDS,
  );
}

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
  const { standin, browser, pageOrigin } = world;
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

  const context = await browser.newContext({ viewport: VIEWPORT });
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
  for (let i = 0; i < 6; i++)
    await fetch(`${standin.url}/__test/push`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        email,
        event: "agent_dispatched",
        data: {
          id: `bench-${i}`,
          correlation_id: `bench-task-${i}`,
          agent_name: "Corvu",
          event_type: "agent_dispatched",
          detail: `agent=worker${i}`,
        },
      }),
    });
  for (let i = 0; i < 120 && (await stage.getAttribute("data-spawned")) !== "6"; i++) await page.waitForTimeout(250);
  await page.waitForTimeout(2000);
  const worldTime = await frameTime(page);
  await context.close();

  const bareContext = await browser.newContext({ viewport: VIEWPORT });
  const barePage = await bareContext.newPage();
  await barePage.goto(`http://127.0.0.1:${bare.address().port}/`);
  await barePage.waitForSelector("body[data-ready='1']");
  await barePage.waitForTimeout(1000);
  const bareTime = await frameTime(barePage);
  await bareContext.close();
  bare.close();

  const f = (t) => `${t.mean.toFixed(1)} ms mean, ${t.p95.toFixed(1)} ms p95 (${t.frames} frames)`;
  console.log(`world (12 companions, 6 sub-agent orbs): ${f(worldTime)}`);
  console.log(`bare scene (same canvas, lights, fog, bloom): ${f(bareTime)}`);
  console.log(`ratio: ${(worldTime.mean / bareTime.mean).toFixed(2)}× (goal ≤ 1.5×)`);
} finally {
  rmSync(benchDir, { recursive: true, force: true });
  rmSync(outDir, { recursive: true, force: true });
  await world.close();
}
