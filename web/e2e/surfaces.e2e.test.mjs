// The page's overlapping surfaces in a real browser: the pairing dialog over cards and toasts, the
// world-off notice under dialogs and the jump palette, toasts beside the settings window, and the
// getting-started card beside the HUDs. Each case checks what lies under the text a user must read.
// Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, haveChromium, settled, shot, startWorld, until } from "./harness.mjs";

const PERSONAL = { email: "lin@example.com", password: "lin password 1", name: "Lin" };

const commands = () => ({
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
  chromium_pairing_code: () => "482913",
  chromium_status: () => ({ connected: false, browser: "" }),
  browser_default: () => ({ bundle_id: "chromium.desktop", name: "Chromium", engine: "chromium", paired: false }),
  local_grant_request_respond: () => null,
  local_read_dir: () => [],
});

/** Whether the element at the centre of `locator` belongs to it: nothing else is drawn over it. */
async function onTop(page, locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "the element is on screen");
  return locator.evaluate(
    (el, p) => {
      const hit = document.elementFromPoint(p.x, p.y);
      return hit !== null && (el === hit || el.contains(hit));
    },
    { x: box.x + box.width / 2, y: box.y + box.height / 2 },
  );
}

const settledShot = (page, name) => shot(page, name);

/** The first piece of text inside `locator` that something else is drawn over, or "" when none is. */
function covered(locator) {
  return locator.evaluate((root) => {
    // Hit testing as painted: a surface that lets the pointer through still covers what lies beneath.
    const probe = document.createElement("style");
    probe.textContent = "* { pointer-events: auto !important; }";
    document.head.appendChild(probe);
    try {
      return firstCovered(root);
    } finally {
      probe.remove();
    }
    // Visibility is the element's own (a child may show inside a hidden parent); opacity multiplies down.
    function painted(node) {
      if (getComputedStyle(node).visibility === "hidden") return false;
      for (let n = node; n instanceof Element; n = n.parentElement) if (Number(getComputedStyle(n).opacity) === 0) return false;
      return true;
    }
    function firstCovered(root) {
      const box = root.getBoundingClientRect();
      for (const el of [root, ...root.querySelectorAll("*")]) {
        if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== "")) continue;
        const s = getComputedStyle(el);
        if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) continue;
        const r = el.getBoundingClientRect();
        if (r.width <= 0 || r.height <= 0) continue;
        const x = r.left + r.width / 2;
        const y = r.top + r.height / 2;
        if (x < box.left || x > box.right || y < box.top || y > box.bottom || x >= innerWidth || y >= innerHeight) continue;
        // What is painted there: an element wholly transparent (a hint shown only on hover) hides nothing.
        const hit = document.elementsFromPoint(x, y).find((n) => n === el || el.contains(n) || painted(n));
        if (!hit || (hit !== el && !el.contains(hit)))
          return `"${el.textContent.trim().slice(0, 60)}" under ${hit?.outerHTML.slice(0, 120)}`;
      }
      return "";
    }
  });
}

const toast = (page, id, summary) =>
  page.evaluate(
    ([i, s]) => window.__notifStore.push({ id: i, type: "dispatch", agentName: "Corvu", summary: s, timestamp: new Date().toISOString() }),
    [id, summary],
  );

/** The rectangles of two locators overlap. */
async function overlap(a, b) {
  const [r, s] = [await a.boundingBox(), await b.boundingBox()];
  if (!r || !s) return false;
  return r.x < s.x + s.width && s.x < r.x + r.width && r.y < s.y + s.height && s.y < r.y + r.height;
}

describe("surfaces that share the window", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world, browser, pageOrigin;

  before(async () => {
    // A test build: its notification store is on the window, to raise a toast at will.
    world = await startWorld(
      async (s) => {
        await s.auth.accounts.create(PERSONAL);
      },
      { mode: "test" },
    );
    ({ browser, pageOrigin } = world);
  });
  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  const signIn = async ({ webgl = "off", viewport = { width: 1280, height: 820 }, clock = false } = {}) => {
    // With the world on, it is drawn on every frame.
    const context = await browser.newContext({ viewport, gpuCompositing: webgl === "on" });
    await desktopShell(context, { extra: commands, missing: "unlanded", foldDrawer: true });
    await context.addInitScript((w) => localStorage.setItem("corvu.webgl", w), webgl);
    const page = await context.newPage();
    // The world drawn on every frame by the software renderer slows the whole page on two loaded
    // cores: its sign-in once took over the default minute there.
    if (webgl === "on") page.setDefaultTimeout(180_000);
    // The page's clock, to hold a passing surface while it is measured (it runs in real time).
    if (clock) await page.clock.install();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(PERSONAL.email);
    await page.getByLabel("Password", { exact: true }).fill(PERSONAL.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    // The toaster (loaded on its own) raises toasts only for notices pushed once it listens; it
    // puts the test build's toast hooks on the window as it starts to.
    await page.waitForFunction(() => typeof window.__testToast === "function");
    return { context, page };
  };

  const grant = (page, nonce, fields) =>
    page.evaluate(([n, f]) => window.__e2eEmit("corvu-grant-request", { nonce: n, ...f }), [nonce, fields]);

  test("the pairing code stands above three cards and a toast", async () => {
    const { page } = await signIn();
    await page.waitForFunction(() => window.__e2eListens?.("corvu-grant-request"));
    for (const [i, app] of ["Gedit", "Files", "Terminal"].entries())
      await grant(page, `g${i}`, {
        kind: "app",
        subject: `/usr/bin/${app}`,
        bundle_id: `/usr/bin/${app}`,
        display_name: app,
        action: "save",
        actor: "Nova",
      });
    await page.evaluate(() =>
      window.__notifStore.push({
        id: "t1",
        type: "completion",
        agentName: "Nova",
        summary: "Finished the rent roll.",
        timestamp: new Date().toISOString(),
      }),
    );
    await page.getByText("Finished the rent roll.").waitFor();
    await grant(page, "p1", { kind: "pairing", subject: "chromium", bundle_id: "chromium", display_name: "Chromium", actor: "Nova" });
    const dialog = page.getByRole("dialog", { name: "Connect your browser" });
    await dialog.waitFor();
    const code = dialog.getByText("482913");
    await code.waitFor();
    await shot(page, "surfaces-pairing-over-cards");
    assert.ok(await onTop(page, code), "the pairing code is not covered");
    assert.equal(await covered(dialog), "", "nothing of the pairing dialog is covered");
  });

  test("consent cards and toasts line up below the world-off notice", async () => {
    const { page } = await signIn();
    const notice = page.locator(".ws-notice-card");
    await notice.waitFor();
    await page.waitForFunction(() => window.__e2eListens?.("corvu-grant-request"));
    for (const [i, app] of ["Gedit", "Files"].entries())
      await grant(page, `c${i}`, {
        kind: "app",
        subject: `/usr/bin/${app}`,
        bundle_id: `/usr/bin/${app}`,
        display_name: app,
        action: "save",
        actor: "Nova",
      });
    await page.evaluate(() =>
      window.__notifStore.push({
        id: "t3",
        type: "completion",
        agentName: "Nova",
        summary: "Filed the invoices.",
        timestamp: new Date().toISOString(),
      }),
    );
    await page.getByText("Filed the invoices.").waitFor();
    await shot(page, "surfaces-notice-cards");
    const cards = page.locator(".approval-stack");
    assert.equal(await overlap(notice, cards), false, "the cards start below the notice");
    assert.equal(await overlap(cards, page.getByText("Filed the invoices.")), false, "the toast starts below the cards");
    assert.ok(await onTop(page, notice.getByText("The 3D world is off")), "the notice's title is not covered");
  });

  test("the world-off notice stays under the jump palette and under dialogs", async () => {
    const { page } = await signIn();
    const notice = page.locator(".ws-notice-card");
    await notice.waitFor();
    // A personal tenant's toast stays until cleared: the palette and the dialog stand over it.
    await toast(page, "t4", "Delegating to Nova: the quarterly rent roll");
    await page.getByText("Delegating to Nova: the quarterly rent roll").waitFor();
    await page.getByRole("button", { name: "Jump to a companion or view" }).click();
    const input = page.getByRole("textbox", { name: "Jump to a companion or view" });
    await input.waitFor();
    await shot(page, "surfaces-notice-palette");
    assert.ok(await onTop(page, input), "the palette's input is not covered");
    assert.equal(await covered(page.getByRole("listbox", { name: "Destinations" })), "", "the palette's list is not covered");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "dash:dash_demo_home" } })));
    await page.getByRole("heading", { name: "HOME" }).waitFor();
    assert.equal(await page.getByText("Unknown widget type").count(), 0, "the seeded dashboard knows its widgets");
    await page.getByRole("button", { name: "Edit Dashboard" }).click();
    const dialog = page.getByRole("dialog", { name: "Set Up Dashboard" });
    await dialog.waitFor();
    await shot(page, "surfaces-notice-dialog");
    assert.ok(await onTop(page, dialog.getByText("Set Up Dashboard").first()), "the dialog's title is not covered");
    assert.equal(await covered(dialog), "", "nothing of the dialog is covered");
  });

  test("toasts keep below the settings window's section line", async () => {
    const { page } = await signIn({ webgl: "on" });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "settings" } })));
    const line = page.locator(".settings-window-layer h1, .settings-window-layer h2").first();
    await line.waitFor();
    await page.evaluate(() =>
      window.__notifStore.push({
        id: "t2",
        type: "completion",
        agentName: "Nova",
        summary: "Finished the lease summary.",
        timestamp: new Date().toISOString(),
      }),
    );
    const toast = page.getByText("Finished the lease summary.");
    await toast.waitFor();
    await shot(page, "surfaces-settings-toast");
    assert.ok(await onTop(page, line), "the section line is not covered");
  });

  test("the getting-started card makes room for the Brain HUD and stays under the settings window", async () => {
    for (const viewport of [
      { width: 1280, height: 820 },
      { width: 900, height: 700 },
    ]) {
      const { page, context } = await signIn({ webgl: "on", viewport });
      const card = page.getByTestId("getting-started-card");
      await card.waitFor();
      await shot(page, `surfaces-getting-started-world-${viewport.width}`);
      await page.getByRole("tab", { name: "Bring Brain forward" }).click();
      const hud = page.getByRole("complementary", { name: "Her memory — search, filters and the files" });
      await hud.waitFor();
      const pill = page.getByTestId("getting-started-pill");
      await pill.waitFor();
      await page.waitForTimeout(400);
      await shot(page, `surfaces-getting-started-brain-${viewport.width}`);
      assert.equal(await overlap(hud, pill), false, "the Brain HUD ends above the folded card");
      assert.equal(await overlap(page.locator(".bg-toolbar-wrap"), pill), false, "the graph's control bar is clear");
      // Opened again by hand, it shows until the focus moves on; back in the world it is the card again.
      await pill.getByRole("button", { name: "Open getting started" }).click();
      await card.waitFor();
      await page
        .getByRole("tab", { name: /^Bring (Atlas|Nova) forward$/ })
        .first()
        .click();
      await card.waitFor();
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "settings" } })));
      const rail = page.getByRole("dialog", { name: "Settings" });
      await rail.waitFor();
      await settledShot(page, `surfaces-getting-started-settings-${viewport.width}`);
      const corner = await rail.boundingBox();
      const hit = await page.evaluate(
        ([x, y]) => !!document.elementFromPoint(x, y)?.closest('[data-testid="settings-window"]'),
        [corner.x + 8, corner.y + corner.height - 8],
      );
      assert.ok(hit, "the settings window's corner is not covered");
      await context.close();
    }
  });
  test("the bottom-left corner: the analytics notice, then the check-in card, stand above the getting-started card", async () => {
    for (const viewport of [
      { width: 1280, height: 820 },
      { width: 1280, height: 700 },
      { width: 900, height: 700 },
    ]) {
      const context = await browser.newContext({ viewport });
      // An account that has not seen the analytics notice and has never answered the check-in.
      await context.route("**/api/user/analytics-consent", (r) =>
        r.request().method() === "GET"
          ? r.fulfill({
              json: {
                enabled: true,
                default_enabled: true,
                sale_share_opt_out: false,
                show_notice: true,
                notice_seen: false,
                chosen: false,
                allowed: true,
              },
            })
          : r.continue(),
      );
      await context.route("**/api/feedback/checkin", (r) =>
        r.request().method() === "GET" ? r.fulfill({ json: { answered: false, answered_at: null } }) : r.continue(),
      );
      await desktopShell(context, { extra: commands, missing: "unlanded", foldDrawer: true });
      await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
      const page = await context.newPage();
      await page.goto(`${pageOrigin}/login`);
      await page.getByLabel("Email").fill(PERSONAL.email);
      await page.getByLabel("Password", { exact: true }).fill(PERSONAL.password);
      await page.getByRole("button", { name: "Sign-In" }).click();
      const card = page.getByTestId("getting-started-card");
      const notice = page.getByTestId("analytics-notice");
      await card.waitFor();
      await notice.waitFor({ state: "attached" });
      // The corner places its cards from their measured heights, a frame or more after they mount.
      await settled(page);
      await shot(page, `surfaces-corner-notice-${viewport.width}x${viewport.height}`);
      // The top centre's notice (the world is off here) is never climbed over.
      const worldOff = page.locator(".ws-notice-card");
      if (await worldOff.count()) assert.equal(await covered(worldOff), "", "nothing of the world-off notice is covered");
      if (!(await notice.isVisible())) {
        // No room between the card and the notices above: it waits, and covers nothing meanwhile.
        assert.equal(await notice.getAttribute("aria-hidden"), "true");
        assert.equal(await covered(card), "", "nothing of the getting-started card is covered");
        await context.close();
        continue;
      }
      assert.equal(await overlap(notice, card), false, "the notice stands above the card");
      assert.equal(await covered(card), "", "nothing of the getting-started card is covered");
      assert.equal(await covered(notice), "", "nothing of the notice is covered");
      // The check-in waits for the notice, then takes its place above the card.
      assert.equal(await page.getByTestId("checkin-card").count(), 0);
      await notice.getByRole("button", { name: "Done" }).click();
      const checkin = page.getByTestId("checkin-card");
      await checkin.waitFor();
      // It takes the notice's place once the corner has measured it, which a loaded machine may
      // take several frames to do.
      await until("the check-in card to stand above the card", async () => !(await overlap(checkin, card)), 15_000);
      await settled(page);
      await shot(page, `surfaces-corner-checkin-${viewport.width}x${viewport.height}`);
      assert.equal(await covered(card), "", "nothing of the getting-started card is covered");
      assert.equal(await covered(checkin), "", "nothing of the check-in card is covered");
      await context.close();
    }
  });

  test("the getting-started card keeps clear of the Console, the upload line and the memory drawer", async () => {
    const { page } = await signIn({ webgl: "on", clock: true });
    const card = page.getByTestId("getting-started-card");
    await card.waitFor();
    // The Console shares the card's corner: each stays readable.
    const consoleHud = page.getByRole("region", { name: "Companion instruments" });
    await consoleHud.waitFor();
    assert.equal(await covered(consoleHud), "", "nothing of the Console is covered");
    assert.equal(await covered(card), "", "nothing of the card is covered");
    // On two loaded cores one click on her tab once left the Brain's panel away for three minutes
    // (the focus did not stay with her), so the case puts her forward until her panel shows.
    const brainTab = page.getByRole("tab", { name: "Bring Brain forward" });
    const brainPanel = page.getByRole("complementary", { name: "Her memory — search, filters and the files" });
    for (let attempt = 1; ; attempt++) {
      await brainTab.click();
      try {
        await brainPanel.waitFor({ timeout: 30_000 });
        break;
      } catch (e) {
        if (attempt >= 4) throw e;
      }
    }
    const pill = page.getByTestId("getting-started-pill");
    await pill.waitFor();
    // Two files given to her memory: the panel's upload line shows their outcome.
    const choose = page.locator('input[type=file][aria-label="Choose files"]');
    // The line leaves 6 s after the upload ends, and a loaded machine can take longer than that
    // to see and measure it, so the page's clock stands still from before the upload until the
    // line is measured (the upload itself waits on no timer). The pause names a moment just ahead
    // of the page's now; a loaded machine can pass it before the pause arrives, and then it asks
    // again.
    for (let attempt = 1; ; attempt++) {
      try {
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
        break;
      } catch (e) {
        if (attempt >= 10 || !/fast-forward to the past/.test(String(e))) throw e;
      }
    }
    await choose.setInputFiles([
      { name: "lease-terms.md", mimeType: "text/markdown", buffer: Buffer.from("# Lease terms\nRent is due on the first.") },
      { name: "boiler.txt", mimeType: "text/plain", buffer: Buffer.from("The boiler was serviced in March.") },
    ]);
    const outcome = page.locator(".bh-outcome");
    await outcome.waitFor();
    await page.waitForTimeout(400);
    await shot(page, "surfaces-getting-started-upload-line", { settle: false });
    assert.ok(await outcome.isVisible(), "the upload line still shows while it is measured");
    assert.equal(await overlap(outcome, pill), false, "the upload line ends above the pill");
    assert.equal(await overlap(page.locator(".bh-panel"), pill), false, "the Brain panel with its upload line ends above the pill");
    assert.equal(await covered(outcome), "", "the upload line is not covered");
    await page.clock.resume();
    // One memory opened from the globe: its drawer on the right.
    const label = page.locator(".bg-label:visible").first();
    await label.waitFor();
    await label.evaluate((el) => el.click());
    const drawer = page.getByRole("dialog", { name: "What she remembers" });
    await drawer.waitFor();
    await page.waitForTimeout(400);
    await shot(page, "surfaces-getting-started-memory-drawer");
    assert.equal(await overlap(drawer, pill), false, "the memory drawer keeps clear of the pill");
    assert.equal(await overlap(drawer, page.locator(".bh-panel")), false, "the memory drawer keeps clear of the Brain panel");
    assert.equal(await overlap(drawer, page.locator(".bg-toolbar-wrap")), false, "the memory drawer ends above the globe's controls");
    // The arrivals panel folds away on its own a while after the files arrived.
    if (await page.locator(".ba-wrap").count())
      assert.equal(await overlap(drawer, page.locator(".ba-wrap")), false, "the memory drawer keeps clear of the arrivals panel");
    assert.equal(await covered(drawer), "", "nothing of the memory drawer is covered");
  });
});
