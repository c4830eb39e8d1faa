// Benchmark of the knowledge reconcile against the real native side: 1,000 cloud entries in
// nested folders with 1,000 files on disk that are all older than the cloud, so every entry is
// fetched (100 rounds of 10) and written in one `sync_all_kes_to_disk`. The floor is that one
// native call alone with the same records. Also shown: a reconcile with nothing to write. The
// cloud is in memory, so what is measured is the page's work plus the native side's.
// Goal: the full reconcile within 2× the floor. Measures and prints; asserts nothing.
// Run: `node scripts/knowledge-mirror-bench.mjs` (needs the command host: cmake target corvu-host;
// CORVU_HOST_BINARY names another one).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { createServer } from "vite";

const web = new URL("..", import.meta.url).pathname;
const HOST = process.env.CORVU_HOST_BINARY ?? resolve(web, "../build/default/tests/host/corvu-host");
if (!existsSync(HOST)) {
  console.log(`no command host at ${HOST}: build the corvu-host target first`);
  process.exit(0);
}

const workspace = mkdtempSync(join(tmpdir(), "corvu-mirror-bench-"));
const proc = spawn(HOST, ["--drain-ms=1000"], { env: { ...process.env, CORVU_WORKSPACE_DIR: workspace } });
proc.stderr.resume();
let next = 1;
const waiting = new Map();
createInterface({ input: proc.stdout }).on("line", (line) => {
  const msg = JSON.parse(line);
  if (msg.event) return;
  const w = waiting.get(msg.id);
  if (!w) return;
  waiting.delete(msg.id);
  if ("err" in msg) w.fail(new Error(msg.err));
  else w.ok(msg.ok);
});
const call = (cmd, args = {}) =>
  new Promise((ok, fail) => {
    const id = next++;
    waiting.set(id, { ok, fail });
    proc.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
  });

// The page's own native wrappers run unchanged over the host.
globalThis.window = globalThis;
globalThis.__CORVU_IPC__ = { windowLabel: "main", invoke: (cmd, args) => call(cmd, args), listen: async () => () => {} };

const server = await createServer({ root: web, logLevel: "error", server: { middlewareMode: true, hmr: false }, appType: "custom" });
const mirrorModule = await server.ssrLoadModule("/src/services/knowledgeMirror.ts");
const { knowledgeDisk, skillDisk } = await server.ssrLoadModule("/src/queries/desktop.ts");
await server.close();

// Ten top-level folders, each with two sub-folders; entries spread over all thirty and the top.
const folders = [];
for (let i = 0; i < 10; i++) {
  folders.push({ id: `f${i}`, name: `Area ${i}`, parent_folder_id: null });
  for (let j = 0; j < 2; j++) folders.push({ id: `f${i}-${j}`, name: `Part ${j}`, parent_folder_id: `f${i}` });
}
const body = "A paragraph of notes about the plan, with a [[Link]] and some **bold** words.\n".repeat(12);
let stamp = Date.now() + 3_600_000;
const entries = Array.from({ length: 1000 }, (_, i) => ({
  id: `ke${i}`,
  title: `Note ${i}: plan`,
  content: `${body}\n${i}`,
  folder_id: i % 31 === 30 ? null : folders[i % 31].id,
  tags: ["bench", `t${i % 7}`],
  pinned: i % 50 === 0,
  created_by_agent_name: "Nova",
  wikilinks: ["Link"],
  updated_at: new Date(stamp).toISOString(),
}));
const byId = new Map(entries.map((e) => [e.id, e]));
const cloud = {
  list: async () => entries,
  get: async (id) => byId.get(id) ?? null,
  listFolders: async () => folders,
  createFolder: async () => {
    throw new Error("not in this benchmark");
  },
  create: async () => {
    throw new Error("not in this benchmark");
  },
  update: async () => null,
  remove: async () => null,
  listSkills: async () => [],
  getSkill: async () => null,
};
const mirror = mirrorModule.createKnowledgeMirror({
  cloud,
  disk: knowledgeDisk,
  skills: skillDisk,
  listen: async () => () => {},
  isDesktop: () => true,
  wait: async () => {},
  log: () => {},
});
const records = entries.map((e) => ({
  id: e.id,
  title: e.title,
  content: e.content,
  folder_path: mirrorModule.folderPathOf(folders, e.folder_id),
  tags: e.tags,
  pinned: e.pinned,
  created_by: e.created_by_agent_name,
  wikilinks: e.wikilinks,
}));

async function measure(name, before, fn, runs = 5) {
  const times = [];
  for (let i = 0; i < runs + 1; i++) {
    before();
    const t = performance.now();
    await fn();
    if (i > 0) times.push(performance.now() - t); // the first run warms the caches
  }
  times.sort((a, b) => a - b);
  return { name, ms: times[Math.floor(times.length / 2)] };
}
// Every entry newer than its file again, so each reconcile rewrites all 1,000.
const touchCloud = () => {
  stamp += 3_600_000;
  for (const e of entries) e.updated_at = new Date(stamp).toISOString();
};

await call("sync_all_kes_to_disk", { entriesJson: JSON.stringify(records) }); // files on disk first
const floor = await measure(
  "sync_all_kes_to_disk of 1,000 records alone",
  () => {},
  () => call("sync_all_kes_to_disk", { entriesJson: JSON.stringify(records) }),
);
const full = await measure("reconcile: 1,000 newer entries, 1,000 files", touchCloud, () => mirror.reconcileKnowledgeDisk());
for (const e of entries) e.updated_at = new Date(0).toISOString();
const idle = await measure(
  "reconcile: nothing to write",
  () => {},
  () => mirror.reconcileKnowledgeDisk(),
);
const state = await call("get_ke_disk_state");

for (const r of [floor, full, idle]) {
  const ratio = r === floor ? "" : `  ${(r.ms / floor.ms).toFixed(2)}× the floor`;
  console.log(`${r.name.padEnd(48)} ${r.ms.toFixed(1).padStart(8)} ms${ratio}`);
}
console.log(`files on disk: ${Object.keys(state).length}; goal ≤ 2×: ${full.ms / floor.ms <= 2 ? "met" : "MISSED"}`);

proc.stdin.end();
await new Promise((r) => proc.once("exit", r));
rmSync(workspace, { recursive: true, force: true });
