// What the end-to-end files share: the built page served as static files, the stand-in cloud,
// headless Chromium (with SwiftShader WebGL) and the object the desktop shell injects.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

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

// The page is built once for a run (e2e/pages.mjs) for a cloud at this address, and each file's
// server puts its own stand-in's address in its place as it serves the scripts: the files' stand-ins
// listen on ports of their own, and a build per file cost more than all the cases of some files.
export const CLOUD_PLACEHOLDER = "http://cloud.e2e.invalid";

/**
 * Serves the built page with the router's fallback to `fallback` (a path in `root`); never outside
 * `root`. Scripts and documents carry `server.cloudOrigin` (set once the stand-in listens) where the
 * build has `CLOUD_PLACEHOLDER`.
 */
export function staticServer(root, fallback = "index.html") {
  const rewritten = new Map();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, fallback);
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    let body = rewritten.get(file);
    if (!body) {
      body = readFileSync(file);
      if (server.cloudOrigin && (type === "text/javascript" || type === "text/html")) {
        body = Buffer.from(body.toString("utf8").replaceAll(CLOUD_PLACEHOLDER, server.cloudOrigin));
        rewritten.set(file, body);
      }
    }
    res.writeHead(200, { "Content-Type": type });
    res.end(body);
  });
  server.cloudOrigin = null;
  return server;
}

/** Compiles the stand-in, unless the run did that once already (e2e/pages.mjs). */
export function buildStandin() {
  if (process.env.CORVU_E2E_STANDIN_BUILT === "1") return;
  execFileSync(join(standinDir, "node_modules/.bin/tsc"), ["-p", join(standinDir, "tsconfig.json")], { stdio: "inherit" });
}

/** Builds the page in `mode` into `outDir` for the placeholder cloud. */
export async function buildPage(mode, outDir) {
  const { build } = await import("vite");
  process.env.VITE_CORVU_BASE_URL = CLOUD_PLACEHOLDER;
  await build({ root: web, mode, logLevel: "warn", build: { outDir, emptyOutDir: true } });
}

/**
 * The page built in `mode`: the run's build under CORVU_E2E_PAGES when there is one, else a build
 * of its own in a temporary folder. `dispose()` removes what was built here.
 */
export async function pageFor(mode = "production") {
  const shared = process.env.CORVU_E2E_PAGES ? resolve(web, process.env.CORVU_E2E_PAGES, mode) : null;
  if (shared && existsSync(join(shared, "index.html"))) return { dir: shared, dispose: () => {} };
  const dir = mkdtempSync(join(tmpdir(), "corvu-e2e-"));
  await buildPage(mode, dir);
  return { dir, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

// Runs in the page (serialised into each init script that calls it): the shell's credential store,
// which survives reloads by living in sessionStorage under a key the page never reads.
const KEYCHAIN_KEY = "__e2e_keychain";
function keychainInPage(storeKey) {
  const load = () => JSON.parse(sessionStorage.getItem(storeKey) ?? "{}");
  const save = (v) => sessionStorage.setItem(storeKey, JSON.stringify(v));
  return {
    keychain_get: ({ key }) => load()[key] ?? null,
    keychain_set: ({ key, value }) => save({ ...load(), [key]: value }) ?? null,
    keychain_delete: ({ key }) => {
      const v = load();
      delete v[key];
      save(v);
      return null;
    },
  };
}

/** `fn(...args)` (serialised values) as an init script's content, with `keychainInPage` in its reach. */
const inPage = (fn, ...args) =>
  `(() => { const keychainInPage = ${keychainInPage.toString()}; (${fn.toString()})(${args.join(", ")}); })();`;

// Stands in for the desktop shell's injected object: the credential store and the few commands
// sign-in touches. An init script: `context.addInitScript(fakeShell)`.
function fakeShellInPage(storeKey) {
  // The views' tests see the page with the conversation panel folded unless they open it.
  if (localStorage.getItem("corvu_drawer_open") === null) localStorage.setItem("corvu_drawer_open", "0");
  const commands = {
    ...keychainInPage(storeKey),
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
export const fakeShell = { content: inPage(fakeShellInPage, JSON.stringify(KEYCHAIN_KEY)) };

/**
 * An init script: the page as on a machine that does not draw the 3-D world, its notice about that
 * already dismissed. For cases whose subject is not the world, which then leave it undrawn: drawn in
 * software, it kept the processors busy for as long as such a case ran.
 */
export function flatWorld() {
  localStorage.setItem("corvu.webgl", "off");
  localStorage.setItem("corvu_webgl_off_notice_dismissed", "1");
}

/**
 * Headless Chromium with WebGL drawn by SwiftShader in its GPU process (also under `--disable-gpu`,
 * which moves only the compositing into software), so a page's drawing does not hold up its own
 * input and layout as WebGL drawn in the page's process does.
 * `moreArgs` go on Chromium's command line after these (a benchmark's frame-rate flags).
 */
export async function launchBrowser(moreArgs = []) {
  const { chromium } = await import("playwright-core");
  return chromium.launch({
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
      ...moreArgs,
    ],
  });
}

/**
 * The end-to-end files' browser: `launchBrowser` with the cases' context defaults, and
 * `closeContexts()` to close every context still open. A context asks for reduced motion unless
 * its case says otherwise: the page's endless motions (the orb's breath, the handles' rings) are
 * drawn in software on every frame, which for a case that only waits on the page was most of the
 * processor time it took.
 *
 * Pages are composited by Chromium's software compositor unless their context asks for
 * `gpuCompositing`: compositing through SwiftShader cost the GPU process several cores for pages
 * that only show the page's own elements (a file's few seconds of loading and typing cost it up to
 * 200 core-seconds on a many-core machine, against a tenth of that composited in software). WebGL
 * is drawn by SwiftShader in the GPU process either way, but a page whose WebGL draws on every
 * frame (the world in motion, the sign-in sea) is cheaper composited there: software compositing
 * reads each of its frames back, which made such files slower on two cores. Those contexts come
 * from a second browser, started for the first that asks.
 */
export async function e2eBrowser() {
  const browser = await launchBrowser(["--disable-gpu"]);
  let composited = null;
  // Every context a case opens is closed after it, also when the case failed: a page left open
  // keeps drawing its world through the one software GPU process and starves the cases after it.
  const contexts = new Set();
  const newContext = browser.newContext.bind(browser);
  const close = browser.close.bind(browser);
  browser.newContext = async ({ gpuCompositing = false, ...options } = {}) => {
    const from = gpuCompositing ? await (composited ??= launchBrowser()) : { newContext };
    const context = await from.newContext({ reducedMotion: "reduce", ...options });
    // Waits and actions are bounded for several browsers drawing in software side by side on a
    // loaded two-core machine; a case that passes waits only as long as its page takes.
    context.setDefaultTimeout(60_000);
    contexts.add(context);
    context.on("close", () => contexts.delete(context));
    return context;
  };
  browser.close = async () => {
    await Promise.all([close(), composited?.then((b) => b.close())]);
  };
  browser.closeContexts = async () => {
    await Promise.all([...contexts].map((c) => c.close().catch(() => undefined)));
  };
  return browser;
}

/**
 * Builds the stand-in, serves it and the page (built in `mode`, pointed at this stand-in) and starts
 * Chromium. `setup(standin)` seeds accounts before the page is served; `mode` "test" is the page with
 * the development hooks of test builds.
 */
export async function startWorld(setup = async () => {}, { mode = "production" } = {}) {
  buildStandin();
  const page = await pageFor(mode);
  const pageServer = staticServer(page.dir);
  await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
  const pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
  const { Standin } = await import(join(standinDir, "dist/src/server.js"));
  const standin = new Standin({ port: 0, testMode: true, demo: DEMO, allowedOrigins: [pageOrigin], keepaliveMs: 0 });
  await standin.listen();
  await setup(standin);
  pageServer.cloudOrigin = standin.url;
  const browser = await e2eBrowser();
  return {
    standin,
    browser,
    pageOrigin,
    closeContexts: () => browser.closeContexts(),
    async close() {
      await browser.close();
      await standin.close();
      await new Promise((r) => pageServer.close(r));
      page.dispose();
    },
  };
}

/**
 * Resolves `pred()`'s first truthy value, asked every 100 ms; fails naming `what` after `ms`. The
 * default time-out is sized for several files side by side on a loaded two-core machine: waiting
 * costs only as long as the condition takes, so a long bound costs a passing case nothing.
 */
export async function until(what, pred, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Saves a screenshot under CORVU_E2E_SHOTS when set (for looking at the views), else does nothing.
 *  `settle: false` where the page's clock is paused: its frames wait for the clock, so waiting for
 *  the entrances to end would wait for ever. */
export async function shot(page, name, { settle = true } = {}) {
  const dir = process.env.CORVU_E2E_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  // Entrances fade in; the picture is of the settled view.
  if (settle) await settled(page);
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

/** Resolves once every finite animation of the page has ended, those started meanwhile too. */
export function settled(page) {
  return page.evaluate(async () => {
    // Bounded, so that a page restarting an entrance forever is measured anyway rather than hanging.
    for (let round = 0; round < 50; round++) {
      // A frame first, so that styles set just now have made their animations.
      await new Promise((r) => requestAnimationFrame(() => r(undefined)));
      const running = document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity);
      if (running.length === 0) return;
      // An animation cancelled meanwhile (its element went away) is settled too.
      await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
    }
  });
}

// Runs in the page before its scripts (serialised by `desktopShell`): the object the desktop shell
// injects, with a credential store that survives reloads (kept in sessionStorage under a key the
// page never reads), the commands sign-in and the shell touch, and the file's own commands.
function shellInPage(opts, extra) {
  if (opts.foldDrawer && localStorage.getItem("corvu_drawer_open") === null) localStorage.setItem("corvu_drawer_open", "0");
  if (opts.seed && !sessionStorage.getItem("__e2e_seeded")) {
    sessionStorage.setItem("__e2e_seeded", "1");
    sessionStorage.setItem(opts.keychainKey, JSON.stringify({ corvu_refresh: opts.seed.refresh }));
    localStorage.setItem("corvu_jwt", opts.seed.jwt);
    localStorage.setItem("corvu_user", JSON.stringify(opts.seed.user));
  }
  const listeners = new Map();
  // Every call, for cases that look at what the page asked of the shell.
  const calls = [];
  window.__e2eCalls = calls;
  window.__e2eEmit = (event, payload) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload });
  };
  // An event emitted before the page listens is lost, as from the real shell: cases wait for this.
  window.__e2eListens = (event) => (listeners.get(event)?.size ?? 0) > 0;
  const commands = {
    ...keychainInPage(opts.keychainKey),
    host_platform: () => ({ os: "linux", arch: "x86_64" }),
    get_warm_sessions: () => [],
    kill_session: () => true,
    "plugin:app|version": () => "2.0.12",
    "plugin:webview|set_webview_zoom": () => null,
    "plugin:window|scale_factor": () => 1,
    ...(extra ? extra() : {}),
  };
  // A pop-out page is its own window, labelled by its panel as the shell labels it.
  const path = window.location.pathname;
  const label =
    opts.label === "auto" ? (path.startsWith("/detached/") ? `detached-${path.split("/").slice(2).join("-")}` : "main") : opts.label;
  window.__CORVU_IPC__ = {
    windowLabel: label,
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const h = commands[cmd];
      if (h) return h(args);
      if (opts.fallback === "host" && !cmd.startsWith("plugin:")) return window.__hostCall(cmd, args);
      if (opts.fallback === "host-reply" && !cmd.startsWith("plugin:")) {
        const r = await window.__hostCall(cmd, args);
        if ("err" in r) throw r.err;
        return r.ok;
      }
      throw opts.missing === "unlanded" ? `${cmd} is not available in this build yet.` : `Command ${cmd} not found`;
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
}

/**
 * Puts the desktop shell's object into every page of `context`. `seed` ({jwt, refresh, user})
 * signs the page in; `extra` is a function run in the page that returns more commands (it is
 * serialised, so it may use only what the page has); `label` "auto" names pop-outs by their path;
 * `fallback` "host" sends unknown non-plugin commands to an exposed `__hostCall` ("host-reply": one
 * that answers `{ ok }` or `{ err }`, so the page sees the command's own error as thrown); `missing`
 * "unlanded" answers unknown commands as a build without them does; `foldDrawer` starts with the
 * conversation panel folded.
 */
export async function desktopShell(
  context,
  { seed = null, extra = null, label = "main", fallback = null, missing = null, foldDrawer = false } = {},
) {
  const opts = JSON.stringify({ seed, label, fallback, missing, foldDrawer, keychainKey: KEYCHAIN_KEY });
  await context.addInitScript({ content: inPage(shellInPage, opts, extra ? extra.toString() : "null") });
}

/**
 * Makes an account on the stand-in (the other `fields`, such as `onboarding_complete`, go with it)
 * and signs it in: the seed for `desktopShell`.
 */
export async function signIn(standinUrl, email, { password = "e2e password 1", ...fields } = {}) {
  const made = await fetch(`${standinUrl}/__test/users`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password, ...fields }),
  });
  if (made.status !== 201) throw new Error(`making ${email} answered ${made.status}: ${await made.text()}`);
  const login = await fetch(`${standinUrl}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password }),
  });
  const s = await login.json();
  return { jwt: s.jwt, refresh: s.refresh_token, user: s.user };
}

/**
 * A client of the command host over JSON lines: `request` resolves the host's raw reply line,
 * `call` its `ok` value (rejecting with its `err`), every event line goes to `onEvent`, and
 * `replies` keeps each answered command with its reply.
 */
export function hostClient(proc) {
  proc.stderr.resume();
  let next = 1;
  const waiting = new Map();
  const onEvent = new Set();
  const replies = [];
  createInterface({ input: proc.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.event) {
      for (const h of onEvent) h(msg.event, msg.payload);
      return;
    }
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    replies.push({ cmd: w.cmd, args: w.args, ...msg });
    w.done(msg);
  });
  const request = (cmd, args, dialog) =>
    new Promise((done) => {
      const id = next++;
      waiting.set(id, { done, cmd, args });
      proc.stdin.write(`${JSON.stringify({ id, cmd, args, ...(dialog ? { dialog } : {}) })}\n`);
    });
  return {
    onEvent,
    replies,
    request,
    call: async (cmd, args, dialog) => {
      const msg = await request(cmd, args, dialog);
      if ("err" in msg) throw msg.err;
      return msg.ok;
    },
    close: () => (proc.exitCode !== null ? Promise.resolve() : new Promise((r) => (proc.once("exit", r), proc.stdin.end()))),
  };
}
