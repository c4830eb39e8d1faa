// Benchmark of the chat transcript alone: the drawer's transcript and composer on a page of their
// own (web/bench/chat), built for production, in headless Chromium. A reply streams (one store
// write per frame) while keys are typed into the composer; frame times and keypress-to-paint are
// taken in an empty conversation (the floor) and in one of 2,000 messages, in the same run. The
// goal is at most 1.5 times the floor at p95. Prints; asserts nothing.
// Run: `node scripts/chat-transcript-bench.mjs` (ROUNDS=n repeats the pair, default 3).
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import { build } from "vite";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CORVU_CHROMIUM ?? "/usr/bin/chromium";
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
const server = createServer((req, res) => {
  let file = normalize(join(out, decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)));
  if (!file.startsWith(out + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(out, "bench/chat/index.html");
  const type = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html", ".woff2": "font/woff2" }[extname(file)];
  res.writeHead(200, { "Content-Type": type ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/bench/chat/index.html`;
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--disable-gpu"] });

async function measureOnce(count) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.locator('[aria-label="Chat with Corvu"]').waitFor();
  await page.evaluate((n) => {
    const now = Date.now();
    const list = Array.from({ length: n }, (_, i) => ({
      id: `bench-${i}`,
      role: i % 2 ? "assistant" : "user",
      content: `Message ${i}: ${"words to wrap across the line ".repeat(1 + (i % 4))}`,
      timestamp: new Date(now - (n - i) * 60_000).toISOString(),
      agentSlug: "corvu",
    }));
    window.__chatStore.setState((s) => ({ messages: { ...s.messages, corvu: list } }));
    window.dispatchEvent(new Event("corvu-chat-scroll-bottom"));
  }, count);
  await page.waitForTimeout(800);
  const r = await page.evaluate(
    ({ ms, keys }) =>
      new Promise((done) => {
        const store = window.__chatStore;
        const field = document.querySelector('[aria-label="Chat with Corvu"]');
        const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
        const frames = [];
        const keyLatency = [];
        let text = "";
        let last = performance.now();
        const end = last + ms;
        const tick = (t) => {
          frames.push(t - last);
          last = t;
          text += "stream ";
          store.getState().setStreamingText(text, "corvu");
          if (t < end) requestAnimationFrame(tick);
          else {
            store.getState().setStreamingText(null, "corvu");
            done({
              frames: frames.slice(2),
              keyLatency,
              atBottom: (() => {
                const el = document.querySelector('[data-testid="chat-transcript"]');
                return el.scrollHeight - el.scrollTop - el.clientHeight;
              })(),
            });
          }
        };
        requestAnimationFrame(tick);
        let sent = 0;
        const press = () => {
          if (sent++ >= keys || performance.now() > end - 200) return;
          const t0 = performance.now();
          field.focus();
          setter.call(field, `${field.value}k`);
          field.dispatchEvent(new Event("input", { bubbles: true }));
          // Painted: the frame after the one the change was rendered in.
          requestAnimationFrame(() => requestAnimationFrame(() => keyLatency.push(performance.now() - t0)));
          setTimeout(press, ms / keys);
        };
        setTimeout(press, 50);
      }),
    { ms: STREAM_MS, keys: KEYS },
  );
  await page.close();
  return r;
}

const p95 = (xs) => (xs.length === 0 ? NaN : [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]);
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
