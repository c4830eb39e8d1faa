// Integrations, automations and card dashboards end to end: the built page against the stand-in
// in headless Chromium. The desktop shell's object opens sign-in windows as real popups, so the
// sign-in window flow (open, poll, close) runs as it does in the app. Screenshots go to
// CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, flatWorld, haveChromium, shot, signIn, startWorld, until } from "./harness.mjs";

// The desktop commands on top of the shell's: sign-in windows as popups by label, the native file
// dialog and file opening.
const windowCommands = () => {
  const windows = new Map();
  window.__e2eWindowsOpened = [];
  window.__e2eOpenedFiles = [];
  const open = (label) => {
    const w = windows.get(label);
    if (!w || w.closed) throw `The window ${label} is not open.`;
    return w;
  };
  return {
    "plugin:window|scale_factor": ({ label }) => (label === "main" ? 1 : (open(label), 1)),
    "plugin:window|outer_position": () => ({ x: 0, y: 0 }),
    "plugin:window|outer_size": () => ({ width: 1280, height: 800 }),
    "plugin:window|is_visible": ({ label }) => (label === "main" ? true : (open(label), true)),
    "plugin:window|destroy": ({ label }) => {
      open(label).close();
      return null;
    },
    // The native file dialog answers what the test set; reads give a small markdown text.
    "plugin:dialog|open": () => window.__e2eDialogAnswer ?? null,
    local_read_file_base64: () => btoa("# Notes\nfrom disk"),
    open_file: ({ path }) => {
      window.__e2eOpenedFiles.push(path);
      return null;
    },
    "plugin:webview|create_webview_window": ({ label, options }) => {
      if (!label.startsWith("oauth-")) throw `Window label ${label} is not allowed.`;
      window.__e2eWindowsOpened.push({ label, ...options });
      windows.set(label, window.open(options.url, label, `width=${options.width},height=${options.height}`));
      return null;
    },
  };
};

describe(
  "integrations, automations and dashboards in a real browser",
  { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` },
  () => {
    let world;
    let probe;
    let probeHits = 0;
    let probePort = 0;

    before(async () => {
      world = await startWorld();
      probe = createServer((_req, res) => {
        probeHits += 1;
        res.end("{}");
      });
      await new Promise((r) => probe.listen(0, "127.0.0.1", r));
      probePort = probe.address().port;
    });
    afterEach(() => world?.closeContexts());
    after(async () => {
      await world?.close();
      await new Promise((r) => (probe ? probe.close(r) : r()));
    });

    const api = (seed) => async (method, path, body) => {
      const res = await fetch(`${world.standin.url}/api${path}`, {
        method,
        headers: { Authorization: `Bearer ${seed.jwt}`, ...(body !== undefined ? { "Content-Type": "application/json" } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      return { status: res.status, body: text ? JSON.parse(text) : null };
    };
    const requests = (pred) => world.standin.log.filter(pred);

    const account = (email, extra = {}) => signIn(world.standin.url, email, { password: "views password 1", name: "Dana", ...extra });

    async function open(seed) {
      const context = await world.browser.newContext({ viewport: { width: 1360, height: 860 } });
      await context.addInitScript(flatWorld);
      await desktopShell(context, { seed, extra: windowCommands });
      const page = await context.newPage();
      await page.goto(world.pageOrigin);
      await page.getByTestId("top-bar").waitFor();
      return { context, page };
    }
    const navigate = (page, nav) =>
      page.evaluate((n) => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: n } })), nav);

    test("connect an integration through its sign-in window; a window closed early says so and connects nothing", async () => {
      const seed = await account("integrations@example.com");
      const { context, page } = await open(seed);
      await navigate(page, "integrations");
      await page.getByRole("button", { name: "Connect Gmail" }).waitFor();
      await shot(page, "integrations-browse");

      const popup = context.waitForEvent("page");
      await page.getByRole("button", { name: "Connect Gmail" }).click();
      const signIn = await popup;
      await signIn.getByRole("button", { name: "Allow" }).click();
      // Connected within the window poll (1.5 s), and the window closed by the page.
      await page.getByRole("button", { name: "Open Gmail" }).waitFor({ timeout: 6000 });
      await until("the sign-in window to close", () => signIn.isClosed());
      const opened = await page.evaluate(() => window.__e2eWindowsOpened);
      assert.equal(opened.length, 1);
      assert.match(opened[0].label, /^oauth-gmail-\d+$/);
      assert.deepEqual(
        [opened[0].width, opened[0].height, opened[0].x, opened[0].y, opened[0].resizable, opened[0].alwaysOnTop],
        [480, 640, 400, 80, false, true],
      );

      const early = context.waitForEvent("page");
      await page.getByRole("button", { name: "Connect Google Calendar" }).click();
      await (await early).close();
      await page
        .getByText("The Google Calendar sign-in window closed before sign-in finished. Nothing was connected — try again.")
        .waitFor({ timeout: 6000 });
      const list = (await api(seed)("GET", "/integrations")).body;
      assert.deepEqual(
        list.map((c) => [c.composio_toolkit, c.status]),
        [["gmail", "connected"]],
      );
      await shot(page, "integrations-closed-early");

      // The sign-in notice of the step before may still lie over the tabs.
      await page.getByRole("tab", { name: /Connected/ }).dispatchEvent("click");
      await page.getByText("Connected — ", { exact: false }).first().waitFor();
      await shot(page, "integrations-connected");
      await context.close();
    });

    test("create an automation, run it now once and see its run events; a malformed stored schedule is named", async () => {
      const seed = await account("automations@example.com");
      const { context, page } = await open(seed);
      await navigate(page, "automations");
      await page.getByText("Monday digest").waitFor();
      await page.getByRole("button", { name: "Create Automation" }).click();
      await page.getByRole("textbox", { name: "Automation name" }).fill("Morning report");
      await page.getByRole("textbox", { name: "Prompt" }).fill("Summarise my inbox.");
      await page.getByRole("button", { name: "Repeat" }).click();
      const choices = await page.getByRole("listbox", { name: "Repeat" }).getByRole("option").allInnerTexts();
      assert.deepEqual(choices, ["Don't repeat", "Every 15 min", "Every hour", "Every day", "Every week", "Every month"]);
      await page.getByRole("option", { name: "Every day" }).click();
      await shot(page, "automations-editor");
      await page.getByRole("button", { name: "Create Automation" }).last().click();
      const card = page.getByRole("button", { name: "Edit Morning report" });
      await card.waitFor();
      const created = requests((r) => r.method === "POST" && r.path === "/api/recurring-tasks").at(-1).body;
      assert.match(created.schedule_cron, /^\d+ \d+ \* \* \*$/);
      assert.match(created.schedule_human_readable, /^Daily at /);

      await card.getByRole("button", { name: "Run now" }).dblclick();
      // The run's start and end each raise a notice named for the automation.
      await page.getByTestId("toast-stack").getByText("Morning report").first().waitFor({ timeout: 6000 });
      assert.equal(requests((r) => r.method === "POST" && /\/run-now$/.test(r.path)).length, 1);
      await card.getByText("1 runs").waitFor();
      await shot(page, "automations-ran");

      await fetch(`${world.standin.url}/__test/script`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({
          method: "GET",
          path: "/api/recurring-tasks",
          times: 20,
          body: {
            tasks: [{ id: "rt_bad", name: "Broken", prompt: "x", status: "active", trigger_type: "cron", schedule_cron: "every monday" }],
          },
        }),
      });
      await page.reload();
      await page.getByTestId("top-bar").waitFor();
      await navigate(page, "automations");
      await page
        .getByText('The schedule "every monday" isn\'t a five-part cron expression; pick a time and repeat to replace it.')
        .waitFor();
      await context.close();
    });

    test("a dashboard of a stat, a chart and a kanban board over a collection; moves, refusals, resizes and guarded widgets", async () => {
      const seed = await account("dashboards@example.com");
      const call = api(seed);
      const leads = { sourceType: "collection", sourceId: "collection:leads" };
      const schema = (blocks, layout = "stack") => ({ schema: { layout, blocks } });
      const made = await call("POST", "/dashboards", {
        name: "Pipeline",
        view_type: "cards",
        cards: [
          {
            id: "c-stats",
            type: "schema",
            x: 0,
            y: 0,
            w: 4,
            h: 4,
            config: schema([
              { type: "stat", label: "Leads", dataBinding: leads },
              { type: "stat", label: "Pipeline value", format: "currency", dataBinding: { ...leads, aggregate: "sum", field: "value" } },
              {
                type: "gauge",
                label: "Won",
                maxValue: 3,
                thresholds: { warn: 1, danger: 3 },
                dataBinding: { ...leads, filter: { stage: "won" } },
              },
            ]),
          },
          {
            id: "c-chart",
            type: "schema",
            x: 4,
            y: 0,
            w: 8,
            h: 4,
            config: schema([{ type: "chart", chartType: "bar", labelField: "name", valueField: "value", dataBinding: leads }]),
          },
          {
            id: "c-board",
            type: "schema",
            x: 0,
            y: 4,
            w: 12,
            h: 5,
            config: schema([
              {
                type: "kanban",
                groupField: "stage",
                titleField: "name",
                subtitleField: "value",
                columns: ["new", "contacted", "won"],
                dataBinding: leads,
              },
            ]),
          },
          {
            id: "c-kinds",
            type: "schema",
            x: 0,
            y: 12,
            w: 12,
            h: 8,
            config: schema(
              [
                { type: "chart", chartType: "line", dataBinding: leads, labelField: "name" },
                { type: "chart", chartType: "area", dataBinding: leads, labelField: "name" },
                { type: "chart", chartType: "donut", dataBinding: leads, labelField: "name" },
                { type: "chart", chartType: "hbar", dataBinding: leads, labelField: "name" },
                { type: "chart", chartType: "sparkline", dataBinding: leads, labelField: "name" },
                {
                  type: "progress",
                  label: "Pipeline to goal",
                  maxValue: 10000,
                  dataBinding: { ...leads, aggregate: "sum", field: "value" },
                },
                {
                  type: "table",
                  columns: [
                    { field: "name", label: "Name" },
                    { field: "stage", label: "Stage" },
                    { field: "value", label: "Value" },
                  ],
                  dataBinding: leads,
                },
                { type: "list", titleField: "name", subtitleField: "stage", badgeField: "value", dataBinding: leads },
                {
                  type: "badge",
                  items: [
                    { label: "Open", value: 2, color: "cool" },
                    { label: "Won", value: 1, color: "success" },
                  ],
                },
              ],
              "grid-3",
            ),
          },
          {
            id: "c-local",
            type: "stat_counter",
            x: 0,
            y: 9,
            w: 4,
            h: 3,
            config: { label: "Local probe", data_source: "webhook", webhook_url: "http://127.0.0.1:47831/" },
          },
          {
            id: "c-private",
            type: "stat_counter",
            x: 4,
            y: 9,
            w: 4,
            h: 3,
            config: { label: "Private probe", data_source: "webhook", webhook_url: `https://127.0.0.1:${probePort}/` },
          },
        ],
      });
      assert.equal(made.status, 201);
      const id = made.body.id;
      const { context, page } = await open(seed);
      await navigate(page, `dash:${id}`);
      await page.getByRole("heading", { name: "PIPELINE" }).waitFor();
      const board = page.getByTestId("kanban");
      await board.getByText("Tom Alvarez").waitFor();
      await page.getByText("$5,500").waitFor();
      await page.getByText("This widget only fetches https addresses; http://127.0.0.1:47831/ was not fetched.").waitFor();
      await page
        .getByText(
          `This widget can't fetch https://127.0.0.1:${probePort}/: widgets only read public addresses, never this computer or your local network.`,
        )
        .waitFor();
      assert.equal(probeHits, 0);
      assert.ok((await page.getByTestId("chart-block").locator("path.recharts-rectangle").count()) >= 3);
      await shot(page, "dashboard-pipeline");
      await page.locator('[data-card-id="c-kinds"]').scrollIntoViewIfNeeded();
      await shot(page, "dashboard-chart-kinds");
      await page.locator(".dash-scroll").evaluate((el) => (el.scrollTop = 0));

      const drag = async (cardName, column) => {
        const from = await board.getByText(cardName).boundingBox();
        const to = await board.locator(`[data-kanban-column="${column}"]`).boundingBox();
        await page.mouse.move(from.x + 10, from.y + 5);
        await page.mouse.down();
        await page.mouse.move(from.x + 30, from.y + 20, { steps: 3 });
        await page.mouse.move(to.x + to.width / 2, to.y + 40, { steps: 6 });
        await page.mouse.up();
      };
      const columnOf = (name) =>
        board.locator("[data-kanban-column]", { has: page.getByText(name, { exact: true }) }).getAttribute("data-kanban-column");

      await drag("Tom Alvarez", "won");
      await until(
        "the move to reach the stand-in",
        () => requests((r) => r.method === "PATCH" && r.path === "/api/data-records/rec_lead_1").length === 1,
      );
      assert.deepEqual(requests((r) => r.path === "/api/data-records/rec_lead_1").at(-1).body, { data: { stage: "won" } });
      assert.equal(await columnOf("Tom Alvarez"), "won");

      await call("PATCH", "/data-records/rec_lead_2", { data: { locked: true } });
      await drag("Ana Costa", "won");
      await page.getByText("Couldn't move that card. It's back where it was — try again.").waitFor({ timeout: 6000 });
      assert.equal(await columnOf("Ana Costa"), "contacted");
      await shot(page, "dashboard-kanban-refused");

      // Five resize steps inside the save pause: one save, with the last geometry.
      const before = requests((r) => r.path === `/api/dashboards/${id}/cards`).length;
      // Steps 60 ms apart in the page's own time, so a loaded machine cannot stretch them past the pause.
      await page.evaluate(async () => {
        const el = document.querySelector('[data-card-id="c-chart"] [data-handle="s"]');
        const box = el.getBoundingClientRect();
        const at = (dy) => ({ bubbles: true, clientX: box.x + box.width / 2, clientY: box.y + 2 + dy, pointerId: 1 });
        el.dispatchEvent(new PointerEvent("pointerdown", at(0)));
        for (let i = 1; i <= 5; i++) {
          await new Promise((r) => setTimeout(r, 60));
          window.dispatchEvent(new PointerEvent("pointermove", at(i * 52)));
        }
        window.dispatchEvent(new PointerEvent("pointerup", at(5 * 52)));
      });
      await until("the debounced save", () => requests((r) => r.path === `/api/dashboards/${id}/cards`).length > before);
      await new Promise((r) => setTimeout(r, 600));
      const saves = requests((r) => r.path === `/api/dashboards/${id}/cards`).slice(before);
      assert.equal(
        saves.length,
        1,
        JSON.stringify(saves.map((x) => [x.at ?? x.time ?? null, x.body.cards.find((c) => c.id === "c-chart")])),
      );
      assert.deepEqual(
        saves[0].body.cards.find((c) => c.id === "c-chart"),
        { id: "c-chart", type: "schema", x: 4, y: 0, w: 8, h: 8, config: made.body.cards[1].config },
      );

      // A refused save: the notice, and the stored layout back on screen.
      await fetch(`${world.standin.url}/__test/script`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ method: "PATCH", path: `/api/dashboards/${id}/cards`, status: 500, body: { detail: "boom" } }),
      });
      await page.locator('[data-card-id="c-local"]').hover();
      await page.locator('[data-card-id="c-local"]').getByRole("button", { name: "Remove card" }).click();
      await page.getByText("Couldn't save the dashboard. Nothing was changed — try again.").waitFor({ timeout: 6000 });
      await page.locator('[data-card-id="c-local"]').waitFor();
      await shot(page, "dashboard-save-refused");
      await context.close();
    });

    test("a shelf of documents: upload from disk, insert from the picker, open each; the activity and error feeds", async () => {
      const seed = await account("shelf@example.com");
      const call = api(seed);
      const entry = await call("POST", "/knowledge", { title: "Quarterly plan", content: "Ship it.", entry_type: "note" });
      assert.equal(entry.status, 201, JSON.stringify(entry.body));
      const made = await call("POST", "/dashboards", {
        name: "Desk",
        view_type: "cards",
        cards: [
          {
            id: "c-shelf",
            type: "schema",
            x: 0,
            y: 0,
            w: 6,
            h: 7,
            config: { schema: { blocks: [{ type: "knowledge_list" }] } },
          },
          {
            id: "c-feeds",
            type: "schema",
            x: 6,
            y: 0,
            w: 6,
            h: 7,
            config: { schema: { blocks: [{ type: "activity" }, { type: "errors" }, { type: "conversation_list" }] } },
          },
        ],
      });
      assert.equal(made.status, 201);
      const { context, page } = await open(seed);
      await navigate(page, `dash:${made.body.id}`);
      const shelf = page.locator('[data-card-id="c-shelf"]');
      await shelf.getByText("Quarterly plan").waitFor();
      const feeds = page.locator('[data-card-id="c-feeds"]');
      await feeds.getByText("System healthy").waitFor();
      await feeds.getByText(/^Done \d+$/).waitFor();

      // Upload: the chosen file goes to the cloud under its own name and opens from disk.
      await page.evaluate(() => (window.__e2eDialogAnswer = ["/home/dana/Notes/meeting notes.md"]));
      await shelf.getByRole("button", { name: "Upload" }).click();
      await shelf.getByText("meeting notes.md").waitFor();
      const upload = requests((r) => r.method === "POST" && r.path === "/api/files/upload");
      assert.equal(upload.length, 1);
      await shelf.getByText("meeting notes.md").click();
      await until("the file to open natively", () => page.evaluate(() => window.__e2eOpenedFiles.length === 1));
      assert.deepEqual(await page.evaluate(() => window.__e2eOpenedFiles), ["/home/dana/Notes/meeting notes.md"]);

      // Insert: the picker hands over the entry; removing it keeps it off the shelf.
      await shelf.getByRole("button", { name: "Remove Quarterly plan" }).click();
      await shelf.getByRole("button", { name: "Insert" }).click();
      const picker = page.getByRole("dialog", { name: "Insert Content" });
      await picker.getByText("Quarterly plan").click();
      await shelf.getByText("Quarterly plan").waitFor();
      await shot(page, "dashboard-shelf");
      await shelf.getByText("Quarterly plan").click();
      await page.getByRole("heading", { name: "Quarterly plan" }).waitFor();
      await context.close();
    });

    test("portals: a personal account sees the preview behind the notice; a business account manages its team's tabs", async () => {
      const personal = await account("portals@example.com");
      const p = await open(personal);
      await navigate(p.page, "portals");
      await p.page.getByTestId("portals-coming-soon-layer").click();
      await p.page.getByRole("dialog", { name: "Portals — Coming Soon" }).waitFor();
      await shot(p.page, "portals-coming-soon");
      await p.page.getByRole("button", { name: "Got it" }).click();
      await p.context.close();

      const business = await account("owner@team.example", {
        tenant_type: "business",
        org_slug: "team",
        org_branding: { org_name: "Team Co", powered_by: true },
      });
      const b = await open(business);
      await navigate(b.page, "portals");
      await b.page.getByText("Sam Rivera").waitFor();
      await b.page.getByRole("button", { name: "Tabs" }).first().click();
      await b.page.getByRole("switch", { name: "Calendar" }).click();
      await until(
        "the scopes change",
        () => requests((r) => r.method === "PATCH" && r.path === "/api/team/members/member_demo_sam/scopes").length === 1,
      );
      assert.deepEqual(requests((r) => r.path === "/api/team/members/member_demo_sam/scopes")[0].body, {
        nav_scopes: [
          "world",
          "communications",
          "contacts",
          "pm-properties",
          "pm-leases",
          "pm-work-orders",
          "knowledge",
          "integrations",
          "portals",
          "dashboard",
          "settings",
        ],
      });
      await b.page.getByRole("switch", { name: "Calendar" }).and(b.page.locator('[aria-checked="false"]')).waitFor();
      await b.page.getByRole("switch", { name: "Calendar" }).click();
      await until(
        "the scopes to return to every tab",
        () => requests((r) => r.path === "/api/team/members/member_demo_sam/scopes").length === 2,
      );
      assert.deepEqual(requests((r) => r.path === "/api/team/members/member_demo_sam/scopes")[1].body, { nav_scopes: null });
      await shot(b.page, "team-tabs");
      await b.context.close();
    });
  },
);
