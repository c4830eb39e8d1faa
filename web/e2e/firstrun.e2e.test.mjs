// End to end in headless Chromium with the desktop shell faked: a new personal account goes through
// the first run to its greeting against the stand-in.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, fakeShell, haveChromium, shot, startWorld, until } from "./harness.mjs";

const NEW = { email: "newcomer@example.com", password: "newcomer password 1" };

/** The first piece of text inside `locator` that something else is drawn over, or "" when none is. */
const coveredText = (locator) =>
  locator.evaluate((root) => {
    for (const el of [root, ...root.querySelectorAll("*")]) {
      if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "")) continue;
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      if (hit !== null && hit !== el && !el.contains(hit))
        return `"${el.textContent.trim().slice(0, 60)}" under ${hit.outerHTML.slice(0, 120)}`;
    }
    return "";
  });

describe("the first run in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world, standin, browser, pageOrigin;

  before(async () => {
    world = await startWorld(async (s) => {
      await s.auth.accounts.create({ ...NEW, onboarding_complete: false });
    });
    ({ standin, browser, pageOrigin } = world);
  });

  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  test("areas and goals are saved in four keys; a reload resumes at the machine step; the greeting is asked once", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.addInitScript(fakeShell);
    // The still sea keeps the software renderer's load off this test.
    await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(NEW.email);
    await page.getByLabel("Password", { exact: true }).fill(NEW.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    const dialog = page.getByRole("dialog", { name: "Setting up your world" });
    await dialog.waitFor();
    await shot(page, "firstrun-disclaimer");
    await page.getByRole("button", { name: "Enter", exact: true }).click();
    // A personal toast stays until dismissed; one that arrives during the first run waits beneath
    // it instead of covering the step's heading and text.
    const userId = standin.auth.accounts.findByEmail(NEW.email).id;
    const delegation = { from_companion: "Corvu", to_companion: "Nova", task_id: "t-first-run", brief_summary: "the rent roll" };
    // Once the page's work stream is open.
    await until("the work stream to open", () => standin.streams.push("task_dispatched", delegation, { userId, path: "/api/stream" }) > 0);
    await page.getByText("Delegating to Nova").waitFor({ state: "attached" });
    assert.equal(await coveredText(page.locator(".fr-step")), "");
    for (const label of [/Finance & Legal/, /Business & Operations/, /Real Estate & Property/])
      await page.getByRole("button", { name: label }).click();
    await shot(page, "firstrun-interests");
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByRole("button", { name: "Keep my books current without thinking about it" }).click();
    await page.getByRole("button", { name: "Get my inbox and calendar under control" }).click();
    await page.getByRole("button", { name: "Stay ahead of every lease date and renewal" }).click();
    await shot(page, "firstrun-goals");
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Give Corvu her hands, eyes and ears.").waitFor();
    const save = standin.log.filter((r) => r.path === "/api/onboarding/interests");
    assert.equal(save.length, 1);
    assert.deepEqual(Object.keys(save[0].body), ["interests", "goal", "goal_domains", "goals"]);
    assert.deepEqual(save[0].body.goal_domains, ["money", "business"]);

    await page.reload();
    await page.getByText("Give Corvu her hands, eyes and ears.").waitFor();
    assert.equal(await page.getByRole("button", { name: /Back/ }).count(), 0);
    await page.getByRole("checkbox", { name: /Chrome/ }).check();
    await shot(page, "firstrun-machine");
    assert.equal(standin.log.filter((r) => r.path === "/api/local-actions/access" && r.method === "POST").length, 1);
    // The fake shell has no browser bridge: its sentence shows in place of the code.
    await page.getByText("Command chromium_pairing_code not found").waitFor();
    await page.getByRole("button", { name: "Continue anyway — Corvu will remind you to finish this" }).click();
    await page.waitForFunction(() => !document.querySelector('[aria-label="Setting up your world"]'), null, { timeout: 15_000 });
    assert.equal(standin.log.filter((r) => r.path === "/api/onboarding/first-message").length, 1);
    const reminders = await page.evaluate(() => document.body.innerText);
    assert.ok(!reminders.includes("Setting up your world"));

    // The goals the first run promised are in the Console, and the greeting is in Corvu's chat.
    const greeting = /I've noted your 3 areas and the goals you gave me/;
    const greetingInChat = async () => {
      const handle = page.getByTestId("drawer-handle");
      const chat = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await handle.or(chat).first().waitFor();
      if (await handle.isVisible()) await handle.click();
      await chat.getByTestId("assistant-message").getByText(greeting).waitFor({ timeout: 30_000 });
    };
    await greetingInChat();
    const goalsInConsole = async () => {
      const opener = page.getByRole("button", { name: "Open the Console" });
      const drawer = page.getByRole("region", { name: "Companion instruments" });
      await opener.or(drawer).first().waitFor();
      if (await opener.isVisible()) await opener.click();
      const list = page.getByRole("list", { name: "Goals" });
      await list.waitFor();
      return (await list.getByRole("listitem").allTextContents()).join(" | ");
    };
    const goals = await goalsInConsole();
    for (const g of [
      "Keep my books current without thinking about it",
      "Get my inbox and calendar under control",
      "Stay ahead of every lease date and renewal",
    ])
      assert.ok(goals.includes(g), `${g} in the Console: ${goals}`);
    assert.equal(await page.getByText("No goals yet — press + to add the first.").count(), 0);
    await shot(page, "firstrun-goals-in-console");

    // A restart keeps the history as it was: the welcome is still Corvu's first message.
    await page.reload();
    await page.getByTestId("app-shell").waitFor();
    await page.waitForTimeout(500);
    assert.equal(await dialog.count(), 0);
    assert.equal(standin.log.filter((r) => r.path === "/api/onboarding/first-message").length, 1);
    await greetingInChat();
    assert.ok((await goalsInConsole()).includes("Stay ahead of every lease date and renewal"));
    await context.close();
  });
});
