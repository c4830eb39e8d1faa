// Benchmark of the chat transcript alone: the drawer's transcript and composer on a page of their
// own (web/bench/chat), built for production, in headless Chromium. A reply streams (one store
// write per frame) while keys are typed into the composer; frame times and keypress-to-paint are
// taken in an empty conversation (the floor) and in one of 2,000 messages, in the same run. The
// goal is at most 1.5 times the floor at p95. Prints; asserts nothing.
// Run: `node scripts/chat-transcript-bench.mjs` (ROUNDS=n repeats the pair, default 3).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";
import { CHROMIUM, staticServer } from "../e2e/harness.mjs";
import { fillConversation, p95, streamWhileTyping } from "./chat-bench-common.mjs";

const root = new URL("..", import.meta.url).pathname;
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const LONG = 2000;
const STREAM_MS = 4000;
const KEYS = 50;

const out = mkdtempSync(join(tmpdir(), "corvu-chat-transcript-bench-"));
await build({
  root,
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(root, "bench/chat/index.html") } },
});
const server = staticServer(out, "bench/chat/index.html");
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/bench/chat/index.html`;
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--disable-gpu"] });

async function measureOnce(count) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.locator('[aria-label="Chat with Corvu"]').waitFor();
  await page.evaluate(fillConversation, count);
  await page.waitForTimeout(800);
  const r = await page.evaluate(streamWhileTyping, { ms: STREAM_MS, keys: KEYS, quietMs: 200 });
  await page.close();
  return r;
}

const all = { empty: { frames: [], keys: [] }, long: { frames: [], keys: [] } };
let drift = 0;
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, n] of [
    ["empty", 0],
    ["long", LONG],
  ]) {
    const r = await measureOnce(n);
    all[name].frames.push(...r.frames);
    all[name].keys.push(...r.keyLatency);
    if (name === "long") drift = Math.max(drift, r.atBottom);
  }
}
await browser.close();
server.close();
rmSync(out, { recursive: true, force: true });

const f = (v) => v.toFixed(1).padStart(7);
console.log(`chat transcript, streaming reply + typing, ${ROUNDS} round(s), headless Chromium`);
for (const [label, k] of [
  ["empty conversation (floor)", "empty"],
  ["2,000 messages", "long"],
]) {
  const r = all[k];
  console.log(
    `  ${label.padEnd(28)} p95 frame ${f(p95(r.frames))} ms (${r.frames.length})  p95 keypress-to-paint ${f(p95(r.keys))} ms (${r.keys.length})`,
  );
}
const fr = p95(all.long.frames) / p95(all.empty.frames);
const kr = p95(all.long.keys) / p95(all.empty.keys);
console.log(`  ratio 2,000 / empty: frame ${fr.toFixed(2)}×, keypress-to-paint ${kr.toFixed(2)}× (goal ≤ 1.50×)`);
console.log(`  distance from the bottom after streaming into 2,000 messages: ${drift.toFixed(0)} px (followed: 0)`);
