// Benchmark of the document tree's search: 5,000 entries (4,000 of them listed unfiled) in
// headless Chromium; a search text typed one key at a time and deleted again, each keystroke
// timed from the input event through React's update and the browser's layout of the new tree,
// against a bare filter of the same list by the same texts as the floor, and the time until the
// tree shows each result (the tree draws a page of 300 rows of a list until it is scrolled). A
// keystroke should hold the page for less than a frame (16 ms).
// Measures and prints; asserts nothing.
// Run: `node scripts/knowledge-sidebar-bench.mjs`.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { staticServer } from "../e2e/harness.mjs";

const CHROMIUM = process.env.CORVU_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(CHROMIUM)) {
  console.log(`no Chromium at ${CHROMIUM}`);
  process.exit(0);
}
// The production build of the page code, as the user runs it.
const web = new URL("..", import.meta.url).pathname;
const outDir = mkdtempSync(join(tmpdir(), "corvu-sidebar-bench-"));
await build({
  root: web,
  base: "./",
  logLevel: "error",
  build: { outDir, emptyOutDir: true, rollupOptions: { input: join(web, "scripts/bench-pages/sidebar.html") } },
});
const server = staticServer(outDir);
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const { chromium } = await import("playwright-core");
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/scripts/bench-pages/sidebar.html`);
  await page.waitForFunction(() => window.__ready?.(), null, { timeout: 60_000 });
  const text = "note 12";
  await page.evaluate((t) => window.__keystrokes(t), text); // warm up
  const runs = [];
  for (let i = 0; i < 5; i++) runs.push(await page.evaluate((t) => window.__keystrokes(t), text));
  const floor = await page.evaluate((t) => window.__bareFilter(t, 50), text);
  const per = runs[0].map((s, i) => {
    const times = runs.map((r) => r[i].ms).sort((a, b) => a - b);
    const shown = runs.map((r) => r[i].shownMs).sort((a, b) => a - b);
    return { ...s, ms: times[2], shownMs: shown[2] };
  });
  console.log("keystroke  search text   drawn   held ms   × bare filter   tree shown ms");
  per.forEach((s, i) =>
    console.log(
      `${String(i + 1).padStart(9)}  ${JSON.stringify(s.value).padEnd(12)} ${String(s.rows).padStart(6)} ${s.ms.toFixed(2).padStart(9)}   ${(s.ms / floor.perStepMs).toFixed(0).padStart(10)}×   ${s.shownMs.toFixed(1).padStart(12)}`,
    ),
  );
  const worst = Math.max(...per.map((s) => s.ms));
  const median = per.map((s) => s.ms).sort((a, b) => a - b)[Math.floor(per.length / 2)];
  console.log(`bare filter of 5,000 entries: ${floor.perStepMs.toFixed(3)} ms a search`);
  const slowestShown = Math.max(...per.map((s) => s.shownMs));
  console.log(
    `a keystroke holds the page: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms — ${worst < 16 ? "inside" : "over"} one 16 ms frame`,
  );
  console.log(`the tree shows each result within ${slowestShown.toFixed(0)} ms (it may be interrupted by the next key)`);
} finally {
  await browser.close();
  await new Promise((r) => server.close(r));
  rmSync(outDir, { recursive: true, force: true });
}
