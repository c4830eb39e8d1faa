// The business views end to end (canvas, calendar): the built page against the stand-in in
// headless Chromium.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, DEMO, fakeShell, haveChromium, shot, startWorld, until } from "./harness.mjs";

const BIZ = { email: "office@example.com", password: "office password 1" };

describe("the business views in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world, standin, browser, pageOrigin;

  before(async () => {
    world = await startWorld(async (s) => {
      await s.auth.accounts.create({ ...BIZ, tenant_type: "business" });
    });
    ({ standin, browser, pageOrigin } = world);
  });

  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  const signedIn = async (who = BIZ, viewport = { width: 1280, height: 860 }) => {
    const context = await browser.newContext({ viewport });
    await context.addInitScript(fakeShell);
    await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(who.email);
    await page.getByLabel("Password", { exact: true }).fill(who.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    return { context, page };
  };
  const jumpTo = async (page, name) => {
    await page.getByRole("button", { name: "Jump to a companion or view" }).click();
    await page.getByRole("option", { name }).click();
  };
  const openBoard = async (page) => {
    await page.getByRole("button", { name: "Jump to a companion or view" }).click();
    await page.getByRole("option", { name: /Board/ }).click();
  };
  const saves = () => standin.log.filter((r) => r.method === "PATCH" && /\/api\/dashboards\/[^/]+\/canvas$/.test(r.path));

  test("notes joined by an arrow are saved once after the last change, undone a step at a time, and found again after a reload", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.addInitScript(fakeShell);
    await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(DEMO.email);
    await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    const id = await page.evaluate(async (base) => {
      const r = await fetch(`${base}/api/dashboards`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${localStorage.getItem("corvu_jwt")}` },
        body: JSON.stringify({ name: "Board", view_type: "canvas", icon: "pen" }),
      });
      return (await r.json()).id;
    }, standin.url);
    await page.reload();
    await openBoard(page);
    const board = page.getByTestId("canvas-board");
    await board.waitFor();
    await page.getByText("Empty canvas").waitFor();
    // Drawn edge to edge, the board still ends where the conversation dock begins.
    const edge = await page.evaluate(() => {
      const area = document.querySelector('[data-testid="content-area"]');
      const view = document.querySelector('[data-testid="canvas-view"]').getBoundingClientRect();
      return { view: view.right, area: area.getBoundingClientRect().right, pad: parseFloat(getComputedStyle(area).paddingRight) };
    });
    assert.ok(edge.pad >= 44, `the dock's inset is ${edge.pad}px`);
    assert.equal(Math.round(edge.view), Math.round(edge.area - edge.pad));
    await shot(page, "canvas-empty");

    await page.getByRole("button", { name: "Add node" }).click();
    await page.getByRole("menuitem", { name: "Text" }).click();
    const nodes = page.getByTestId("canvas-node");
    await nodes.first().waitFor();
    await nodes.first().locator("textarea").fill("Plan the launch");
    // Leaving the field is what saves the note.
    await board.click({ position: { x: 200, y: 700 } });
    await page.getByRole("button", { name: "Add node" }).click();
    await page.getByRole("menuitem", { name: "File" }).click();
    await assert.doesNotReject(() => nodes.nth(1).waitFor());

    // Move the file node to the right of the note, then connect the note to it.
    const file = nodes.nth(1).locator("header");
    const fb = await file.boundingBox();
    await page.mouse.move(fb.x + 150, fb.y + 10);
    await page.mouse.down();
    await page.mouse.move(fb.x + 550, fb.y + 60, { steps: 8 });
    await page.mouse.up();
    const tb = await nodes.first().boundingBox();
    await page.mouse.move(tb.x + tb.width - 4, tb.y + tb.height / 2);
    const dot = nodes.first().getByTestId("canvas-dot");
    await dot.waitFor();
    const db = await dot.boundingBox();
    const target = await nodes.nth(1).boundingBox();
    await page.mouse.move(db.x + db.width / 2, db.y + db.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 10 });
    await page.mouse.up();
    await shot(page, "canvas-after-connect");
    await page.getByTestId("canvas-edge").waitFor({ state: "attached" });
    await shot(page, "canvas-connected");

    await page.waitForTimeout(800);
    const last = saves().at(-1);
    assert.ok(last, "the board saved");
    assert.equal(last.path, `/api/dashboards/${id}/canvas`);
    assert.equal(last.body.nodes.length, 2);
    assert.equal(last.body.nodes[0].content, "Plan the launch");
    assert.equal(last.body.edges.length, 1);
    assert.equal(last.body.edges[0].fromSide, "right");
    assert.equal(last.body.edges[0].toSide, "left");
    // One save per burst, not one per change: at most one for each of the five steps above (a slow
    // machine may part them), never one per step of the two drags.
    assert.ok(saves().length <= 5, `saves: ${saves().length}`);

    // Undo takes back the arrow, then the move; the stored document follows.
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="canvas-edge"]').length === 0);
    await page.waitForTimeout(700);
    assert.equal(saves().at(-1).body.edges.length, 0);
    await page.keyboard.press("Control+z");
    await page.waitForTimeout(700);
    const afterUndo = saves().at(-1).body;
    assert.equal(afterUndo.nodes.length, 2);

    await page.reload();
    await openBoard(page);
    await page.getByTestId("canvas-node").nth(1).waitFor();
    assert.equal(await page.getByTestId("canvas-node").count(), 2);
    assert.equal(await page.locator("textarea").first().inputValue(), "Plan the launch");
    await context.close();
  });

  test("a canvas that fails to load offers a retry and saves nothing over the stored one", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    await context.addInitScript(fakeShell);
    await context.addInitScript(() => localStorage.setItem("corvu.webgl", "off"));
    const page = await context.newPage();
    await page.goto(`${pageOrigin}/login`);
    await page.getByLabel("Email").fill(DEMO.email);
    await page.getByLabel("Password", { exact: true }).fill(DEMO.password);
    await page.getByRole("button", { name: "Sign-In" }).click();
    await page.getByTestId("app-shell").waitFor();
    let fail = true;
    await page.route(/\/api\/dashboards\/[^/]+$/, (route) =>
      fail && route.request().method() === "GET" ? route.fulfill({ status: 500, body: "{}" }) : route.fallback(),
    );
    const before = saves().length;
    await openBoard(page);
    await page.getByText("Couldn't open this canvas").waitFor();
    await page
      .getByRole("button", { name: "Add node" })
      .count()
      .then((n) => assert.equal(n, 0));
    await shot(page, "canvas-failed");
    fail = false;
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByTestId("canvas-node").first().waitFor();
    await page.waitForTimeout(700);
    assert.equal(saves().length, before);
    await context.close();
  });

  test("the calendar: a showing request is badged; an event with a guest is created, edited and deleted", async () => {
    const { context, page } = await signedIn();
    await jumpTo(page, /^Calendar/);
    await page.getByTestId("calendar-panel").waitFor();
    await page.getByRole("button", { name: "All (2)" }).waitFor();
    // The demo showing request sits two days ahead.
    const showing = new Date(Date.now() + 2 * 86_400_000);
    const cell = (d) => page.getByRole("gridcell", { name: new RegExp(`^${d.getDate()}\\b`) });
    if (showing.getMonth() !== new Date().getMonth()) await page.getByRole("button", { name: "Next month" }).click();
    await cell(showing).first().click();
    await page.getByText("PENDING APPROVAL").waitFor();
    await shot(page, "calendar-month");
    await page.getByRole("button", { name: /Showing: Cedar Duplex/ }).click();
    const request = page.getByRole("dialog", { name: "Showing Request" });
    await request.getByText("Tom Alvarez").waitFor();
    await request.getByRole("button", { name: "Close" }).click();

    await page.getByRole("button", { name: "New event" }).click();
    const form = page.getByRole("dialog", { name: "New Event" });
    await assert.equal(await form.getByRole("button", { name: "Create" }).isDisabled(), true);
    await form.getByPlaceholder("Event title...").fill("Walkthrough with Ada");
    await form.getByLabel("Start time").selectOption("14:00");
    await form.getByLabel("End time").selectOption("15:00");
    await form.getByLabel("Guests").fill("Harriet");
    await form.getByRole("option", { name: /harriet\.lane@example\.com/ }).click();
    await form.getByLabel("Guests").fill("ada@example.com");
    await form.getByLabel("Guests").press("Enter");
    await shot(page, "calendar-new-event");
    await form.getByRole("button", { name: "Create" }).click();
    await form.waitFor({ state: "detached" });
    const created = standin.log.filter((r) => r.method === "POST" && r.path === "/api/calendar/events").at(-1);
    assert.equal(created.body.title, "Walkthrough with Ada");
    assert.match(created.body.start, /T14:00:00$/);
    assert.deepEqual(
      created.body.guests.map((g) => g.email),
      ["harriet.lane@example.com", "ada@example.com"],
    );

    await page.getByRole("button", { name: /Walkthrough with Ada/ }).click();
    await page.getByRole("dialog", { name: "Event Details" }).getByRole("button", { name: "Edit" }).click();
    const edit = page.getByRole("dialog", { name: "Edit Event" });
    await edit.getByPlaceholder("Event title...").fill("Walkthrough moved");
    await edit.getByRole("button", { name: "Save" }).click();
    await edit.waitFor({ state: "detached" });
    const put = standin.log.filter((r) => r.method === "PUT" && r.path.startsWith("/api/calendar/events/")).at(-1);
    assert.equal(put.body.title, "Walkthrough moved");
    assert.equal(put.body.guests.length, 2);

    await page.getByRole("button", { name: /Walkthrough moved/ }).click();
    await page.getByRole("dialog", { name: "Event Details" }).getByRole("button", { name: "Delete" }).click();
    await page.getByRole("button", { name: /Walkthrough moved/ }).waitFor({ state: "detached" });
    const del = standin.log.filter((r) => r.method === "DELETE" && r.path.startsWith("/api/calendar/events/")).at(-1);
    assert.equal(del.query.calendar_id, "primary");
    await context.close();
  });

  test("the calendar without a connected calendar shows the way to integrations, not an error", async () => {
    const { context, page } = await signedIn();
    await page.route(/\/api\/calendar\/calendars/, (route) =>
      route.fulfill({ status: 404, contentType: "application/json", body: '{"detail":"Not connected"}' }),
    );
    await jumpTo(page, /^Calendar/);
    await page.getByText("Google Calendar Not Connected").waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    await shot(page, "calendar-not-connected");
    await context.close();
  });

  test("the property-management views, contacts, financials and the business home read the module and link to each other", async () => {
    const { context, page } = await signedIn();
    // The business home replaces the world for a business account.
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    await page.getByText("Action Items").waitFor();
    await shot(page, "business-dashboard");

    await jumpTo(page, /^Properties/);
    await page.getByRole("heading", { name: "Properties" }).waitFor();
    const first = page.locator(".biz-card.biz-clickable").first();
    await first.waitFor();
    await shot(page, "business-properties");
    await first.click();
    await page.getByRole("heading", { name: "Financials" }).waitFor();
    await page.getByText("Specs & Location").waitFor();
    await shot(page, "business-property");
    await page.getByRole("button", { name: "← Back" }).click();
    await page.getByRole("heading", { name: "Properties" }).waitFor();

    await jumpTo(page, /^Leases/);
    await page.getByText(/\d+ leases/).waitFor();
    await shot(page, "business-leases");

    await jumpTo(page, /^Work Orders/);
    await page.getByRole("heading", { name: "Work Orders" }).waitFor();
    await page.locator(".biz-wo").first().click();
    await page.getByText("Timeline").waitFor();
    await shot(page, "business-work-order");

    await jumpTo(page, /^Contacts/);
    await page.getByText(/\d+ total/).waitFor();
    await page.locator(".biz-contacts-list .biz-card").first().click();
    await page.getByText("Communication Timeline").waitFor();
    await shot(page, "business-contacts");

    await jumpTo(page, /^Financials/);
    await page.getByText("Collections Rate").waitFor();
    const month = await page.getByTestId("financials-month").innerText();
    assert.ok(await page.getByRole("button", { name: "Next month" }).isDisabled());
    await page.getByRole("button", { name: "Previous month" }).click();
    await page.waitForFunction((m) => document.querySelector('[data-testid="financials-month"]')?.textContent !== m, month);
    const asked = standin.log.filter((r) => r.path.endsWith("/financials") && r.query.month).map((r) => r.query.month);
    assert.equal(asked.length, 2);
    assert.notEqual(asked[0], asked[1]);
    await shot(page, "business-financials");

    await jumpTo(page, /^Organization Data/);
    await page.getByRole("heading", { name: "Organization Data" }).waitFor();
    await page.getByRole("button", { name: "All Records" }).click();
    await page.locator(".orgdata-row").first().click();
    await page.locator(".orgdata-record").waitFor();
    await shot(page, "business-orgdata");
    await context.close();
  });

  test("communications: an SMS with an image is shown at once and confirmed; the call log opens a call's analysis", async () => {
    const { context, page } = await signedIn();
    await jumpTo(page, /^Comms/);
    await page.getByRole("heading", { name: "Communications" }).waitFor();
    await page.locator(".comms-row").first().click();
    await page.getByText("AI Analysis").waitFor();
    await shot(page, "comms-phone");

    await page.getByRole("tab", { name: "SMS", exact: true }).click();
    await page.locator(".sms-threads .comms-row").first().click();
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
    await page.getByTestId("sms-file").setInputFiles({ name: "photo.png", mimeType: "image/png", buffer: png });
    await page.locator(".sms-attachment img").waitFor();
    await page.getByPlaceholder("Type a message...").fill("Here is the photo");
    await page.getByPlaceholder("Type a message...").press("Enter");
    await page.getByText("Here is the photo").waitFor();
    await page.waitForFunction(() => !document.body.innerText.includes("Sending..."));
    const sent = standin.log.filter((r) => r.method === "POST" && r.path === "/api/communications/sms/send").at(-1);
    assert.equal(sent.body.body, "Here is the photo");
    assert.match(sent.body.media_url, /^https?:/);
    await shot(page, "comms-sms");
    await context.close();
  });
  test("the agent test bench: a test text answered with its tool run listed, a voice previewed, a source connected and synced", async () => {
    const { context, page } = await signedIn();
    await jumpTo(page, /^Comms/);
    // The newest open stream's number: the stand-in numbers streams as they open.
    const newest = async () => Math.max(0, ...(await (await fetch(`${standin.url}/__test/streams`)).json()).streams.map((st) => st.id));
    // The view opens streams of its own as it comes up (on a loaded machine seconds apart): the
    // tab's own is the first to open after none has for two seconds.
    let before = await newest();
    for (let still = 0, i = 0; still < 10 && i < 300; i++) {
      await new Promise((r) => setTimeout(r, 200));
      const now = await newest();
      still = now === before ? still + 1 : 0;
      before = now;
    }
    await page.getByRole("tab", { name: "SMS Test" }).click();
    await page.getByText("Type a message to test the SMS agent").waitFor();
    // The tab's own stream is open before the test text, so its tool report reaches the list. (The
    // number of open streams says nothing: the tab the view leaves closes one of its own.)
    await until("the SMS test tab's own stream", async () => (await newest()) > before, 60_000);
    await page.getByPlaceholder("Type a test message...").fill("Is the loft still free?");
    await page.getByPlaceholder("Type a test message...").press("Enter");
    await page.getByText(/Thanks for your message/).waitFor();
    await page.getByRole("region", { name: "Tool Activity" }).getByText("lookup_contact").waitFor();
    await shot(page, "comms-sms-test");

    await page.getByRole("tab", { name: "Phone Test" }).click();
    await page.getByRole("region", { name: "Phone Settings" }).waitFor();
    await page.getByRole("button", { name: "Aria" }).click();
    await page.getByRole("button", { name: "Preview Maya" }).click();
    await until("the voice preview's request", () => standin.log.some((r) => r.path.startsWith("/api/voices/preview")));
    const asked = standin.log.find((r) => r.path.startsWith("/api/voices/preview"));
    assert.deepEqual(asked.query, { voice_id: "voice_maya", agent_name: "Riley", text: "Hey, this is Riley. How can I help you today?" });
    await shot(page, "comms-phone-test");

    await jumpTo(page, /^Organization Data/);
    await page.getByRole("button", { name: "Add Source" }).click();
    const form = page.getByRole("form", { name: "Connect Data Source" });
    await form.getByLabel("Label").fill("Main Portfolio");
    await form.getByLabel("API Key").fill("key-123");
    await form.getByRole("button", { name: "Connect" }).click();
    const syncButton = page.getByRole("button", { name: "Sync Main Portfolio" });
    await syncButton.click();
    // The click's request may still be on its way to the stand-in.
    const synced = () => standin.log.some((r) => r.method === "POST" && /\/api\/org-data\/sources\/[^/]+\/sync$/.test(r.path));
    await until("the sync request", synced);
    await page.waitForFunction(() => !document.querySelector(".orgdata-sync-mark.is-spinning"));
    await page.getByText(/^\d+ sources? connected$/).waitFor();
    await shot(page, "orgdata-synced");
    await context.close();
  });
  test("a dashboard's calendar card: month with today's events, the week grid, the sources popover", async () => {
    const { context, page } = await signedIn();
    const made = await page.evaluate(async (base) => {
      const r = await fetch(`${base}/api/dashboards`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${localStorage.getItem("corvu_jwt")}` },
        body: JSON.stringify({
          name: "Agenda",
          view_type: "cards",
          cards: [{ id: "c-cal", type: "calendar", x: 0, y: 0, w: 6, h: 6, config: {} }],
        }),
      });
      return r.status;
    }, standin.url);
    assert.equal(made, 201);
    await page.reload();
    await page.getByTestId("app-shell").waitFor();
    await jumpTo(page, /Agenda/);
    const card = page.getByTestId("calendar-widget");
    await card.waitFor();
    await card.getByRole("radiogroup", { name: "Calendar view" }).waitFor();
    assert.equal(await card.getByRole("button", { name: "Jump to today" }).isDisabled(), true);
    await shot(page, "calendar-widget-month");
    await card.getByRole("radio", { name: "Week" }).click();
    await card.getByTestId("calendar-now-line").waitFor();
    await shot(page, "calendar-widget-week");
    await card.getByRole("button", { name: "Calendar sources" }).click();
    await page
      .getByRole("dialog", { name: "Calendar sources" })
      .getByRole("button", { name: /Connect Calendar/ })
      .click();
    await page.getByRole("heading", { name: "Integrations" }).first().waitFor();
    await context.close();
  });
});
