// The live sea on the sign-in page in headless Chromium with software GL: frame time (p50/p95)
// beside an empty WebGL loop of the same canvas size in the same page with the still sea, the
// heap's growth over 10 s of frames, and whether the still sea paints before the live sea's
// engine has loaded. Run: `node scripts/sea-frame-bench.mjs`. Measures and prints only.
import { fakeShell, startWorld } from "../e2e/harness.mjs";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);
const VIEWPORT = { width: 1280, height: 800 };

// Notes when each sea first appears, and keeps frame times once asked.
function watchSeas() {
  const t0 = performance.now();
  window.__sea = { still: null, live: null };
  new MutationObserver(() => {
    const s = window.__sea;
    if (s.still === null && document.querySelector("[data-testid=static-sea-backdrop]")) s.still = performance.now() - t0;
    if (s.live === null && document.querySelector("[data-testid=flow-wave-backdrop] canvas")) s.live = performance.now() - t0;
  }).observe(document, { childList: true, subtree: true });
}

// An empty WebGL loop: a full-window canvas cleared every frame.
function emptyLoop() {
  const c = document.createElement("canvas");
  c.width = innerWidth * devicePixelRatio;
  c.height = innerHeight * devicePixelRatio;
  c.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;pointer-events:none";
  document.body.appendChild(c);
  const gl = c.getContext("webgl2") ?? c.getContext("webgl");
  const loop = () => {
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
}

async function frames(page) {
  return page.evaluate(
    (seconds) =>
      new Promise((done) => {
        const times = [];
        const heap0 = performance.memory?.usedJSHeapSize ?? null;
        let last = performance.now();
        const end = last + seconds * 1000;
        const tick = (now) => {
          times.push(now - last);
          last = now;
          if (now < end) return requestAnimationFrame(tick);
          times.sort((a, b) => a - b);
          const heap1 = performance.memory?.usedJSHeapSize ?? null;
          done({
            p50: times[Math.floor(times.length * 0.5)],
            p95: times[Math.floor(times.length * 0.95)],
            frames: times.length,
            heapGrowthKb: heap0 === null || heap1 === null ? null : Math.round((heap1 - heap0) / 1024),
          });
        };
        requestAnimationFrame(tick);
      }),
    SECONDS,
  );
}

const world = await startWorld();
try {
  const { browser, pageOrigin } = world;
  const run = async (query, extra) => {
    const context = await browser.newContext({ viewport: VIEWPORT });
    // The desktop app's page, signed out.
    await context.addInitScript(fakeShell);
    await context.addInitScript(watchSeas);
    const page = await context.newPage();
    page.on("pageerror", (e) => console.error("[page]", String(e)));
    await page.goto(`${pageOrigin}/login${query}`);
    await page.getByLabel("Email").waitFor();
    if (extra) await page.evaluate(extra);
    await page.waitForTimeout(1500);
    const result = await frames(page);
    const seas = await page.evaluate(() => window.__sea);
    await context.close();
    return { ...result, seas };
  };
  const live = await run("", null);
  const bare = await run("?webgl=off", emptyLoop);
  const ms = (v) => `${v.toFixed(2)} ms`;
  console.log(`live sea        p50 ${ms(live.p50)}  p95 ${ms(live.p95)}  (${live.frames} frames in ${SECONDS} s)`);
  console.log(`empty WebGL     p50 ${ms(bare.p50)}  p95 ${ms(bare.p95)}  (${bare.frames} frames)`);
  console.log(`ratio           p50 ${(live.p50 / bare.p50).toFixed(2)}×  p95 ${(live.p95 / bare.p95).toFixed(2)}×`);
  console.log(`heap growth     ${live.heapGrowthKb === null ? "not reported" : `${live.heapGrowthKb} KiB`} over ${SECONDS} s (goal: none)`);
  const { still, live: liveAt } = live.seas;
  console.log(
    `first paint     still sea ${still === null ? "never" : ms(still)}, live sea ${liveAt === null ? "never" : ms(liveAt)}` +
      (still !== null && liveAt !== null ? ` — still first: ${still < liveAt}` : ""),
  );
} finally {
  await world.close();
}
