// The signed-in shell end to end: the built page against the stand-in in headless Chromium,
// with a stand-in of the desktop shell's injected object. Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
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
const SHOTS = process.env.CORVU_E2E_SHOTS ?? "";
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ico": "image/x-icon",
};

function staticServer(root) {
  return createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
}

// The desktop shell's object, with a credential store kept in sessionStorage and seeded once
// with the session this test signed in.
function fakeShell(seed) {
  const KEY = "__e2e_keychain";
  if (seed && !sessionStorage.getItem("__e2e_seeded")) {
    sessionStorage.setItem("__e2e_seeded", "1");
    sessionStorage.setItem(KEY, JSON.stringify({ corvu_refresh: seed.refresh }));
    localStorage.setItem("corvu_jwt", seed.jwt);
    localStorage.setItem("corvu_user", JSON.stringify(seed.user));
  }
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
    get_warm_sessions: () => [],
    kill_session: () => true,
    "plugin:app|version": () => "2.0.12",
    "plugin:webview|set_webview_zoom": () => null,
    "plugin:window|scale_factor": () => 1,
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

describe("the application shell in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let standin, pageServer, browser, pageOrigin, outDir;

  before(async () => {
    execFileSync(join(standinDir, "node_modules/.bin/tsc"), ["-p", join(standinDir, "tsconfig.json")], { stdio: "inherit" });
    if (SHOTS) mkdirSync(SHOTS, { recursive: true });
    outDir = mkdtempSync(join(tmpdir(), "corvu-shell-e2e-"));
    pageServer = staticServer(outDir);
    await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
    pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
    const { Standin } = await import(join(standinDir, "dist/src/server.js"));
    standin = new Standin({
      port: 0,
      testMode: true,
      demo: { email: "demo@example.com", password: `shell-${process.pid}` },
      allowedOrigins: [pageOrigin],
      keepaliveMs: 0,
    });
    await standin.listen();
    process.env.VITE_CORVU_BASE_URL = standin.url;
    const { build } = await import("vite");
    await build({ root: web, logLevel: "warn", build: { outDir, emptyOutDir: true } });
    const { chromium } = await import("playwright-core");
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync"],
    });
  });

  after(async () => {
    await browser?.close();
    await standin?.close();
    await new Promise((r) => (pageServer ? pageServer.close(r) : r()));
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  async function account(fields) {
    const password = "shell password 1";
    const made = await fetch(`${standin.url}/__test/users`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ password, ...fields }),
    });
    assert.equal(made.status, 201, await made.clone().text());
    const login = await fetch(`${standin.url}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: fields.email, password }),
    });
    const s = await login.json();
    return { jwt: s.jwt, refresh: s.refresh_token, user: s.user };
  }

  async function open(seed, width = 1280, height = 800, path = "/") {
    const context = await browser.newContext({ viewport: { width, height } });
    await context.addInitScript(fakeShell, seed);
    const page = await context.newPage();
    await page.goto(`${pageOrigin}${path}`);
    return { context, page };
  }

  const shot = async (page, name) => {
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
  };

  const focusReports = () => standin.log.filter((r) => r.path === "/api/active-context/update").map((r) => r.body);

  test("a personal user: the views, the palette to Integrations and its focus report, the notifications", async () => {
    const seed = await account({ email: "dana@example.com", name: "Dana" });
    const { context, page } = await open(seed);
    await page.getByTestId("top-bar").waitFor();
    assert.equal(await page.getByTestId("app-shell").getAttribute("data-layout"), "personal");
    await shot(page, "personal-world");

    await page.getByRole("button", { name: "Jump to a companion or view" }).click();
    const options = await page.getByRole("option").allInnerTexts();
    const views = options.map((t) =>
      t
        .replace(/current$/i, "")
        .trim()
        .toLowerCase(),
    );
    for (const v of ["world", "integrations", "automations", "portals", "settings", "marketplace"])
      assert.ok(views.includes(v), `${v} in ${views}`);
    assert.ok(!views.includes("configure") && !views.includes("documents") && !views.includes("skills"));
    await shot(page, "personal-palette");
    await page.getByRole("textbox", { name: "Jump to a companion or view" }).fill("int");
    await page.keyboard.press("Enter");
    await page.getByRole("heading", { name: "Integrations" }).waitFor();
    for (let i = 0; i < 50 && !focusReports().some((b) => b?.focus_path?.startsWith("Integrations")); i++)
      await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(
      focusReports().find((b) => b?.focus_path?.startsWith("Integrations")),
      { focus_type: "conversation", focus_path: "Integrations — connected apps and services" },
    );
    await shot(page, "personal-integrations");

    // A release build offers no page script a way to forge notices or consent cards.
    assert.deepEqual(await page.evaluate(() => [typeof window.__testToast, typeof window.__notifStore, typeof window.__testApprovalCard]), [
      "undefined",
      "undefined",
      "undefined",
    ]);
    await page.getByRole("button", { name: "Notifications" }).click();
    await page.getByText("Nothing here yet — Corvu surfaces activity, results, and requests as they happen.").waitFor();
    await shot(page, "personal-notifications");
    await context.close();
  });

  test("a business user lands on the compact shell on a narrow window and on the business layout on a wide one", async () => {
    const seed = await account({
      email: "owner@acme.example",
      name: "Ada",
      tenant_type: "business",
      org_slug: "acme",
      org_branding: { org_name: "Acme", accent_color: "#3da9fc", powered_by: true },
    });
    const narrow = await open(seed, 700, 900);
    await narrow.page.waitForURL(`${pageOrigin}/m/acme`);
    await narrow.page.getByTestId("mobile-shell").waitFor();
    const tabs = await narrow.page.getByRole("navigation", { name: "Sections" }).getByRole("button").allInnerTexts();
    assert.deepEqual(
      tabs.map((t) => t.trim().toUpperCase()),
      ["HOME", "PHONE", "SMS", "CALENDAR"],
    );
    await shot(narrow.page, "business-mobile");
    await narrow.context.close();

    const wide = await open(seed, 1280, 800);
    await wide.page.getByTestId("top-bar").waitFor();
    assert.equal(new URL(wide.page.url()).pathname, "/");
    assert.equal(await wide.page.getByTestId("app-shell").getAttribute("data-layout"), "business");
    assert.match(await wide.page.getByTestId("top-bar").innerText(), /acme/i);
    await shot(wide.page, "business-wide");
    await wide.context.close();
  });

  test("navigation scopes leave only their items and the dashboards", async () => {
    const seed = await account({ email: "scoped@example.com", nav_scopes: ["world", "settings"] });
    const { context, page } = await open(seed);
    await page.getByRole("button", { name: "Jump to a companion or view" }).click();
    await page.getByRole("option").first().waitFor();
    const auth = { headers: { Authorization: `Bearer ${seed.jwt}` } };
    const helpers = await (await fetch(`${standin.url}/api/helpers`, auth)).json();
    const companions = new Set(["corvu", ...helpers.map((h) => h.name.toLowerCase())]);
    const rows = await page.getByRole("option").allInnerTexts();
    const names = rows
      .map((t) =>
        t
          .replace(/current$/i, "")
          .trim()
          .toLowerCase(),
      )
      .filter((t) => !companions.has(t));
    const dashboards = await (await fetch(`${standin.url}/api/dashboards`, auth)).json();
    assert.deepEqual(names, ["world", "settings", ...dashboards.map((d) => d.name.toLowerCase())]);
    await context.close();
  });

  test("log out ends the cloud session with the refresh token, also when the cloud cannot be reached", async () => {
    const seed = await account({ email: "leaving@example.com" });
    const { context, page } = await open(seed);
    await page.getByRole("button", { name: "Profile" }).click();
    await page.getByRole("menuitem", { name: "Log out" }).waitFor();
    await shot(page, "profile-menu");
    await page.getByRole("menuitem", { name: "Log out" }).click();
    await page.waitForURL(`${pageOrigin}/login`);
    const out = standin.log.filter((r) => r.path === "/api/auth/logout");
    assert.equal(out.length, 1);
    assert.ok(out[0].body && "refresh_token" in out[0].body, "the sign-out names the session it ends");
    const again = await fetch(`${standin.url}/api/auth/refresh`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: seed.refresh }),
    });
    assert.equal(again.status, 401);
    await context.close();

    const offline = await account({ email: "offline@example.com" });
    const second = await open(offline);
    await second.page.getByTestId("top-bar").waitFor();
    await second.page.route(`${standin.url}/**`, (route) => route.abort("connectionrefused"));
    await second.page.getByRole("button", { name: "Profile" }).click();
    await second.page.getByRole("menuitem", { name: "Log out" }).click();
    await second.page.waitForURL(`${pageOrigin}/login`);
    await second.page.waitForLoadState();
    await second.page.waitForFunction(() => localStorage.getItem("corvu_jwt") === null);
    await second.context.close();
  });
});
