// End to end in a real browser: the built page, served as static files, against the stand-in
// cloud, driven through headless Chromium. Skips when Chromium is not installed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const web = resolve(here, "..");
const standinDir = resolve(web, "../cloud-standin");
const CHROMIUM = process.env.CORVU_CHROMIUM ?? "/usr/bin/chromium";
const haveChromium = existsSync(CHROMIUM);

const DEMO = { email: "demo@example.com", password: `e2e-${process.pid}-${Date.now()}` };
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
function staticServer(root) {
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
function fakeShell() {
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

// Sign-out leaves for "/login" twice (the router at once, then a full page load): evaluate once
// the page has stopped navigating.
async function settledEvaluate(page, fn) {
  for (let i = 0; ; i++) {
    try {
      await page.waitForLoadState("load");
      return await page.evaluate(fn);
    } catch (e) {
      if (i >= 20 || !/context was destroyed|navigat/i.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

describe("sign-in in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let standin, pageServer, browser, pageOrigin, outDir;

  before(async () => {
    execFileSync(join(standinDir, "node_modules/.bin/tsc"), ["-p", join(standinDir, "tsconfig.json")], { stdio: "inherit" });
    outDir = mkdtempSync(join(tmpdir(), "corvu-e2e-"));
    // Both servers take free ports first; the page is then built for the stand-in's address.
    pageServer = staticServer(outDir);
    await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
    pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;

    const { Standin } = await import(join(standinDir, "dist/src/server.js"));
    standin = new Standin({ port: 0, testMode: true, demo: DEMO, allowedOrigins: [pageOrigin], keepaliveMs: 0 });
    await standin.listen();
    await standin.auth.accounts.create({ email: "acme@example.com", password: "acme password 1" });
    standin.auth.branding.set("acme", { org_name: "Acme", powered_by: true });

    process.env.VITE_CORVU_BASE_URL = standin.url;
    const { build } = await import("vite");
    await build({ root: web, logLevel: "warn", build: { outDir, emptyOutDir: true } });

    const { chromium } = await import("playwright-core");
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
  });

  after(async () => {
    await browser?.close();
    await standin?.close();
    await new Promise((r) => (pageServer ? pageServer.close(r) : r()));
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  test("inside the app: sign in, reach home, stay signed in across a reload, sign out", async () => {
    const context = await browser.newContext();
    await context.addInitScript(fakeShell);
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/`);
    await page.waitForURL(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(DEMO.email);
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByText("Invalid email or password.").waitFor();

    await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    assert.equal(new URL(page.url()).pathname, "/");
    assert.equal(await page.evaluate(() => localStorage.getItem("corvu_refresh")), null, "the refresh token lives in the credential store");

    await page.reload();
    await page.getByTestId("app-shell").waitFor();
    // The signed-in address is shown in the profile menu, which also signs out.
    await page.getByRole("button", { name: "Profile" }).click();
    assert.match(await page.getByTestId("app-shell").innerText(), /demo@example\.com/);

    await page.getByRole("menuitem", { name: "Log out" }).click();
    await page.waitForURL(`${pageOrigin}/login`);
    const calls = standin.log.filter((r) => r.path === "/api/auth/logout");
    assert.equal(calls.length, 1);
    assert.equal(calls[0].has_bearer, false);
    assert.equal(await settledEvaluate(page, () => localStorage.getItem("corvu_jwt")), null);
    await context.close();
  });

  test("in a plain browser: signed-out pages leave for the public site; the branded sign-in works", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/`);
    await page.waitForURL(`${standin.url}/`);

    await page.goto(`${pageOrigin}/login/acme`);
    await page.getByRole("heading", { name: "Acme" }).waitFor();
    await page.getByLabel("Email").fill("acme@example.com");
    await page.getByLabel("Password", { exact: true }).fill("acme password 1");
    await page.getByRole("button", { name: "Sign In" }).click();
    await page.getByTestId("app-shell").waitFor();
    await page.reload();
    await page.getByTestId("app-shell").waitFor();
    const login = standin.log.find((r) => r.path === "/api/auth/login" && r.body?.email === "acme@example.com");
    assert.deepEqual(Object.keys(login.body).sort(), ["email", "password"]);
    assert.equal(login.body.password, "[redacted]");
    await context.close();
  });
});
