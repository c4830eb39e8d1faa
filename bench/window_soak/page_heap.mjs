// The window soak's loop (every view of the navigation, a chat message) on the built page in
// headless Chromium with the stand-in, to find what the page itself keeps: after each round a
// collection, then the page's heap, DOM nodes, listeners and the drawing contexts it has made;
// heap snapshots (DevTools' format) at the rounds asked for, and what grew between the first and
// the last of them, by constructor. CORVU_SOAK_NO_WEBGL=1 refuses WebGL, so the page draws the
// flat world as the window does where there is no GPU. The browser's PSS (all its processes) is
// printed each round beside the window soak's, for the same pages.
//   node bench/window_soak/page_heap.mjs [rounds=30] [snapshot rounds=5,30] [out folder=build/page-heap]
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { desktopShell, signIn, startWorld } from "../../web/e2e/harness.mjs";

const rounds = Number(process.argv[2] ?? 30);
const snapAt = new Set((process.argv[3] ?? "5,30").split(",").map(Number));
const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const out = resolve(process.argv[4] ?? join(root, "build", "page-heap"));
mkdirSync(out, { recursive: true });
const taken = [];

/** Self size and count of every constructor (strings, code and numbers pooled) in a snapshot. */
function byConstructor(file) {
  const s = JSON.parse(readFileSync(file, "utf8"));
  const meta = s.snapshot.meta;
  const fields = meta.node_fields.length;
  const [type, name, self] = ["type", "name", "self_size"].map((f) => meta.node_fields.indexOf(f));
  const pooled = new Set(["string", "concatenated string", "sliced string", "code", "number"]);
  const agg = new Map();
  for (let i = 0; i < s.nodes.length; i += fields) {
    const t = meta.node_types[0][s.nodes[i + type]];
    const key = `${t}:${pooled.has(t) ? "" : s.strings[s.nodes[i + name]].slice(0, 80)}`;
    const a = agg.get(key) ?? { count: 0, bytes: 0 };
    a.count++;
    a.bytes += s.nodes[i + self];
    agg.set(key, a);
  }
  return agg;
}

/** PSS (MB) of the browser: every Chromium process below this one, from /proc (Linux). */
function browserPssMb() {
  const parent = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      parent.set(Number(d), { ppid: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]), comm: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {
      /* ended meanwhile */
    }
  }
  const tree = new Set([process.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of parent) if (!tree.has(pid) && tree.has(p.ppid)) (tree.add(pid), (grew = true));
  }
  let kb = 0;
  for (const pid of tree) {
    if (!/^chrom/.test(parent.get(pid)?.comm ?? "")) continue;
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {
      /* ended meanwhile */
    }
  }
  return kb / 1024;
}

const world = await startWorld();
try {
  const seed = await signIn(world.standin.url, "soak@example.com", { password: "soak password 1", name: "Kim", onboarding_complete: true });
  const context = await world.browser.newContext({ viewport: { width: 1280, height: 820 } });
  await desktopShell(context, { seed });
  // Counts the drawing contexts the page makes, to see whether a view visit makes new ones.
  await context.addInitScript((noWebgl) => {
    const made = { webgl: 0, "2d": 0, other: 0 };
    window.__soakContexts = made;
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      // The page as WebKit here shows it: no WebGL, so the flat world.
      if (noWebgl && kind.startsWith("webgl")) return null;
      const c = get.call(this, kind, ...rest);
      if (c && !this.__soakCounted) {
        this.__soakCounted = true;
        made[kind.startsWith("webgl") ? "webgl" : kind === "2d" ? "2d" : "other"]++;
      }
      return c;
    };
  }, process.env.CORVU_SOAK_NO_WEBGL === "1");
  const page = await context.newPage();
  page.on("console", (m) => m.type() === "warning" || m.type() === "error" ? console.log("console", m.type(), m.text().slice(0, 200)) : undefined);
  page.on("pageerror", (e) => console.log("pageerror", e.message));
  await page.goto(world.pageOrigin);
  await page.getByTestId("top-bar").waitFor();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const palette = async () => {
    await page.getByRole("button", { name: "Jump to a companion or view" }).click();
    return page.getByRole("listbox", { name: "Destinations" });
  };
  await palette();
  const labels = await page.evaluate(() => {
    const lis = Array.from(document.querySelectorAll("[role=listbox][aria-label=Destinations] > li"));
    const at = lis.findIndex((li) => li.querySelector(".palette-heading")?.textContent === "Views");
    return at < 0 ? [] : lis.slice(at).map((li) => li.querySelector(".palette-label")?.textContent || "");
  });
  await page.keyboard.press("Escape");
  const views = labels.filter((l) => l && l !== "Settings");
  console.log("views:", views.join(", "));
  for (let n = 1; n <= rounds; n++) {
    for (const label of views) {
      const list = await palette();
      await list.getByRole("option", { name: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\s*(current)?$`) }).click();
      await list.waitFor({ state: "detached" });
      await page.waitForTimeout(300);
    }
    const dock = page.getByRole("complementary", { name: /^Conversation with / });
    if (!(await dock.count())) await page.getByRole("button", { name: /^Chat( —|$)/ }).click();
    const field = dock.getByRole("textbox", { name: /^Chat with / });
    await field.click();
    const text = `soak message ${n}`;
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
    await dock.getByText(`Noted: ${text}`).waitFor({ timeout: 60_000 });
    await page.keyboard.press("Escape");
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    const made = await page.evaluate(() => JSON.stringify(window.__soakContexts));
    console.log(
      `contexts ${made} round ${n}  heap ${(m.JSHeapUsedSize / 1048576).toFixed(1)} MB  nodes ${m.Nodes}  listeners ${m.JSEventListeners}  documents ${m.Documents}  frames ${m.Frames}  browser PSS ${browserPssMb().toFixed(1)} MB`,
    );
    if (snapAt.has(n)) {
      const chunks = [];
      const onChunk = (e) => chunks.push(e.chunk);
      cdp.on("HeapProfiler.addHeapSnapshotChunk", onChunk);
      await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
      cdp.off("HeapProfiler.addHeapSnapshotChunk", onChunk);
      const file = join(out, `round-${n}.heapsnapshot`);
      writeFileSync(file, chunks.join(""));
      taken.push([n, file]);
    }
  }
  await context.close();
  if (taken.length >= 2) {
    const [[n0, f0], [n1, f1]] = [taken[0], taken[taken.length - 1]];
    const a = byConstructor(f0);
    const rows = [...byConstructor(f1)].map(([k, b]) => [k, b.bytes - (a.get(k)?.bytes ?? 0), b.count - (a.get(k)?.count ?? 0)]);
    rows.sort((x, y) => y[1] - x[1]);
    console.log(`\ngrown from round ${n0} to round ${n1} (bytes, count, constructor):`);
    for (const [k, bytes, count] of rows.slice(0, 25)) console.log(`${String(bytes).padStart(10)} ${String(count).padStart(7)}  ${k}`);
  }
} finally {
  await world.close();
}
