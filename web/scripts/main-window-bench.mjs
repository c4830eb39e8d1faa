// Benchmarks of the main window's services: a folder-watcher sweep of an unchanged tree of
// 10,000 files (the work every 30 s while nothing changes; it must read no file), and the action
// bridge's own time per ordered action (claim, run, answer) with the cloud and the shell
// answering at once, as p50 and p99. Measures and prints; asserts nothing.
// Run: `node scripts/main-window-bench.mjs`.
import { createServer } from "vite";

// The page's globals the two services touch, outside a browser.
const store = new Map();
globalThis.window = globalThis;
globalThis.localStorage = {
  getItem: (k) => store.get(k) ?? null,
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};
globalThis.sessionStorage = globalThis.localStorage;
const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
localStorage.setItem("corvu_jwt", `${b64({ alg: "none" })}.${b64({ exp: Math.floor(Date.now() / 1000) + 3600, sub: "u1" })}.sig`);
globalThis.window.__CORVU_IPC__ = {
  windowLabel: "main",
  invoke: async (cmd) => {
    if (cmd === "keychain_get") return "bench-device-1";
    if (cmd === "host_platform") return { os: "linux", arch: "x86_64" };
    if (cmd === "local_list_apps") return [{ name: "Gedit", bundle_id: "/usr/bin/gedit", pid: 1, readable: true }];
    return null;
  },
  listen: async () => () => {},
};
const ok = (body) => new Response(JSON.stringify(body), { status: 200 });
globalThis.fetch = async (url) =>
  String(url).endsWith("/claim") ? ok({ verb: "list_apps", args: {}, helper_name: "Nova" }) : ok({ ok: true });

const server = await createServer({
  root: new URL("..", import.meta.url).pathname,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
});
const watcherModule = await server.ssrLoadModule("/src/services/folderWatcher.ts");
const bridgeModule = await server.ssrLoadModule("/src/services/actionBridge.ts");
await server.close();

// ---- the sweep: 100 folders of 100 files under one root
const DIRS = 100;
const FILES = 100;
const root = "/bench/root";
const entries = (path) => {
  if (path === root) return Array.from({ length: DIRS }, (_, i) => ({ name: `d${i}`, isDirectory: true, isFile: false, isSymlink: false }));
  return Array.from({ length: FILES }, (_, i) => ({ name: `f${i}.md`, isDirectory: false, isFile: true, isSymlink: false }));
};
let reads = 0;
let posts = 0;
const w = watcherModule.createFolderWatcher({
  readDir: async (p) => entries(p),
  readTextFile: async () => {
    reads++;
    return "";
  },
  readFile: async () => {
    reads++;
    return new Uint8Array();
  },
  isPathAccessible: async () => true,
  listFolders: async () => [{ id: "f1", path: root, label: "Bench" }],
  syncDelta: async () => {
    posts++;
  },
  token: () => "t",
  invalidate: () => {},
  now: () => 0,
});
await w.sweep();
const sweeps = [];
for (let i = 0; i < 30; i++) {
  const t = performance.now();
  await w.sweep();
  sweeps.push(performance.now() - t);
}
sweeps.sort((a, b) => a - b);
console.log(
  `folder watcher, unchanged ${DIRS * FILES}-file tree: median ${sweeps[15].toFixed(2)} ms per sweep ` +
    `(best ${sweeps[0].toFixed(2)}, worst ${sweeps.at(-1).toFixed(2)}); files read ${reads}, uploads ${posts}`,
);

// ---- the bridge: one ordered action at a time
console.info = () => {};
const bridge = bridgeModule.createActionBridge();
await bridge.getDeviceId();
const times = [];
for (let i = 0; i < 3000; i++) {
  const t = performance.now();
  await bridge.handle({ request_id: `r${i}`, device_id: "bench-device-1", handle: "h" });
  times.push(performance.now() - t);
}
const warm = times.slice(500).sort((a, b) => a - b);
const q = (p) => warm[Math.min(warm.length - 1, Math.floor(p * warm.length))];
console.log(
  `action bridge, per ordered action (claim, run, answer; instant peers): p50 ${(q(0.5) * 1000).toFixed(0)} µs, p99 ${(q(0.99) * 1000).toFixed(0)} µs over ${warm.length} actions`,
);
