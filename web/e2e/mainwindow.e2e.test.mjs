// The main window's services end to end: the built page against the stand-in in headless
// Chromium, with a stand-in of the desktop shell that answers the commands these services call
// and can push native events. Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, haveChromium, hostClient, shot, startWorld, web } from "./harness.mjs";

const HOST = process.env.CORVU_HOST_BINARY ?? resolve(web, "../build/default/tests/host/corvu-host");
const haveHost = existsSync(HOST);

const PERSONAL = { email: "ada@example.com", password: "ada password 1", name: "Ada" };
const BIZ = { email: "desk@example.com", password: "desk password 1", tenant_type: "business" };

// The commands of the main window's services, on top of the shell's (which logs every call in
// `__e2eCalls` and gives `__e2eEmit` for native events); others answer as an unlanded command.
const serviceCommands = () => {
  const BIG = 26_214_400;
  return {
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
    local_microphone_status: () => true,
    local_list_apps: () => [{ name: "Gedit", bundle_id: "/usr/bin/gedit", pid: 42, readable: true }],
    local_watch_status: () => ({ active: false, interval_ms: 1000, frames_captured: 0 }),
    is_path_accessible: ({ path }) => path.startsWith("/home/ada/Docs"),
    local_read_file_base64: () => "eHh4".repeat(Math.ceil(BIG / 3)),
    local_ensure_folder: () => new Promise(() => {}),
    browser_default: () => ({ bundle_id: "firefox.desktop", name: "Firefox", engine: "unsupported", paired: false }),
    chromium_status: () => ({ connected: false, browser: "Chrome" }),
    local_grant_request_respond: () => null,
    local_panic_stop: () => null,
    local_driving_resume: () => null,
    local_read_dir: () => [],
  };
};

describe("the main window's services in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world, standin, browser, pageOrigin;

  before(async () => {
    world = await startWorld(async (s) => {
      await s.auth.accounts.create(PERSONAL);
      await s.auth.accounts.create(BIZ);
    });
    ({ standin, browser, pageOrigin } = world);
  });
  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  const signIn = async (who, viewport = { width: 1280, height: 820 }) => {
    const context = await browser.newContext({ viewport });
    await desktopShell(context, { extra: serviceCommands, missing: "unlanded" });
    await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(who.email);
    await page.getByLabel("Password", { exact: true }).fill(who.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    // The toaster is loaded on its own and raises toasts only for notices that come once it listens.
    await page.getByTestId("toast-stack").waitFor({ state: "attached" });
    return { context, page };
  };
  const userId = (email) => standin.auth.accounts.findByEmail(email).id;
  const order = async (email, verb, args = {}) => {
    const r = await fetch(`${standin.url}/__test/local-actions`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ user_id: userId(email), verb, args, helper_name: "Nova" }),
    });
    assert.equal(r.status, 201, await r.clone().text());
    return r.json();
  };
  const results = async (email) => {
    const r = await fetch(`${standin.url}/__test/local-actions/results?user_id=${userId(email)}`);
    return (await r.json()).results;
  };
  const until = async (fn, ms = 30_000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out");
      await new Promise((r) => setTimeout(r, 100));
    }
  };

  test("ordered actions are claimed once, run through the shell and answered", async () => {
    const { context, page } = await signIn(PERSONAL);
    const device = await until(() => standin.log.find((r) => r.path === "/api/local-actions/register" && r.status === 200));
    assert.deepEqual({ name: device.body.name, platform: device.body.platform }, { name: "This computer", platform: "linux" });
    await until(() => standin.streams.list().some((s) => s.path === "/api/stream"));
    await page.waitForTimeout(300);

    const cases = [
      ["list_apps", {}, { result: [{ name: "Gedit", bundle_id: "/usr/bin/gedit", pid: 42, readable: true }], error: null }],
      ["frobnicate", {}, { result: null, error: 'This version of Corvu OS does not support "frobnicate".' }],
      [
        "read_file",
        { path: "/home/ada/Docs/x.pdf" },
        { result: { content: "[File too large: 25.0 MB exceeds 20 MB limit]", encoding: "utf-8" }, error: null },
      ],
      [
        "read_file",
        { path: "/etc/shadow" },
        {
          result: null,
          error:
            "That file is outside the folders you've allowed, so I've put a permission card on your screen. Click Allow there, then ask me again — never Settings, the card is the way to allow it.",
        },
      ],
      ["browser_open_page", { url: "https://example.com" }, { result: null, error: "unsupported_browser:Firefox" }],
      ["browser_run_steps", {}, { result: { steps: [], completed: true }, error: null }],
      ["accessibility_status", {}, { result: null, error: "local_accessibility_status is not available in this build yet." }],
    ];
    for (const [verb, args, want] of cases) {
      const { request_id } = await order(PERSONAL.email, verb, args);
      const got = await until(async () => (await results(PERSONAL.email)).find((r) => r.id === request_id));
      assert.deepEqual({ result: got.result, error: got.error }, want, verb);
    }
    const ensure = await page.evaluate(() => window.__e2eCalls.filter((c) => c.cmd === "local_ensure_folder").map((c) => c.args));
    // The folder card is asked for the companion that the order named.
    assert.deepEqual(ensure, [{ path: "/etc/shadow", action: "read a file there", actor: "Nova" }]);

    // The same request delivered twice is claimed once; a request for another device not at all.
    const claims = () => standin.log.filter((r) => r.path === "/api/local-actions/claim").length;
    const { request_id, handle, device_id } = await order(PERSONAL.email, "list_apps");
    await until(async () => (await results(PERSONAL.email)).find((r) => r.id === request_id));
    const before = claims();
    const push = (data) =>
      fetch(`${standin.url}/__test/push`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ event: "local_action_request", user_id: userId(PERSONAL.email), data }),
      });
    await push({ request_id, handle, device_id });
    await push({ request_id: "other-1", handle, device_id: "someone-elses-device" });
    await page.waitForTimeout(800);
    assert.equal(claims(), before);
    await context.close();
  });

  test("a business account answers a folder card in its toast; an expired answer shows the native sentence", async () => {
    const { context, page } = await signIn(BIZ);
    await page.waitForFunction(() => window.__e2eListens?.("corvu-grant-request"));
    await page.evaluate(() =>
      window.__e2eEmit("corvu-grant-request", {
        nonce: "n1",
        kind: "folder",
        subject: "/home/desk/Reports",
        bundle_id: "/home/desk/Reports",
        display_name: "/home/desk/Reports",
        action: "read a file there",
        actor: "Nova",
      }),
    );
    await page.getByText("Nova wants access to the folder /home/desk/Reports — to read a file there.").waitFor();
    await shot(page, "grant-card-folder");
    await page.getByRole("button", { name: "Allow Nova to use the folder /home/desk/Reports" }).click();
    await page.getByText("Allowed", { exact: true }).waitFor();
    const answered = await page.evaluate(() => window.__e2eCalls.filter((c) => c.cmd === "local_grant_request_respond").map((c) => c.args));
    assert.deepEqual(answered, [{ nonce: "n1", allow: true }]);

    await page.evaluate(() => {
      window.__CORVU_IPC__.invoke = ((orig) => async (cmd, args) => {
        if (cmd === "local_grant_request_respond") throw "That permission request has expired or was already answered.";
        return orig(cmd, args);
      })(window.__CORVU_IPC__.invoke);
      window.__e2eEmit("corvu-grant-request", {
        nonce: "n2",
        kind: "app",
        subject: "/opt/W/NOTEPAD",
        bundle_id: "/opt/W/NOTEPAD",
        display_name: "Notepad",
        action: "save the file",
      });
    });
    await page.getByText("A companion wants to control Notepad — to save the file.").waitFor();
    await page.getByRole("button", { name: "Not now" }).click();
    await page.getByText("That permission request has expired or was already answered.").waitFor();
    await shot(page, "grant-card-expired");
    await context.close();
  });

  test("the banner names who drives, stops at once and comes back with Resume", async () => {
    const { context, page } = await signIn(PERSONAL);
    await page.waitForFunction(() => window.__e2eListens?.("corvu-driving") && window.__e2eListens("corvu-watching"));
    await page.evaluate(() =>
      window.__e2eEmit("corvu-driving", { active: true, action: "Clicking Save in Gedit", stopped: false, actor: "Ada" }),
    );
    await page.getByText("Ada is driving").waitFor();
    await shot(page, "banner-driving");
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByText("Stopped — Ada's hands are off").waitFor();
    await page.getByRole("button", { name: "Resume" }).waitFor();
    await shot(page, "banner-stopped");
    assert.ok(await page.evaluate(() => window.__e2eCalls.some((c) => c.cmd === "local_panic_stop")));
    await page.evaluate(() => window.__e2eEmit("corvu-watching", { active: true, actor: "Nova" }));
    await page.getByRole("button", { name: "Resume" }).click();
    await page.getByText("Nova is watching").waitFor();
    await shot(page, "banner-watching");
    await context.close();
  });

  test(
    "the getting-started card, its tour, the analytics notice, the support window and the update preview",
    { timeout: 240_000 },
    async () => {
      const script = (path, body, times) =>
        fetch(`${standin.url}/__test/script`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ method: "GET", path, status: 200, body, times }),
        });
      await script(
        "/api/user/analytics-consent",
        {
          enabled: true,
          default_enabled: true,
          sale_share_opt_out: false,
          show_notice: true,
          notice_seen: false,
          chosen: false,
          allowed: true,
        },
        1,
      );
      await script("/api/feedback/checkin", { answered: false, answered_at: null }, 20);
      const { context, page } = await signIn(PERSONAL, { width: 1280, height: 820 });
      await page.getByRole("dialog", { name: "Usage analytics" }).waitFor();
      await shot(page, "analytics-notice");
      await page.getByRole("button", { name: "Done" }).click();
      // The check-in takes the corner once the notice is gone; put it away for this session.
      const checkin = page.getByRole("dialog", { name: "How is Corvu working for you?" });
      await checkin.waitFor();
      await shot(page, "checkin-card");
      await checkin.getByRole("button", { name: "Not now" }).click();
      const card = page.getByRole("region", { name: "Getting started" });
      await card.waitFor();
      assert.match(await card.innerText(), /Four left/);
      await shot(page, "getting-started-card");

      await card.getByRole("button", { name: /Take the tour/ }).click();
      await page.getByRole("dialog", { name: "Tour, step 1 of 5: Chat panel" }).waitFor();
      await shot(page, "tour-step-1");
      for (let i = 0; i < 4; i++) await page.getByRole("button", { name: "Next" }).click();
      // The world's WebGL-off notice has a "Got it" of its own: answer the tour's.
      await page
        .getByRole("dialog", { name: /^Tour, step 5 of 5/ })
        .getByRole("button", { name: "Got it" })
        .click();
      await until(() => standin.log.some((r) => r.path === "/api/onboarding/checklist/tour/complete"));
      await page.getByText("Three left").waitFor();

      await card.getByRole("button", { name: /Watch Corvu work/ }).click();
      await page.getByRole("dialog", { name: "Your first task" }).getByText("Tidy my Downloads folder").waitFor();
      await shot(page, "first-task");
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "Collapse" }).click();
      await page.getByRole("button", { name: "Open getting started" }).waitFor();
      await shot(page, "getting-started-pill");

      await page.evaluate(() => window.dispatchEvent(new Event("corvu:preview-update")));
      await page.getByText("Corvu OS v1.0.34").waitFor();
      await shot(page, "update-notice");
      await page.getByRole("dialog", { name: "Corvu OS v1.0.34" }).getByRole("button", { name: "Got it" }).click();
      await fetch(`${standin.url}/__test/script`, { method: "DELETE" });
      await context.close();
    },
  );

  test("the walkthrough over the business page, and a support ticket from Help & tour", async () => {
    const { context, page } = await signIn(BIZ);
    await page.evaluate(() => window.dispatchEvent(new Event("corvu-start-walkthrough")));
    const card = page.getByTestId("walkthrough-card");
    await card.waitFor();
    assert.match(await card.innerText(), /Step 1 of \d/i);
    await shot(page, "walkthrough-step");
    await page.keyboard.press("Escape");
    await card.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Profile" }).click();
    await page.getByRole("menuitem", { name: /Help & tour/ }).click();
    const support = page.getByRole("dialog", { name: "Support" });
    await support.waitFor();
    await shot(page, "support-window");
    await support.getByPlaceholder("e.g. Calendar widget not loading events").fill("Calendar is empty");
    await support.locator("textarea").fill("It shows no events.");
    await support.getByRole("button", { name: /Submit Ticket/ }).click();
    await support.getByText("Ticket submitted").waitFor();
    const sent = standin.log.find((r) => r.path === "/api/support/ticket");
    assert.deepEqual(sent.body, { category: "bug", subject: "Calendar is empty", body: "It shows no events." });
    await context.close();
  });
});

/** The command host over a temporary home: JSON lines in, replies and events out. */
function startHost(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    CORVU_WORKSPACE_DIR: join(home, "ws"),
  };
  const proc = spawn(HOST, ["--drain-ms=2000"], { env });
  return hostClient(proc);
}

function findFile(dir, name) {
  for (const e of readdirSync(dir)) {
    const p = join(dir, e);
    const st = statSync(p, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) {
      const f = findFile(p, name);
      if (f) return f;
    } else if (e === name) return p;
  }
  return null;
}

describe(
  "the main window's services over the real commands",
  { skip: !haveChromium ? `no Chromium at ${CHROMIUM}` : !haveHost ? `no command host at ${HOST}` : false },
  () => {
    const BOSS = { email: "boss@example.com", password: "boss password 1", tenant_type: "business" };
    let world, standin, browser, pageOrigin, home, host;

    before(async () => {
      world = await startWorld(async (s) => {
        await s.auth.accounts.create(BOSS);
      });
      ({ standin, browser, pageOrigin } = world);
      home = mkdtempSync(join(tmpdir(), "corvu-mainwindow-"));
      host = startHost(home);
    });
    afterEach(() => world?.closeContexts());
    after(async () => {
      await host?.close();
      await world?.close();
      if (home) rmSync(home, { recursive: true, force: true });
    });

    const until = async (fn, ms = 30_000) => {
      const end = Date.now() + ms;
      for (;;) {
        const v = await fn();
        if (v) return v;
        if (Date.now() > end) throw new Error("timed out");
        await new Promise((r) => setTimeout(r, 100));
      }
    };

    test("an ordered action runs the native command, a folder card grants a real folder, and the watcher reads it", async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
      await context.exposeFunction("__hostCall", (cmd, args) =>
        host.call(cmd, args).then(
          (ok) => ({ ok: ok ?? null }),
          (err) => ({ err }),
        ),
      );
      // The credential store and platform answered in the page, every other command sent to the command host.
      await desktopShell(context, { fallback: "host-reply" });
      await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
      const page = await context.newPage();
      await page.clock.install();
      host.onEvent.add(
        (event, payload) => void page.evaluate(([e, p]) => window.__e2eEmit?.(e, p), [event, payload]).catch(() => undefined),
      );
      await page.goto(`${pageOrigin}/login`);
      await page.getByLabel("Email").fill(BOSS.email);
      await page.getByLabel("Password", { exact: true }).fill(BOSS.password);
      await page.getByRole("button", { name: "Sign-In" }).click();
      await page.getByTestId("app-shell").waitFor();
      const userId = standin.auth.accounts.findByEmail(BOSS.email).id;
      await until(() => standin.log.find((r) => r.path === "/api/local-actions/register" && r.status === 200));
      await until(() => standin.streams.list().some((s) => s.path === "/api/stream" && s.user_id === userId));
      // The folder cards come from the command host's grant requests, which are lost while the page
      // does not listen for them yet (a loaded machine's page may start listening after the above).
      await page.waitForFunction(() => window.__e2eListens?.("corvu-grant-request"));

      const order = async (verb, args) => {
        const r = await fetch(`${standin.url}/__test/local-actions`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ user_id: userId, verb, args, helper_name: "Nova" }),
        });
        const { request_id } = await r.json();
        return until(async () => {
          const got = await fetch(`${standin.url}/__test/local-actions/results?user_id=${userId}`).then((x) => x.json());
          return got.results.find((x) => x.id === request_id);
        });
      };
      const status = await order("watch_status", {});
      assert.equal(status.error, null);
      assert.deepEqual(Object.keys(status.result).sort(), Object.keys(await host.call("local_watch_status", {})).sort());

      // Reading outside the allowed folders raises a real folder card naming the companion of the
      // order, with the folder's own tag; Allow grants the folder.
      const folder = join(home, "Reports");
      mkdirSync(folder);
      writeFileSync(join(folder, "old.txt"), "old");
      const refused = await order("read_file", { path: join(folder, "old.txt") });
      assert.match(refused.error, /^That file is outside the folders you've allowed/);
      await page.getByText("Nova wants access to the folder Reports — to read a file there.").waitFor();
      const card = page.locator('[data-notification-id^="app-grant-"]').filter({ hasText: "folder Reports" });
      assert.equal((await card.locator(".notif-chip").textContent()).trim(), "folder access");
      await shot(page, "real-folder-card");
      await page.getByRole("button", { name: "Allow Nova to use the folder Reports" }).click();
      await page.getByText("Allowed", { exact: true }).waitFor();
      const doc = await until(() => {
        const f = findFile(home, "workspace.json");
        return f && readFileSync(f, "utf8").includes(folder) ? f : null;
      });
      assert.ok(doc);
      const read = await order("read_file", { path: join(folder, "old.txt") });
      assert.deepEqual(read.result, { content: "old", encoding: "utf-8" });

      // "Not now" on a second card leaves the folder outside, and the native wait says so.
      const other = join(home, "Private");
      mkdirSync(other);
      await order("read_file", { path: join(other, "x.txt") });
      await page.getByText("Nova wants access to the folder Private — to read a file there.").waitFor();
      await page.getByRole("button", { name: "Not now" }).last().click();
      await until(() => host.replies.find((r) => r.cmd === "local_ensure_folder" && r.err));
      // The native wait ends with the decline's own sentence: nothing was granted.
      const declined = host.replies.filter((r) => r.cmd === "local_ensure_folder" && r.err).map((r) => r.err);
      assert.equal(declined.length, 1);
      assert.match(declined[0], /^The user was asked on screen to allow access to the folder Private and chose "Not now"/);
      assert.equal(await host.call("is_path_accessible", { path: join(other, "x.txt") }), false);

      // The watcher: the registered folder gets its baseline, then its new file is sent with its text.
      const token = await page.evaluate(() => localStorage.getItem("corvu_jwt"));
      await fetch(`${standin.url}/api/local-index/folders`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
        body: JSON.stringify({ path: folder, label: "Reports" }),
      });
      // The page's own way of adding a folder tells its watcher, whose list of folders is otherwise
      // kept for minutes; the page's clock runs in real time too, so on a loaded machine the
      // watcher's first sweep can come before the folder is added, and the next is a period later.
      await page.evaluate(() => window.dispatchEvent(new Event("corvu:local-index-folders-changed")));
      const sweptFrom = host.replies.length;
      await page.clock.runFor(30_000);
      // The new file comes after the baseline's listing of the folder, however slow the machine.
      await until(() => host.replies.slice(sweptFrom).some((r) => r.cmd === "local_read_dir" && r.args?.path === folder && "ok" in r));
      writeFileSync(join(folder, "new.md"), "fresh notes");
      await page.clock.runFor(30_000);
      const delta = await until(() => standin.log.find((r) => r.path.endsWith("/sync-delta")));
      assert.deepEqual(
        delta.body.added.map((a) => [a.relative_path, a.content_text]),
        [["new.md", "fresh notes"]],
      );
      await context.close();
    });
  },
);
