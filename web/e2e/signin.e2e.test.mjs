// End to end in a real browser: the built page, served as static files, against the stand-in
// cloud, driven through headless Chromium. Skips when Chromium is not installed.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, DEMO, fakeShell, flatWorld, haveChromium, settled, startWorld } from "./harness.mjs";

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
  let world, standin, browser, pageOrigin;

  before(async () => {
    world = await startWorld(async (s) => {
      await s.auth.accounts.create({ email: "acme@example.com", password: "acme password 1" });
      s.auth.branding.set("acme", { org_name: "Acme", powered_by: true });
    });
    ({ standin, browser, pageOrigin } = world);
  });

  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  test("inside the app: sign in, reach home, stay signed in across a reload, sign out", async () => {
    const context = await browser.newContext();
    await context.addInitScript(flatWorld);
    await context.addInitScript(fakeShell);
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/`);
    await page.waitForURL(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(DEMO.email);
    await page.getByLabel("Password", { exact: true }).fill("wrong password");
    await settled(page);
    const fieldsBefore = await page.getByLabel("Password", { exact: true }).boundingBox();
    const buttonBefore = await page.getByRole("button", { name: "Sign-In" }).boundingBox();
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByText("Invalid email or password.").waitFor();
    await page.waitForTimeout(300);
    // The error fades in under the form; nothing the user aims at moves.
    assert.deepEqual(await page.getByLabel("Password", { exact: true }).boundingBox(), fieldsBefore);
    assert.deepEqual(await page.getByRole("button", { name: "Sign-In" }).boundingBox(), buttonBefore);

    await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    assert.equal(new URL(page.url()).pathname, "/");
    assert.equal(await page.evaluate(() => localStorage.getItem("corvu_refresh")), null, "the refresh token lives in the credential store");

    await page.reload();
    await page.getByTestId("app-shell").waitFor();
    // The signed-in address is shown in the profile menu, which also signs out.
    await page.getByRole("button", { name: "Profile" }).click();
    assert.match(await page.getByRole("menu", { name: "Profile" }).innerText(), /demo@example\.com/);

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
    await context.addInitScript(flatWorld);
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
