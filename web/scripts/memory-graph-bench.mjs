// Benchmark of the memory globe: 5,000 nodes and 20,000 links orbited in headless Chromium
// (software WebGL), frame time while orbiting and the latency of picking the node under the
// pointer, against a bare three.js instanced mesh and line buffer of the same counts in the same
// run (orbit frames; picking by a raycast). The goal is at most 1.5 times the bare frame time.
// Measures and prints; asserts nothing. Run: `node scripts/memory-graph-bench.mjs` (NO_BLUR=1 turns
// off the overlay's backdrop blurs, to see what compositing over the canvas costs; EXTRA_CSS adds a
// style sheet to the pages for ablations; ONLY=globe or ONLY=bare runs one side).
import { createServer } from "vite";
import { launchBrowser } from "../e2e/harness.mjs";

const root = new URL("..", import.meta.url).pathname;
const server = await createServer({ root, logLevel: "error", server: { port: 0, host: "127.0.0.1" } });
await server.listen();
const address = server.httpServer.address();
const url = `http://127.0.0.1:${address.port}/bench/memory-graph/index.html`;

async function run(kind) {
  // The side left out opens no page: an idle page would still hold its share of the browser.
  if (process.env.ONLY && process.env.ONLY !== kind) return { times: [1], picks: [1] };
  // Each side in a browser of its own, frames as fast as they can be drawn, not held to the
  // display's rate: the software GPU process can still be working off the first side's frames
  // after its page has closed, which slowed the second side's or even kept it from loading.
  const browser = await launchBrowser(["--disable-gpu-vsync", "--disable-frame-rate-limit"]);
  const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
  await page.goto(url);
  await page.waitForFunction(() => "__bench" in window);
  if (process.env.NO_BLUR) await page.addStyleTag({ content: "* { backdrop-filter: none !important; }" });
  if (process.env.EXTRA_CSS) await page.addStyleTag({ content: process.env.EXTRA_CSS });
  const r = await page.evaluate((k) => window.__bench[k](4000), kind);
  await browser.close();
  return r;
}

// Frame intervals come in bursts under software WebGL, so the mean (the run's time over its frames)
// is the figure to compare; median and p95 show the spread.
const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { mean: s.reduce((a, b) => a + b, 0) / Math.max(1, s.length), median: q(0.5), p95: q(0.95), n: s.length };
};

const globe = await run("globe");
const bare = await run("bare");
await server.close();

const gf = stats(globe.times);
const bf = stats(bare.times);
const gp = stats(globe.picks);
const bp = stats(bare.picks);
const f = (v) => v.toFixed(2).padStart(8);
console.log("memory globe, 5,000 nodes / 20,000 links (software WebGL)");
console.log(`  frame while orbiting  mean ${f(gf.mean)} ms  median ${f(gf.median)} ms  p95 ${f(gf.p95)} ms  (${gf.n} frames)`);
console.log(`  bare instanced mesh   mean ${f(bf.mean)} ms  median ${f(bf.median)} ms  p95 ${f(bf.p95)} ms  (${bf.n} frames)`);
console.log(`  ratio (mean)          ${(gf.mean / bf.mean).toFixed(2)}×   goal ≤ 1.5×`);
console.log(`  picking               median ${f(gp.median)} ms  p95 ${f(gp.p95)} ms`);
console.log(`  bare raycast          median ${f(bp.median)} ms  p95 ${f(bp.p95)} ms`);
