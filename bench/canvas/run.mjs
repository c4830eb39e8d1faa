// Prints, not asserts: in headless Chromium against the built page and the stand-in,
//  - a canvas of 500 nodes and 800 edges: frame time while panning, and the cost of one node drag,
//    against the same shapes drawn and panned by a bare page without the board's logic (goal ≤ 2×);
//  - the calendar month of 1,000 events rendered, against a bare list of the same events.
// Run from the repository root: node bench/canvas/run.mjs
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const web = join(root, "web");
const standinDir = join(root, "cloud-standin");
const CHROMIUM = process.env.CORVU_CHROMIUM ?? "/usr/bin/chromium";
const { createRequire } = await import("node:module");
const requireWeb = createRequire(join(web, "package.json"));

execFileSync(join(standinDir, "node_modules/.bin/tsc"), ["-p", join(standinDir, "tsconfig.json")], { stdio: "inherit" });
const out = mkdtempSync(join(tmpdir(), "corvu-canvas-bench-"));
const server = createServer((req, res) => {
  let file = normalize(join(out, decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)));
  if (!file.startsWith(out + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(out, "index.html");
  res.writeHead(200, { "Content-Type": { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" }[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const pageOrigin = `http://127.0.0.1:${server.address().port}`;
const { Standin } = await import(join(standinDir, "dist/src/server.js"));
const who = { email: "bench@example.com", password: "bench password 1" };
const standin = new Standin({ port: 0, testMode: true, demo: { email: "demo@example.com", password: "bench password 1" }, allowedOrigins: [pageOrigin], keepaliveMs: 0 });
await standin.listen();
await standin.auth.accounts.create({ ...who, tenant_type: "business" });
process.env.VITE_CORVU_BASE_URL = standin.url;
const { build } = await import(requireWeb.resolve("vite"));
await build({ root: web, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });

const login = await (
  await fetch(`${standin.url}/api/auth/login`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(who) })
).json();
const api = async (method, path, body) =>
  (
    await fetch(`${standin.url}/api${path}`, {
      method,
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${login.jwt}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
  ).json();

// A fixed pseudo-random board, so every run measures the same one.
let seed = 0x9e3779b9;
const rand = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
const nodes = Array.from({ length: 500 }, (_, i) => ({
  id: `n${i}`,
  type: "text",
  content: `Note ${i}`,
  x: (i % 25) * 320,
  y: Math.floor(i / 25) * 220,
  width: 240,
  height: 140,
}));
const edges = Array.from({ length: 800 }, (_, i) => {
  const a = Math.floor(rand() * 500);
  let b = Math.floor(rand() * 500);
  if (b === a) b = (a + 1) % 500;
  return { id: `e${i}`, fromNode: `n${a}`, toNode: `n${b}`, fromSide: "right", toSide: "left" };
});
const board = await api("POST", "/dashboards", { name: "Bench board", view_type: "canvas", cards: { nodes, edges } });

const { chromium } = requireWeb("playwright-core");
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"] });
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
await context.addInitScript((s) => {
  localStorage.setItem("corvu_jwt", s.jwt);
  localStorage.setItem("corvu_refresh", s.refresh_token);
  localStorage.setItem("corvu_user", JSON.stringify(s.user));
  localStorage.setItem("corvu.webgl", "off");
}, login);
const page = await context.newPage();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Frame times while the mouse drags across `steps` positions, one per animation frame.
async function dragFrames(from, to, steps = 60) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__frames.length < 400) window.__raf = requestAnimationFrame(tick);
    };
    window.__raf = requestAnimationFrame(tick);
  });
  const t0 = Date.now();
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await page.mouse.up();
  const wall = Date.now() - t0;
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__raf);
    return window.__frames.slice(1);
  });
  return { frame: median(frames), wall };
}

await page.goto(`${pageOrigin}/`);
await page.getByTestId("app-shell").waitFor();
void board;
await page.getByRole("button", { name: "Jump to a companion or view" }).click();
await page.getByRole("option", { name: /Bench board/ }).click();
await page.getByTestId("canvas-node").first().waitFor();
const box = await page.getByTestId("canvas-view").boundingBox();
const empty = { x: box.x + 20, y: box.y + box.height - 20 };
const boardPan = [];
for (let i = 0; i < 5; i++) boardPan.push((await dragFrames(empty, { x: empty.x + 300, y: empty.y - 200 })).frame);
const header = await page.locator(".canvas-node-header").first().boundingBox();
const boardDrag = [];
for (let i = 0; i < 5; i++) {
  const at = { x: header.x + 30, y: header.y + 10 };
  boardDrag.push((await dragFrames(at, { x: at.x + 150, y: at.y + 90 }, 30)).wall / 30);
  await page.keyboard.press("Control+z");
}

// The floor: the same boxes and paths, drawn once and panned by a transform, nothing else.
await page.setContent("<body style='margin:0;background:#050505'><div id='w' style='position:absolute;inset:0;overflow:hidden'></div></body>");
await page.evaluate(
  ({ nodes, edges }) => {
    const w = document.getElementById("w");
    const world = document.createElement("div");
    world.style.cssText = "position:absolute;left:0;top:0;transform-origin:0 0";
    const byId = new Map(nodes.map((n) => [n.id, n]));
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("width", "1");
    svg.setAttribute("height", "1");
    svg.style.overflow = "visible";
    svg.style.position = "absolute";
    for (const e of edges) {
      const a = byId.get(e.fromNode);
      const b = byId.get(e.toNode);
      const p = document.createElementNS("http://www.w3.org/2000/svg", "path");
      p.setAttribute("d", `M${a.x + a.width} ${a.y + a.height / 2} C${a.x + a.width + 80} ${a.y + a.height / 2} ${b.x - 80} ${b.y + b.height / 2} ${b.x} ${b.y + b.height / 2}`);
      p.setAttribute("stroke", "#ff6d00");
      p.setAttribute("fill", "none");
      svg.appendChild(p);
    }
    world.appendChild(svg);
    for (const n of nodes) {
      const d = document.createElement("div");
      d.style.cssText = `position:absolute;left:${n.x}px;top:${n.y}px;width:${n.width}px;height:${n.height}px;border:1px solid #333;border-radius:10px;background:#111;color:#ddd;font:13px sans-serif`;
      d.textContent = n.content;
      world.appendChild(d);
    }
    w.appendChild(world);
    let down = null;
    w.addEventListener("pointerdown", (e) => (down = { x: e.clientX, y: e.clientY }));
    w.addEventListener("pointermove", (e) => {
      if (down) world.style.transform = `translate(${e.clientX - down.x}px, ${e.clientY - down.y}px)`;
    });
    w.addEventListener("pointerup", () => (down = null));
  },
  { nodes, edges },
);
const barePan = [];
for (let i = 0; i < 5; i++) barePan.push((await dragFrames({ x: 20, y: 780 }, { x: 320, y: 580 })).frame);

const pan = median(boardPan);
const floorPan = median(barePan);
console.log(`canvas of 500 nodes and 800 edges, panning: ${pan.toFixed(1)} ms a frame; bare page ${floorPan.toFixed(1)} ms — ${(pan / floorPan).toFixed(2)}× (goal ≤ 2×)`);
console.log(`one node drag step on the board (move, re-draw of its edges, settle): ${median(boardDrag).toFixed(1)} ms`);

// The calendar month of 1,000 events, against a bare list of the same events.
const now = new Date();
const events = Array.from({ length: 1000 }, (_, i) => {
  const start = new Date(now.getFullYear(), now.getMonth(), 1 + (i % 28), 8 + (i % 10), 0);
  return { id: `ev${i}`, title: `Event ${i}`, start: start.toISOString(), end: new Date(start.getTime() + 3600_000).toISOString(), calendar_id: "primary" };
});
await fetch(`${standin.url}/__test/script`, {
  method: "POST",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ method: "GET", path: "/api/calendar/events", body: { events }, times: 100 }),
});
await page.goto(`${pageOrigin}/`);
await page.getByTestId("app-shell").waitFor();
const calendarTimes = [];
for (let i = 0; i < 5; i++) {
  const t0 = Date.now();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "calendar" } })));
  // The selected day (today) lists its events once the month is drawn.
  await page.locator(".calendar-view").getByText(`Event ${(now.getDate() - 1) % 28}`, { exact: true }).first().waitFor();
  calendarTimes.push(Date.now() - t0);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "contacts" } })));
  await page.locator(".calendar-view").waitFor({ state: "detached" });
}
const bareTimes = [];
for (let i = 0; i < 5; i++) {
  await page.setContent("<body></body>");
  bareTimes.push(
    await page.evaluate((events) => {
      const t0 = performance.now();
      const ul = document.createElement("ul");
      for (const e of events) {
        const li = document.createElement("li");
        li.textContent = `${e.title} ${new Date(e.start).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" })}`;
        ul.appendChild(li);
      }
      document.body.appendChild(ul);
      return new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0)));
    }, events),
  );
}
console.log(`calendar month of 1,000 events, navigation to its first paint: ${median(calendarTimes)} ms; a bare list of the same events ${median(bareTimes).toFixed(1)} ms`);

await browser.close();
await standin.close();
server.close();
rmSync(out, { recursive: true, force: true });
