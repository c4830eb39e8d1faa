// The companion views end to end: the team chart and its configuration window, the Console and
// the Brain with its memory globe, against the stand-in in headless Chromium (software WebGL).
// Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, flatWorld, haveChromium, shot, signIn, startWorld, until } from "./harness.mjs";

// The desktop commands the Console's Local Machine tile reads.
const machineCommands = () => ({
  local_list_app_grants: () => [
    { bundle_id: "org.gnome.TextEditor", team_id: "sha256:ab", display_name: "Text Editor", granted_at: "1767225600" },
    { bundle_id: "firefox", team_id: "sha256:cd", display_name: "Firefox", granted_at: "1767312000" },
  ],
  // Linux has no application icons to give; the tile shows its fallback.
  local_app_icon: () => null,
});

describe(
  "companion views in a real browser",
  {
    skip: haveChromium ? false : `no Chromium at ${CHROMIUM}`,
  },
  () => {
    let world;
    before(async () => {
      world = await startWorld();
    });
    afterEach(() => world?.closeContexts());
    after(async () => {
      await world?.close();
    });

    const requests = (pred) => world.standin.log.filter(pred);

    const account = (email) => signIn(world.standin.url, email, { password: "views password 1", name: "Dana", onboarding_complete: true });

    async function open(seed, routes = async () => {}) {
      const context = await world.browser.newContext({ viewport: { width: 1360, height: 860 } });
      await context.addInitScript(flatWorld);
      await desktopShell(context, { seed, extra: machineCommands });
      await routes(context);
      const page = await context.newPage();
      await page.goto(world.pageOrigin);
      await page.getByTestId("top-bar").waitFor();
      return { context, page };
    }
    const navigate = (page, nav) =>
      page.evaluate((n) => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: n } })), nav);

    // The Console starts open; a stored choice may have closed it.
    const openConsole = async (page) => {
      const opener = page.getByRole("button", { name: "Open the Console" });
      const drawer = page.getByRole("region", { name: "Companion instruments" });
      await opener.or(drawer).first().waitFor();
      if (await opener.isVisible()) await opener.click();
    };

    test("the team chart: drag to create, rename, a rule, archive and reassign a bot by drag", async () => {
      const seed = await account("topology@example.com");
      const { context, page } = await open(seed);
      await navigate(page, "dashboard");
      await page.getByTestId("topology-view").waitFor();
      await page.getByRole("button", { name: "Nova, companion" }).waitFor();
      await shot(page, "topology");

      // Drag from the lead's "+" handle to empty canvas.
      const handle = page.getByRole("button", { name: "Drag to create companion" }).first();
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + 300, box.y + 260, { steps: 8 });
      await shot(page, "topology-drag");
      await page.mouse.up();
      const dialog = page.getByRole("dialog", { name: /^Configure / });
      await page.getByRole("dialog", { name: /^Configure Companion \d+$/ }).waitFor();
      await dialog.waitFor();
      const created = requests((r) => r.method === "POST" && r.path === "/api/helpers");
      assert.equal(created.length, 1);
      assert.equal(created[0].body.role, "custom");
      assert.equal(created[0].body.agent_type, "companion");
      assert.match(created[0].body.color, /^#[0-9a-f]{6}$/);
      await shot(page, "topology-modal");

      // Rename in the header; the chart shows the new name.
      await dialog.getByTitle("Click to rename").click();
      await dialog.getByRole("textbox", { name: "Name" }).fill("Scout");
      await dialog.getByRole("textbox", { name: "Name" }).press("Enter");
      await page.getByRole("button", { name: "Scout, companion" }).waitFor();

      // Identity autosaves the system prompt.
      await dialog.getByRole("textbox", { name: "System Prompt" }).fill("You find things.");
      await until(
        "the prompt to autosave",
        () =>
          requests((r) => r.method === "PATCH" && /\/api\/helpers\/[^/]+$/.test(r.path) && r.body?.persona === "You find things.")
            .length === 1,
      );

      // A custom companion has rules.
      await dialog.getByRole("tab", { name: "Rules" }).click();
      await dialog.getByText("No rules yet — add the first one below.").waitFor();
      await dialog.getByRole("textbox", { name: "New rule" }).fill("Never email clients directly");
      await dialog.getByRole("button", { name: "Add" }).click();
      await dialog.getByText("Never email clients directly").waitFor();
      await dialog.getByText("1/20 · 280 characters each").waitFor();
      await shot(page, "topology-rules");
      await dialog.getByRole("button", { name: "Close" }).click();
      assert.equal(await page.getByRole("dialog", { name: /^Configure / }).count(), 0);

      // A bot under Nova, archived with Nova, then moved under the archived Scout by drag.
      const api = async (method, path, body) => {
        const r = await fetch(`${world.standin.url}/api${path}`, {
          method,
          headers: { Authorization: `Bearer ${seed.jwt}`, "Content-Type": "application/json" },
          body: body ? JSON.stringify(body) : undefined,
        });
        return r.status === 204 ? null : r.json();
      };
      const helpers = await api("GET", "/helpers");
      const nova = helpers.find((h) => h.name === "Nova");
      const scout = helpers.find((h) => h.name === "Scout");
      const bot = await api("POST", "/helpers", { name: "NovaBot", agent_type: "bot", parent_companion_id: nova.id });
      await page.reload();
      await page.getByTestId("top-bar").waitFor();
      await navigate(page, "dashboard");
      await page.getByRole("button", { name: "NovaBot, bot" }).waitFor();
      for (const name of ["Nova", "Scout"]) {
        await page.getByRole("button", { name: `${name}, companion` }).hover();
        await page.getByRole("button", { name: `Archive ${name}` }).click();
        const ask = page.getByRole("alertdialog", { name: "Archive Companion" });
        await ask.getByText(`${name} will be removed from your configuration but can be restored from the Archived panel.`).waitFor();
        await ask.getByRole("button", { name: "Archive" }).click();
        await page.getByRole("button", { name: `${name}, companion` }).waitFor({ state: "detached" });
      }
      await api("DELETE", `/helpers/${bot.id}`);
      await page.getByRole("button", { name: "Archived" }).click();
      const panel = page.getByRole("region", { name: "Archived" });
      await panel.getByRole("button", { name: /^Nova/ }).click();
      const row = panel.getByTestId(`archived-bot-${bot.id}`);
      await row.waitFor();
      const from = await row.boundingBox();
      const to = await panel.getByRole("button", { name: /^Scout/ }).boundingBox();
      await page.mouse.move(from.x + 20, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + 30, from.y + 20, { steps: 3 });
      await page.waitForTimeout(200);
      await page.mouse.move(to.x + 40, to.y + to.height / 2, { steps: 6 });
      await shot(page, "topology-archived-drag");
      await page.mouse.up();
      await until(
        "the reassign call",
        () => requests((r) => r.method === "PATCH" && r.path === `/api/helpers/${bot.id}/reassign`).length === 1,
      );
      assert.deepEqual(requests((r) => r.path === `/api/helpers/${bot.id}/reassign`)[0].body, { parent_companion_id: scout.id });
      await panel.getByTestId(`archived-bot-${bot.id}`).waitFor();
      await shot(page, "topology-archived");
      await context.close();
    });

    test("the Brain: search, open a memory from the globe, forget it, and upload a folder with progress", async () => {
      const seed = await account("brain@example.com");
      const { context, page } = await open(seed);
      await page.getByRole("tab", { name: "Brain" }).click();
      const hud = page.getByRole("complementary", { name: "Her memory — search, filters and the files" });
      await hud.waitFor();
      await page.locator('[data-testid="memory-graph"][data-state="ready"]').waitFor();
      await page.waitForTimeout(2500);
      await shot(page, "brain");

      await hud.getByRole("textbox", { name: "Search memory" }).fill("Lisbon");
      await hud.getByText("of these match").waitFor();
      assert.ok(requests((r) => r.path === "/api/search" && r.query.q === "Lisbon").length >= 1);
      await hud.getByRole("button", { name: "Clear search" }).click();

      // Every label on; open the first memory whose label is on screen.
      await page.getByRole("button", { name: "All labels" }).click();
      await page.getByRole("button", { name: "Motion" }).click();
      await page.waitForTimeout(600);
      const memories = [
        "Prefers meetings after 10am",
        "Is planning a trip to Lisbon in May",
        "Likes short written summaries over calls",
        "Sister is called Mia",
        "Booked the flight to Lisbon",
        "Runs on Tuesday mornings",
      ];
      let opened = null;
      for (const m of memories) {
        const label = page.getByRole("button", { name: `Open ${m}` });
        if ((await label.count()) && (await label.isVisible())) {
          // The globe may still be settling on a loaded run: press the label itself rather than
          // wait for it to stand still under the pointer.
          await label.dispatchEvent("click");
          opened = m;
          break;
        }
      }
      assert.ok(opened, "a memory label is on screen");
      const drawer = page.getByRole("dialog", { name: "What she remembers" });
      await drawer.getByRole("heading", { name: opened }).waitFor();
      await shot(page, "brain-drawer");
      await drawer.getByRole("button", { name: "Forget" }).click();
      await drawer.getByText("Forget this for good? She won't get it back.").waitFor();
      await drawer.getByRole("button", { name: "Forget" }).click();
      await drawer.waitFor({ state: "detached" });
      const forgot = requests((r) => r.method === "DELETE" && r.path.startsWith("/api/memory/"));
      assert.equal(forgot.length, 1);
      await until("the forgotten label to leave", async () => (await page.getByRole("button", { name: `Open ${opened}` }).count()) === 0);

      // A folder with two files arrives in a knowledge folder of its name.
      const dir = join(mkdtempSync(join(tmpdir(), "corvu-upload-")), "Trip");
      mkdirSync(dir);
      writeFileSync(join(dir, "notes.md"), "# Trip notes\n" + "x".repeat(200_000));
      writeFileSync(join(dir, "plan.txt"), "Day one: walk.");
      writeFileSync(join(dir, ".DS_Store"), "clutter");
      await hud.getByRole("button", { name: "Upload files & folders" }).click();
      await page.locator('input[aria-label="Choose a folder"]').setInputFiles(dir);
      const arrivals = page.getByRole("status", { name: "Files arriving in the brain" });
      await arrivals.waitFor();
      await shot(page, "brain-arrivals");
      await hud.getByText("She has all 2 — watch them arrive.").waitFor();
      assert.equal(requests((r) => r.method === "POST" && r.path === "/api/files/upload").length, 2);
      const made = requests((r) => r.method === "POST" && r.path === "/api/knowledge/folders");
      assert.deepEqual(
        made.map((r) => r.body.name),
        ["Trip"],
      );
      assert.equal(requests((r) => r.method === "POST" && /\/api\/files\/[^/]+\/move-to-folder$/.test(r.path)).length, 2);
      await hud.getByRole("option", { name: /Trip/ }).first().waitFor();
      await shot(page, "brain-uploaded");
      await context.close();
    });

    test("the Console: activity, a goal with one progress save, approved apps and integrations", async () => {
      const seed = await account("console@example.com");
      const { context, page } = await open(seed);
      await openConsole(page);
      const drawer = page.getByRole("region", { name: "Companion instruments" });
      await drawer.getByText("No help out right now.").waitFor();
      await drawer.getByText("No goals yet — press + to add the first.").waitFor();
      await drawer.getByRole("button", { name: "Add a goal" }).click();
      await drawer.getByRole("textbox", { name: "Add a goal" }).fill("  Ship   the beta ");
      await drawer.getByRole("textbox", { name: "Add a goal" }).press("Enter");
      const slider = drawer.getByRole("slider", { name: "Ship the beta progress" });
      await slider.waitFor();
      await until("the goal to be saved", () => requests((r) => r.method === "POST" && r.path === "/api/goals").length === 1);
      assert.deepEqual(requests((r) => r.method === "POST" && r.path === "/api/goals")[0].body, { title: "Ship the beta" });
      await page.waitForTimeout(300);
      await slider.focus();
      // Three quick presses inside the save's quiet time; pressed from the page itself so that a
      // loaded run cannot space them wider than a person would.
      await slider.evaluate(async (el) => {
        for (let i = 0; i < 3; i++) {
          el.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
          await new Promise((r) => setTimeout(r, 20));
        }
      });
      await until("one progress save", () => requests((r) => r.method === "PATCH" && r.path.startsWith("/api/goals/")).length === 1, 4000);
      await page.waitForTimeout(600);
      const saves = requests((r) => r.method === "PATCH" && r.path.startsWith("/api/goals/"));
      assert.equal(saves.length, 1);
      assert.deepEqual(saves[0].body, { progress: 15 });
      assert.equal(await slider.getAttribute("aria-valuetext"), "15% — Underway");

      // Machine access on: the approved apps show with the first-letter fallback.
      const api = async (method, path, body) =>
        fetch(`${world.standin.url}/api${path}`, {
          method,
          headers: { Authorization: `Bearer ${seed.jwt}`, "Content-Type": "application/json" },
          body: body ? JSON.stringify(body) : undefined,
        });
      await api("POST", "/local-actions/access", { enabled: true });
      // The world focuses its first place, which need not be the lead: every companion gets access.
      for (const h of await (await api("GET", "/helpers")).json())
        await api("POST", `/local-actions/companions/${h.id}/access`, { enabled: true });
      await page.reload();
      await page
        .getByRole("region", { name: "Companion instruments" })
        .getByRole("list", { name: "Approved apps on this computer" })
        .waitFor();
      await page.getByRole("listitem", { name: "Text Editor, approved" }).getByText("T").waitFor();
      await page.getByRole("region", { name: "Companion instruments" }).getByText("Nothing connected yet.").waitFor();
      await shot(page, "console");
      await context.close();
    });

    test("a cloud that fails or answers another shape shows each view's failure state and keeps what was typed", async () => {
      const seed = await account("failing@example.com");
      let { context, page } = await open(seed, async (c) => {
        await c.route("**/api/goals", (route) => route.fulfill({ status: 500, body: '{"detail":"down"}' }));
        await c.route("**/api/memory-graph**", (route) =>
          route.fulfill({ status: 200, contentType: "application/json", body: '{"nodes":"not a list"}' }),
        );
        await c.route("**/api/knowledge/folders", (route) => route.fulfill({ status: 500, body: "{}" }));
      });
      await openConsole(page);
      await page.getByText("Couldn't reach your goals just now.").waitFor();
      await page.getByRole("tab", { name: "Brain" }).click();
      await page.getByText("Her memory isn't loading right now.").waitFor();
      await page.getByText("Couldn't load your files just now.").waitFor();
      await page.getByRole("textbox", { name: "Search memory" }).fill("kept text");
      await shot(page, "brain-failing");

      await context.close();

      // With no companion list at all the chart shows Corvu alone and says why.
      const second = await open(seed, async (c) => {
        await c.route("**/api/helpers", (route) => route.fulfill({ status: 500, body: "{}" }));
      });
      ({ page } = second);
      await navigate(page, "dashboard");
      await page.getByRole("alert").filter({ hasText: "Couldn't load your companions" }).waitFor();
      await page.getByRole("button", { name: "Corvu, lead companion" }).waitFor();
      await page.getByRole("textbox", { name: "Have Corvu create a new companion or bot..." }).fill("a bot for taxes");
      await page.getByRole("button", { name: "Corvu, lead companion" }).click();
      await page.getByRole("dialog", { name: "Configure Corvu" }).waitFor();
      assert.equal(
        await page.getByRole("textbox", { name: "Have Corvu create a new companion or bot..." }).inputValue(),
        "a bot for taxes",
      );
      await second.context.close();
    });
  },
);
