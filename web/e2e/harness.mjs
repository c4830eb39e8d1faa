// What the end-to-end files share: the built page served as static files, the stand-in cloud,
// headless Chromium (with SwiftShader WebGL) and the object the desktop shell injects.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const here = fileURLToPath(new URL(".", import.meta.url));
export const web = resolve(here, "..");
export const standinDir = resolve(web, "../cloud-standin");
export const CHROMIUM = process.env.CORVU_CHROMIUM ?? "/usr/bin/chromium";
export const haveChromium = existsSync(CHROMIUM);

export const DEMO = { email: "demo@example.com", password: `e2e-${process.pid}-${Date.now()}` };
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ico": "image/x-icon",
  ".svg": "image/svg+xml",
};

/** Serves the built page with the router's fallback to index.html; never outside `root`. */
export function staticServer(root) {
  return createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
}

// Stands in for the desktop shell's injected object: a credential store that survives reloads
// (kept in sessionStorage under a key the page never reads) and the few commands sign-in touches.
export function fakeShell() {
  // The views' tests see the page with the conversation panel folded unless they open it.
  if (localStorage.getItem("corvu_drawer_open") === null) localStorage.setItem("corvu_drawer_open", "0");
  const KEY = "__e2e_keychain";
  const load = () => JSON.parse(sessionStorage.getItem(KEY) ?? "{}");
  const save = (v) => sessionStorage.setItem(KEY, JSON.stringify(v));
  const commands = {
    keychain_get: ({ key }) => load()[key] ?? null,
    keychain_set: ({ key, value }) => save({ ...load(), [key]: value }) ?? null,
    keychain_delete: ({ key }) => {
      const v = load();
      delete v[key];
      save(v);
      return null;
    },
    host_platform: () => ({ os: "linux", arch: "x86_64" }),
    local_platform_capabilities: () => ({
      os: "linux",
      os_permissions: false,
      see: true,
      act: true,
      vision: true,
      watch: true,
      browser_safari: false,
      browser_chromium: true,
    }),
    get_warm_sessions: () => [],
    local_microphone_status: () => true,
    kill_session: () => true,
    "plugin:app|version": () => "2.0.12",
  };
  window.__CORVU_IPC__ = {
    windowLabel: "main",
    invoke: async (cmd, args = {}) => {
      const h = commands[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    listen: async () => () => {},
  };
}

/**
 * Builds the stand-in and the page (for the stand-in's address), serves both and starts Chromium.
 * `setup(standin)` seeds accounts before the page is built; `mode` "test" builds with the
 * development hooks of test builds.
 */
export async function startWorld(setup = async () => {}, { mode = "production" } = {}) {
  execFileSync(join(standinDir, "node_modules/.bin/tsc"), ["-p", join(standinDir, "tsconfig.json")], { stdio: "inherit" });
  const outDir = mkdtempSync(join(tmpdir(), "corvu-e2e-"));
  const pageServer = staticServer(outDir);
  await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
  const pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
  const { Standin } = await import(join(standinDir, "dist/src/server.js"));
  const standin = new Standin({ port: 0, testMode: true, demo: DEMO, allowedOrigins: [pageOrigin], keepaliveMs: 0 });
  await standin.listen();
  await setup(standin);
  process.env.VITE_CORVU_BASE_URL = standin.url;
  const { build } = await import("vite");
  await build({ root: web, mode, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  const { chromium } = await import("playwright-core");
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--headless",
      "--no-sandbox",
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  // Every context a case opens is closed after it, also when the case failed: a page left open
  // keeps drawing its world through the one software GPU process and starves the cases after it.
  const contexts = new Set();
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => {
    const context = await newContext(...args);
    contexts.add(context);
    context.on("close", () => contexts.delete(context));
    return context;
  };
  return {
    standin,
    browser,
    pageOrigin,
    async closeContexts() {
      await Promise.all([...contexts].map((c) => c.close().catch(() => undefined)));
    },
    async close() {
      await browser.close();
      await standin.close();
      await new Promise((r) => pageServer.close(r));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** Saves a screenshot under CORVU_E2E_SHOTS when set (for looking at the views), else does nothing. */
export async function shot(page, name) {
  const dir = process.env.CORVU_E2E_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  // Entrances fade in; the picture is of the settled view.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        // An animation cancelled meanwhile (its element went away) is settled too.
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  await page.screenshot({ path: join(dir, `${name}.png`) });
}
