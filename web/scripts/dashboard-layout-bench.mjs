// Benchmark of the card dashboard's layout pass: a dashboard of 40 cards (some stored on top of
// each other, as companion-built dashboards often are) laid out, then laid out again during a
// drag and settled when it ends, against a bare sort of the same cards by row and column as the
// floor. The goal is a layout well under one frame (16 ms). Measures and prints; asserts nothing.
// Run: `node scripts/dashboard-layout-bench.mjs`.
import { createServer } from "vite";

const server = await createServer({
  root: new URL("..", import.meta.url).pathname,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
});
const grid = await server.ssrLoadModule("/src/views/dashboards/grid.ts");
await server.close();

// A fixed pseudo-random sequence, so every run measures the same dashboard.
let seed = 0x9e3779b9;
const rand = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
const cards = Array.from({ length: 40 }, (_, i) => ({
  id: `card-${i}`,
  type: "schema",
  x: Math.floor(rand() * 10),
  y: Math.floor(rand() * 30),
  w: 2 + Math.floor(rand() * 5),
  h: 2 + Math.floor(rand() * 4),
}));
const W = 1240;

function measure(name, fn, minMs = 400) {
  for (let i = 0; i < 50; i++) fn();
  let n = 0;
  const start = performance.now();
  while (performance.now() - start < minMs) {
    fn();
    n++;
  }
  const per = (performance.now() - start) / n;
  return { name, perMs: per, runs: n };
}

const floor = measure("bare sort of the 40 cards by row, then column", () => [...cards].sort((a, b) => a.y - b.y || a.x - b.x));
const layout = measure("layout pass of 40 cards", () => grid.layoutCards(cards, W));
const drag = { id: "card-7", col: 3, row: 2, origCol: cards[7].x, origRow: cards[7].y };
const relayout = measure("layout during a drag, then the settled cells", () => {
  const rects = grid.layoutCards(cards, W, drag);
  grid.settleDrag(cards, rects, W);
});

const rows = [floor, layout, relayout];
for (const r of rows) {
  const ratio = r === floor ? "" : `  ${(r.perMs / floor.perMs).toFixed(1)}× the floor`;
  console.log(`${r.name.padEnd(52)} ${(r.perMs * 1000).toFixed(1).padStart(9)} µs${ratio}`);
}
const worst = Math.max(layout.perMs, relayout.perMs);
console.log(`worst layout ${worst.toFixed(3)} ms — ${worst < 16 ? "inside" : "OVER"} one 16 ms frame`);
