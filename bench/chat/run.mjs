// Prints, not asserts: frame times and keypress-to-paint in the conversation drawer while a reply
// streams, in an empty conversation and in one of 2,000 messages (the goal: the long one no worse
// than 1.5× the empty one), and the frames an activity glyph draws while it is scrolled out of
// sight (the goal: none). Headless Chromium against the built page and the stand-in.
// Run from the repository root: node bench/chat/run.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM, staticServer } from "../../web/e2e/harness.mjs";
import {
  fillConversation,
  p95,
  streamWhileTyping,
} from "../../web/scripts/chat-bench-common.mjs";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const web = join(root, "web");
const standinDir = join(root, "cloud-standin");
const LONG = 2000;
const STREAM_MS = 3000;
const KEYS = 40;
const requireWeb = createRequire(join(web, "package.json"));

execFileSync(
  join(standinDir, "node_modules/.bin/tsc"),
  ["-p", join(standinDir, "tsconfig.json")],
  { stdio: "inherit" },
);
const out = mkdtempSync(join(tmpdir(), "corvu-chat-bench-"));
const server = staticServer(out);
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const pageOrigin = `http://127.0.0.1:${server.address().port}`;
const { Standin } = await import(join(standinDir, "dist/src/server.js"));
const standin = new Standin({
  port: 0,
  testMode: true,
  demo: { email: "demo@example.com", password: "bench password 1" },
  allowedOrigins: [pageOrigin],
  keepaliveMs: 0,
});
await standin.listen();
process.env.VITE_CORVU_BASE_URL = standin.url;
const { build } = await import(requireWeb.resolve("vite"));
// The test mode puts the chat store on the window, where this bench fills it.
await build({
  root: web,
  mode: "test",
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true },
});

const login = await (
  await fetch(`${standin.url}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      email: "demo@example.com",
      password: "bench password 1",
    }),
  })
).json();
const { chromium } = requireWeb("playwright-core");
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  // The world's 3-D stage is left out (its fallback shows): in software it takes most of each frame
  // and would hide what the transcript costs; web/scripts/chat-transcript-bench.mjs measures the
  // transcript on a page of its own.
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-3d-apis"],
});

async function openDrawer() {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  await context.addInitScript((s) => {
    localStorage.setItem("corvu_jwt", s.jwt);
    localStorage.setItem("corvu_refresh", s.refresh_token);
    localStorage.setItem("corvu_user", JSON.stringify(s.user));
  }, login);
  const page = await context.newPage();
  await page.goto(`${pageOrigin}/`);
  await page
    .getByRole("complementary", { name: "Conversation with Corvu" })
    .waitFor();
  await page.waitForFunction(() => window.__chatStore !== undefined);
  await page.locator('[aria-label="Chat with Corvu"]').waitFor();
  // Let the history load settle before the measured part.
  await page.waitForTimeout(1500);
  return { context, page };
}

const fill = (page, n) => page.evaluate(fillConversation, n);

/** Streams a reply into the store for a while, one store write per frame, and records frame gaps and key latency. */
const measure = (page) =>
  page.evaluate(streamWhileTyping, { ms: STREAM_MS, keys: KEYS, quietMs: 100 });

const results = {};
for (const [name, count] of [
  ["empty", 0],
  ["2,000 messages", LONG],
]) {
  const { context, page } = await openDrawer();
  await fill(page, count);
  await page.waitForTimeout(500);
  results[name] = await measure(page);
  await context.close();
}
const [a, b] = [results["empty"], results["2,000 messages"]];
for (const [name, r] of Object.entries(results))
  console.log(
    `${name}: p95 frame ${p95(r.frames).toFixed(1)} ms over ${r.frames.length} frames; p95 keypress-to-paint ${p95(r.keyLatency).toFixed(1)} ms over ${r.keyLatency.length} keys`,
  );
console.log(
  `ratio 2,000 / empty: frame ${(p95(b.frames) / p95(a.frames)).toFixed(2)}×, keypress ${(p95(b.keyLatency) / p95(a.keyLatency)).toFixed(2)}× (goal ≤ 1.50×)`,
);

// A glyph scrolled out of view draws no frames.
{
  const { context, page } = await openDrawer();
  await fill(page, 200);
  await page.evaluate(() =>
    window.__chatStore
      .getState()
      .addStatusAck({
        id: "bench-step",
        agentSlug: "corvu",
        text: "Reading",
        phase: "executing",
        timestamp: Date.now(),
        startedAt: Date.now(),
      }),
  );
  const canvas = page.locator('[data-testid="live-step-trail"] canvas');
  await canvas.waitFor();
  const count = () =>
    page.evaluate(() => {
      const c = document.querySelector(
        '[data-testid="live-step-trail"] canvas',
      );
      if (!c.__counting) {
        c.__counting = true;
        c.__draws = 0;
        const ctx = c.getContext("2d");
        const clear = ctx.clearRect.bind(ctx);
        ctx.clearRect = (...args) => ((c.__draws += 1), clear(...args));
      }
      return c.__draws;
    });
  await count();
  const rafs = await page.evaluate(
    () =>
      new Promise((r) => {
        let n = 0;
        const end = performance.now() + 1000;
        const f = (t) => (n++, t < end ? requestAnimationFrame(f) : r(n));
        requestAnimationFrame(f);
      }),
  );
  const onScreen = await count();
  await page.evaluate(
    () =>
      (document.querySelector('[data-testid="chat-transcript"]').scrollTop = 0),
  );
  await page.waitForTimeout(300);
  const before = await count();
  await page.waitForTimeout(1000);
  const offScreen = (await count()) - before;
  console.log(
    `activity glyph: ${onScreen} frames in 1 s on screen (the page drew ${rafs}), ${offScreen} frames in 1 s scrolled out of sight (goal 0)`,
  );
  await context.close();
}

await browser.close();
await standin.close();
server.close();
rmSync(out, { recursive: true, force: true });
