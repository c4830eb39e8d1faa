// Benchmark of the memory globe: 5,000 nodes and 20,000 links orbited in headless Chromium
// (software WebGL), frame time while orbiting and the latency of picking the node under the
// pointer, against a bare three.js instanced mesh and line buffer of the same counts in the same
// run (orbit frames; picking by a raycast). The goal is at most 1.5 times the bare frame time.
// Measures and prints; asserts nothing. Run: `node scripts/memory-graph-bench.mjs`. Knobs:
// RUNS=n paired rounds; CONFIGS="base;halos;links,nodes;scene;overlay" globe variants per round
// (ablations, see the bench page and CSS_ABLATIONS below; "scene" is every WebGL part);
// ABLATE=list one variant; LAYERS=1 prints the compositor's layer count; SETTLE=ms before timing;
// CAP=s before a side counts as stalled; PORT for the page server; NO_BLUR=1 turns off the
// overlay's backdrop blurs; EXTRA_CSS adds a style sheet; ONLY=globe or ONLY=bare runs one side.
import { execFileSync } from "node:child_process";
import { createServer } from "vite";
import { launchBrowser } from "../e2e/harness.mjs";
import { cpuSeconds } from "./bench-cpu.mjs";

const root = new URL("..", import.meta.url).pathname;
const server = await createServer({ root, logLevel: "error", server: { port: Number(process.env.PORT ?? 0), host: "127.0.0.1" } });
await server.listen();
const address = server.httpServer.address();
const url = `http://127.0.0.1:${address.port}/bench/memory-graph/index.html`;

async function run(kind, ablations = []) {
  // The side left out opens no page: an idle page would still hold its share of the browser.
  if (process.env.ONLY && process.env.ONLY !== kind) return { times: [1], picks: [1] };
  // Each side in a browser of its own, frames as fast as they can be drawn, not held to the
  // display's rate: the software GPU process can still be working off the first side's frames
  // after its page has closed, which slowed the second side's or even kept it from loading.
  const browser = await launchBrowser(["--disable-gpu-vsync", "--disable-frame-rate-limit"]);
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  if (ablations.length > 0) await page.addInitScript((a) => Object.assign(window, { __ablate: a }), ablations);
  if (process.env.SETTLE) await page.addInitScript((t) => Object.assign(window, { __settle: t }), Number(process.env.SETTLE));
  await page.goto(url);
  await page.waitForFunction(() => "__bench" in window);
  if (process.env.NO_BLUR) await page.addStyleTag({ content: "* { backdrop-filter: none !important; }" });
  if (process.env.EXTRA_CSS) await page.addStyleTag({ content: process.env.EXTRA_CSS });
  for (const a of ablations) if (CSS_ABLATIONS[a]) await page.addStyleTag({ content: CSS_ABLATIONS[a] });
  let layers = null;
  if (process.env.LAYERS) {
    // The compositor's layer count while orbiting, from the DevTools layer tree.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("LayerTree.enable");
    cdp.on("LayerTree.layerTreeDidChange", (e) => {
      if (e.layers) layers = { all: e.layers.length, drawn: e.layers.filter((l) => l.drawsContent).length };
    });
  }
  // A side whose software GPU falls minutes behind its frames would hold the run for as long: after
  // CAP seconds (default 90) it counts as stalled and its round is left out.
  const cap = new Promise((resolve) => setTimeout(() => resolve(null), 1000 * Number(process.env.CAP ?? 90)));
  // Processor time of the whole browser (page, software GPU, compositor) per drawn frame, counted
  // from the start of the timed frames (the page's "orbit" phase), not over the loading.
  let before = null;
  const timed = page.evaluate((k) => window.__bench[k](4000), kind);
  // A stalled side's browser is closed under its still running frames: that failure is the stall.
  timed.catch(() => undefined);
  const r = await Promise.race([
    (async () => {
      while (before === null && (await page.evaluate(() => document.body.dataset.phase).catch(() => null)) !== "orbit")
        await new Promise((w) => setTimeout(w, 20));
      before = cpuSeconds();
      return timed;
    })(),
    cap,
  ]);
  const cpu = r && before !== null ? ((cpuSeconds() - before) * 1000) / Math.max(1, r.times.length) : 0;
  await browser.close();
  // A side that drew next to nothing in its time stalled as well.
  return r && r.times.length > 1 ? { ...r, layers, cpu } : null;
}

// Overlay ablations: the HTML parts over the canvas taken away.
const CSS_ABLATIONS = {
  labels: ".bg-labels { display: none !important; }",
  toolbar: ".bg-toolbar-wrap { display: none !important; }",
  labellayers: ".bg-label, .bg-compass { will-change: auto !important; }",
  // The drag surface stays laid out: the orbit reads its size.
  surface: ".bg-surface { visibility: hidden !important; }",
  overlay: ".bg-labels, .bg-toolbar-wrap { display: none !important; } .bg-surface { visibility: hidden !important; }",
};

// Frame intervals come in bursts under software WebGL: the mean (the run's time over its frames),
// the median frame, the count of drawn frames and the processor time per drawn frame are compared,
// p95 shows the spread. Both sides are paced alike (the bare loop runs on the page's frame pacing,
// as the globe does), so a drawn frame of one side compares with a drawn frame of the other; drawn
// unpaced, the globe's software GPU falls minutes behind its frames.
const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { mean: s.reduce((a, b) => a + b, 0) / Math.max(1, s.length), median: q(0.5), p95: q(0.95), n: s.length };
};

// RUNS paired rounds (default 3); in each, the bare floor and then the globe once per entry of
// CONFIGS ("base;links;halos,links": ablations joined by commas, "base" for none; default the
// ABLATE list alone), so every ratio compares sides of the same round.
const rounds = Number(process.env.RUNS ?? 3);
const uptime = () =>
  execFileSync("uptime")
    .toString()
    .trim()
    .replace(/^.*load/, "load");
const SCENE = "links,halos,nodes,particles,sky,core,rings";
const configs = (process.env.CONFIGS ?? (process.env.ABLATE || "base")).split(";").map((c) => c.trim().replace("scene", SCENE));
const ablationsOf = (c) => (c === "base" ? [] : c.split(",").filter(Boolean));
const f = (v) => v.toFixed(2).padStart(8);
const results = new Map(configs.map((c) => [c, { mean: [], median: [], frames: [], cpu: [] }]));
// The last side of each kind that finished, for the summary below.
let globe = null;
let bare = null;
for (let round = 0; round < rounds; round++) {
  const floor = await run("bare");
  if (!floor) {
    console.log(`round ${round + 1}  the bare side stalled; round left out`);
    continue;
  }
  bare = floor;
  const bf = stats(bare.times);
  for (const c of configs) {
    const side = await run("globe", ablationsOf(c));
    if (!side) {
      console.log(`round ${round + 1}  ${c.padEnd(24)} stalled (the software GPU fell behind its frames)`);
      continue;
    }
    globe = side;
    const gf = stats(globe.times);
    const r = results.get(c);
    r.mean.push(gf.mean / bf.mean);
    r.median.push(gf.median / bf.median);
    r.frames.push(gf.n / bf.n);
    r.cpu.push(globe.cpu / bare.cpu);
    const lay = globe.layers ? `  layers ${globe.layers.all} (${globe.layers.drawn} drawn)` : "";
    if (rounds > 1 || configs.length > 1)
      console.log(
        `round ${round + 1}  ${c.padEnd(24)} globe ${f(gf.mean)} ms mean ${f(gf.median)} ms median ${String(gf.n).padStart(5)} frames` +
          `  bare ${f(bf.mean)} ms mean ${f(bf.median)} ms median ${String(bf.n).padStart(5)} frames` +
          `  ratio ${(gf.mean / bf.mean).toFixed(2)}× mean ${(gf.median / bf.median).toFixed(2)}× median ${(gf.n / bf.n).toFixed(2)}× frames` +
          ` ${(globe.cpu / bare.cpu).toFixed(2)}× processor per frame${lay}  (${uptime()})`,
      );
  }
}
await server.close();
if (rounds > 1 || configs.length > 1) {
  const med = (l) => [...l].sort((a, b) => a - b)[Math.floor(l.length / 2)];
  const list = (l) => l.map((x) => x.toFixed(2)).join(" ");
  for (const [c, r] of results)
    if (r.mean.length > 0)
      console.log(
        `${c.padEnd(24)} by mean ${med(r.mean).toFixed(2)}× (${list(r.mean)})  by median ${med(r.median).toFixed(2)}× (${list(r.median)})` +
          `  frames drawn ${med(r.frames).toFixed(2)}× (${list(r.frames)})  processor per frame ${med(r.cpu).toFixed(2)}× (${list(r.cpu)})`,
      );
}

if (!globe || !bare) {
  console.log("no round finished on both sides");
  process.exit(1);
}
const gf = stats(globe.times);
const bf = stats(bare.times);
const gp = stats(globe.picks);
const bp = stats(bare.picks);
console.log("memory globe, 5,000 nodes / 20,000 links (software WebGL)");
console.log(`  frame while orbiting  mean ${f(gf.mean)} ms  median ${f(gf.median)} ms  p95 ${f(gf.p95)} ms  (${gf.n} frames)`);
console.log(`  bare instanced mesh   mean ${f(bf.mean)} ms  median ${f(bf.median)} ms  p95 ${f(bf.p95)} ms  (${bf.n} frames)`);
console.log(`  ratio (mean)          ${(gf.mean / bf.mean).toFixed(2)}×   goal ≤ 1.5×`);
console.log(`  ratio (median)        ${(gf.median / bf.median).toFixed(2)}×   goal ≤ 1.5×`);
console.log(`  frames drawn          ${(gf.n / bf.n).toFixed(2)}× the bare side's   goal ≥ 1 / 1.5`);
console.log(
  `  processor per frame   globe ${globe.cpu.toFixed(0)} ms  bare ${bare.cpu.toFixed(0)} ms  ${(globe.cpu / bare.cpu).toFixed(2)}×`,
);
console.log(`  load                  ${uptime()}`);
console.log(`  picking               median ${f(gp.median)} ms  p95 ${f(gp.p95)} ms`);
console.log(`  bare raycast          median ${f(bp.median)} ms  p95 ${f(bp.p95)} ms`);
