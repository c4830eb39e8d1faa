// The signed-in shell end to end: the built page against the stand-in in headless Chromium,
// with a stand-in of the desktop shell's injected object. Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, haveChromium, shot, signIn, startWorld, until } from "./harness.mjs";

describe("the application shell in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world, standin, browser, pageOrigin;

  before(async () => {
    world = await startWorld();
    ({ standin, browser, pageOrigin } = world);
  });

  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  const account = ({ email, ...fields }) => signIn(standin.url, email, { password: "shell password 1", ...fields });

  async function open(seed, width = 1280, height = 800, path = "/") {
    // The shell's cases show the world, drawn on every frame.
    const context = await browser.newContext({ viewport: { width, height }, gpuCompositing: true });
    await desktopShell(context, { seed });
    const page = await context.newPage();
    await page.goto(`${pageOrigin}${path}`);
    return { context, page };
  }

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
    await until("the Integrations focus report", () => focusReports().some((b) => b?.focus_path?.startsWith("Integrations")));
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
