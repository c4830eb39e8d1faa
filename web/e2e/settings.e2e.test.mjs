// Settings end to end: the built page against the stand-in in headless Chromium, with a stand-in
// of the desktop shell's object. The window over the world for a personal account, the page for
// a business one, and the panes against the stand-in's records.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, fakeShell, haveChromium, settled, shot, startWorld } from "./harness.mjs";

const ADA = { email: "ada@example.com", password: "ada password 1", name: "Ada Lovelace" };
const BIZ = { email: "office@example.com", password: "office password 1", name: "Front Office" };

// The desktop commands the machine pane and the own-key pane call, on top of the sign-in ones.
function settingsShell() {
  const grants = [{ bundle_id: "/usr/bin/gedit", team_id: "sha256:ab", display_name: "Gedit", granted_at: "1765900000" }];
  const extra = {
    local_list_app_grants: () => grants,
    local_revoke_app: ({ bundleId }) => {
      const i = grants.findIndex((g) => g.bundle_id === bundleId);
      if (i >= 0) grants.splice(i, 1);
      return null;
    },
    local_grant_app: ({ app }) => {
      if (app === "xterm") throw "That application is on the safety block-list and can never be driven.";
      throw `No running app matches "${app}".`;
    },
    chromium_pairing_code: () => "482913",
    chromium_status: () => ({ connected: false, browser: null }),
    test_claude_connection: () => ({ success: true, version: "2.1.0 (Claude Code)", error: null, latency_ms: 38 }),
    get_claude_auth: () => ({
      authenticated: true,
      subscription_type: "max",
      rate_limit_tier: null,
      account_email: "ada@example.com",
      expires_at: null,
      token_valid: true,
    }),
    diagnostics_log_path: () => "/home/ada/.local/share/corvu-os/logs/corvu-os.log",
    read_log_tail: () => "",
    log_from_webview: () => null,
  };
  const base = window.__CORVU_IPC__;
  window.__CORVU_IPC__ = {
    windowLabel: "main",
    invoke: async (cmd, args = {}) => (cmd in extra ? extra[cmd](args) : base.invoke(cmd, args)),
    listen: base.listen,
  };
}

describe("settings in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world, standin, browser, pageOrigin;

  before(async () => {
    world = await startWorld(async (s) => {
      await s.auth.accounts.create({ ...ADA, onboarding_complete: true });
      await s.auth.accounts.create({ ...BIZ, tenant_type: "business" });
    });
    ({ standin, browser, pageOrigin } = world);
  });

  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  const signedIn = async (who, viewport = { width: 1440, height: 900 }) => {
    const context = await browser.newContext({ viewport });
    await context.addInitScript(fakeShell);
    await context.addInitScript(settingsShell);
    await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(who.email);
    await page.getByLabel("Password", { exact: true }).fill(who.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    return { context, page };
  };
  const openFromProfile = async (page) => {
    await page.getByRole("button", { name: "Profile" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    // The window's code may still be loading; its entrance starts once it is shown.
    await dialog.waitFor();
    return dialog;
  };
  const box = (locator) =>
    locator
      .boundingBox()
      .then((b) => b && { width: Math.round(b.width), height: Math.round(b.height), x: Math.round(b.x), y: Math.round(b.y) });

  test("the profile menu opens Account in a window over the world, placed for the viewport; Escape in a field keeps it", async () => {
    const { context, page } = await signedIn(ADA);
    const dialog = await openFromProfile(page);
    await dialog.getByRole("heading", { name: "Account" }).waitFor();
    await page.getByTestId("avatar-initials").filter({ hasText: "AL" }).waitFor();
    await settled(page);
    assert.deepEqual(await box(dialog), { width: 1040, height: 600, x: 200, y: 56 });
    await shot(page, "settings-account");

    await page.setViewportSize({ width: 600, height: 500 });
    // The window follows the resize event, which a loaded browser delivers with a later frame.
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-window]")?.getBoundingClientRect().x === 24);
    assert.deepEqual(await box(dialog), { width: 552, height: 360, x: 24, y: 56 });
    await page.setViewportSize({ width: 1440, height: 900 });

    await dialog.getByRole("button", { name: "Channels" }).click();
    await dialog.getByRole("switch", { name: "In the app" }).waitFor();
    await shot(page, "settings-channels");
    await dialog.getByRole("button", { name: /Telegram/ }).click();
    await dialog.getByRole("button", { name: /Connect Telegram/ }).click();
    await dialog.getByLabel("Telegram key").focus();
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true, "Escape while typing keeps the window");
    await page.locator("body").click({ position: { x: 10, y: 880 } });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("app-shell").getAttribute("data-view"), "world");
    await context.close();
  });

  test("dragging keeps 80 px of the window on screen; a resize re-centres it; a companion change closes it", async () => {
    const { context, page } = await signedIn(ADA);
    const dialog = await openFromProfile(page);
    await settled(page);
    const bar = page.getByTestId("settings-titlebar");
    const start = await bar.boundingBox();
    await page.mouse.move(start.x + 300, start.y + 20);
    await page.mouse.down();
    await page.mouse.move(start.x + 3000, start.y - 500, { steps: 4 });
    await page.mouse.up();
    const dragged = await box(dialog);
    assert.deepEqual([dragged.x, dragged.y, dragged.width], [1440 - 80, 0, 1040]);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-window]")?.getBoundingClientRect().x === 180);
    await page.getByRole("tab", { name: "Nova" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });

  test("machine access: the app list, revoke, refusals by name, and the switch dimming the rows", async () => {
    const { context, page } = await signedIn(ADA);
    const dialog = await openFromProfile(page);
    await dialog.getByRole("button", { name: "Machine access" }).click();
    await dialog.getByText("Reading the screen").waitFor();
    await dialog.getByText("Gedit").waitFor();
    await dialog.getByText("Chrome & other browsers").waitFor();
    assert.equal(await dialog.getByText(/Safari works on its own/).count(), 0);
    assert.equal(await dialog.getByTestId("pairing-code").textContent(), "482913");
    // The workspace switch starts off: rows dimmed, no allow field.
    assert.equal(await dialog.getByPlaceholder("App name, e.g. Pages").count(), 0);
    await shot(page, "settings-machine-off");
    await dialog.getByRole("switch", { name: "Machine access" }).click();
    const field = dialog.getByPlaceholder("App name, e.g. Pages");
    await field.waitFor();
    await field.fill("xterm");
    await field.press("Enter");
    await dialog.getByText("That application is on the safety block-list and can never be driven.").waitFor();
    await field.fill("nosuchapp");
    await dialog.getByRole("button", { name: "Allow" }).click();
    await dialog.getByText('No running app matches "nosuchapp".').waitFor();
    await dialog.getByRole("button", { name: "Revoke Gedit" }).click();
    await dialog.getByText("None yet.", { exact: false }).waitFor();
    await shot(page, "settings-machine-on");
    await context.close();
  });

  test("a business account gets the page, at Account, with its rail", async () => {
    const { context, page } = await signedIn(BIZ, { width: 1280, height: 860 });
    await page.getByRole("button", { name: "Profile" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const settingsPage = page.getByTestId("settings-page");
    await settingsPage.getByRole("heading", { name: "Account" }).waitFor();
    await settingsPage.getByRole("button", { name: "Preferences" }).click();
    await settingsPage.getByRole("radiogroup", { name: "Corvu's tone" }).waitFor();
    await settingsPage.getByRole("button", { name: /Look/ }).click();
    await settingsPage.getByRole("radio", { name: "Low" }).click();
    assert.equal(await settingsPage.getByTestId("render-caption").textContent(), "Resolution ×1 · particles at 50%");
    await shot(page, "settings-business-preferences");
    const focus = standin.log.filter((r) => r.path === "/api/active-context/update").map((r) => r.body?.focus_path);
    assert.ok(focus.includes("Settings → Preferences"), `focus reports: ${focus.join(", ")}`);
    await context.close();
  });
});
