// Documents, skills, tools and the library end to end: the built page in headless Chromium
// against the stand-in cloud, with the desktop shell's object standing in for sign-in and the
// workspace commands going to the real native side through the command host (when it is built).
// Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import {
  buildStandin,
  CHROMIUM,
  desktopShell,
  hostClient,
  haveChromium,
  e2eBrowser,
  flatWorld,
  pageFor,
  shot,
  signIn,
  standinDir,
  staticServer,
  web,
} from "./harness.mjs";

const HOST = process.env.CORVU_HOST_BINARY ?? resolve(web, "../build/default/tests/host/corvu-host");
const haveHost = existsSync(HOST);

/** The command host over a temporary workspace: JSON lines in, replies and events out. */
function startHost(workspace) {
  const proc = spawn(HOST, ["--drain-ms=2000"], { env: { ...process.env, CORVU_WORKSPACE_DIR: workspace } });
  return hostClient(proc);
}

// The desktop shell's object in the page: sign-in commands answered here, everything else sent to
// the command host through the exposed function, events delivered from it.

describe(
  "documents, skills, tools and the library in a real browser",
  { skip: !haveChromium ? `no Chromium at ${CHROMIUM}` : !haveHost ? `no command host at ${HOST}` : false },
  () => {
    let standin, pageServer, browser, pageOrigin, builtPage, workspace, host;
    const dialogAnswers = [];

    before(async () => {
      buildStandin();
      builtPage = await pageFor("production");
      workspace = mkdtempSync(join(tmpdir(), "corvu-knowledge-ws-"));
      pageServer = staticServer(builtPage.dir);
      await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
      pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
      const { Standin } = await import(join(standinDir, "dist/src/server.js"));
      standin = new Standin({
        port: 0,
        testMode: true,
        demo: { email: "demo@example.com", password: `kv-${process.pid}` },
        allowedOrigins: [pageOrigin],
        keepaliveMs: 0,
      });
      await standin.listen();
      pageServer.cloudOrigin = standin.url;
      host = startHost(workspace);
      browser = await e2eBrowser();
    });

    // A case that failed leaves its page open, drawing beside the next case's: closed here.
    afterEach(() => browser?.closeContexts());

    after(async () => {
      await browser?.close();
      await host?.close();
      await standin?.close();
      await new Promise((r) => (pageServer ? pageServer.close(r) : r()));
      builtPage?.dispose();
      if (workspace) rmSync(workspace, { recursive: true, force: true });
    });

    async function signedIn(email) {
      const seed = await signIn(standin.url, email, { password: "knowledge password 1", name: "Kim", onboarding_complete: true });
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      await context.addInitScript(flatWorld);
      await context.exposeFunction("__hostCall", (cmd, args) =>
        host.call(cmd, args, cmd === "pick_save_path" || cmd === "pick_folder_path" ? [dialogAnswers.shift() ?? null] : undefined),
      );
      // Commands the page has no stand-in for go to the real command host.
      await desktopShell(context, { seed, fallback: "host" });
      const page = await context.newPage();
      host.onEvent.clear();
      host.onEvent.add(
        (event, payload) => void page.evaluate(([e, p]) => window.__e2eEmit?.(e, p), [event, payload]).catch(() => undefined),
      );
      await page.goto(pageOrigin);
      await page.getByTestId("top-bar").waitFor();
      const api = async (method, path, body) => {
        const res = await fetch(`${standin.url}/api${path}`, {
          method,
          headers: { Authorization: `Bearer ${seed.jwt}`, ...(body ? { "Content-Type": "application/json" } : {}) },
          body: body ? JSON.stringify(body) : undefined,
        });
        return res.status === 204 ? null : res.json();
      };
      return { context, page, api };
    }

    const go = (page, nav) => page.evaluate((n) => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: n } })), nav);
    const until = async (what, ms = 30_000) => {
      const end = Date.now() + ms;
      while (!(await what())) {
        if (Date.now() > end) throw new Error("not reached in time");
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    const knowledgeDir = () => join(workspace, "workspace/knowledge");

    /** Presses, holds past the click time, moves and releases: a drag the tree accepts. */
    async function drag(page, from, to) {
      const a = await from.boundingBox();
      const b = await to.boundingBox();
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.waitForTimeout(200);
      await page.mouse.move(a.x + a.width / 2 + 4, a.y + a.height / 2 + 12, { steps: 3 });
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 6 });
      await page.waitForTimeout(50);
      await page.mouse.up();
    }

    test("documents: a folder and an entry made, edited, dragged into another folder and exported", async () => {
      const { context, page, api } = await signedIn("docs@example.com");
      await go(page, "knowledge");
      const tree = page.getByTestId("knowledge-sidebar");
      await tree.getByText("Welcome").waitFor();
      // The reconcile on mount wrote the cloud's entries into the workspace.
      await until(() => existsSync(join(knowledgeDir(), "Projects/Q1 plan.md")));
      await shot(page, "knowledge-start");

      await tree.getByRole("button", { name: "New folder" }).click();
      const folderName = tree.getByLabel("Folder name");
      await folderName.fill("Work");
      await folderName.press("Enter");
      await tree.getByText("Work", { exact: true }).waitFor();

      await tree.getByRole("button", { name: "New document" }).click();
      const title = tree.getByLabel("Document title");
      await title.fill("Q2: launch");
      await title.press("Enter");
      const row = tree.locator("[data-row-kind='entry']", { hasText: "Q2: launch" });
      await row.waitFor();
      await page.getByRole("heading", { name: "Q2: launch" }).waitFor();
      await page.getByRole("button", { name: "Edit source" }).click();
      await page.getByLabel("Document source").fill("# Launch\n\nShip on **Monday**. See [[Welcome]].");
      await page.getByRole("heading", { name: "Q2: launch" }).click();
      await page.getByText("Saved").waitFor();
      // The user's own changes are on screen already: no notice of them lies over the entry.
      assert.equal(await page.getByTestId("toast-stack").getByRole("listitem").count(), 0);
      await until(
        () =>
          existsSync(join(knowledgeDir(), "Q2- launch.md")) &&
          readFileSync(join(knowledgeDir(), "Q2- launch.md"), "utf8").includes("Ship on **Monday**"),
      );
      await shot(page, "knowledge-entry-edited");
      // A companion's change is announced, and its notice leaves the entry's controls reachable.
      const q2 = (await api("GET", "/knowledge?limit=1000")).find((e) => e.title === "Q2: launch");
      await api("PATCH", `/knowledge/${q2.id}`, { tags: ["launch"], helper_name: "Nova" });
      const notice = page.getByTestId("toast-stack").getByText('Updated "Q2: launch"');
      await notice.waitFor();
      await shot(page, "knowledge-notice");
      const edit = await page.getByRole("button", { name: "Edit source" }).boundingBox();
      const atEdit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.textContent?.trim(),
        [edit.x + edit.width / 2, edit.y + edit.height / 2],
      );
      assert.equal(atEdit, "Edit source");

      await drag(page, row, tree.locator("[data-row-kind='folder']", { hasText: "Work" }));
      const entries = () => api("GET", "/knowledge?limit=1000");
      const folders = await api("GET", "/knowledge/folders");
      const work = folders.find((f) => f.name === "Work");
      await until(async () => (await entries()).find((e) => e.title === "Q2: launch")?.folder_id === work.id);
      await tree.locator("[data-row-kind='entry'][data-folder-id='" + work.id + "']", { hasText: "Q2: launch" }).waitFor();
      await shot(page, "knowledge-dragged");

      const target = join(workspace, "exported Q2.md");
      dialogAnswers.push(target);
      await tree.locator("[data-row-kind='entry']", { hasText: "Q2: launch" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Download" }).click();
      await until(() => existsSync(target));
      assert.equal(readFileSync(target, "utf8"), "# Launch\n\nShip on **Monday**. See [[Welcome]].");

      // A right click on a folder offers its colours; the tree keeps the choice.
      await tree.locator("[data-row-kind='folder']", { hasText: "Work" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Color" }).click();
      await shot(page, "knowledge-folder-menu");
      await page.getByRole("button", { name: "Color #10b981" }).click();
      await until(async () => (await api("GET", "/knowledge/folders")).find((f) => f.name === "Work")?.color === "#10b981");
      await context.close();
    });

    test("skills: a skill created with a document and a linked integration, then validated", async () => {
      const { context, page, api } = await signedIn("skills@example.com");
      await api("POST", "/custom-integrations", {
        service_name: "Acme CRM",
        base_url: "https://crm.acme.example",
        docs_url: "https://crm.acme.example/docs",
      });
      await go(page, "skills");
      await page.getByTestId("skills-view").waitFor();
      await page.getByRole("button", { name: "Create Skill" }).click();
      const dialog = page.getByRole("dialog", { name: "New Skill" });
      await dialog.getByPlaceholder("e.g. Social Media Manager").fill("Lead follow-up");
      await dialog.getByPlaceholder("Brief description of what this skill does").fill("Answer new leads the same day.");
      await dialog.locator("input[type=file]").setInputFiles({
        name: "playbook.md",
        mimeType: "text/markdown",
        buffer: Buffer.from("# Follow-up playbook\n\nCall within an hour.\n"),
      });
      await dialog.getByText("Follow-up playbook").waitFor();
      await dialog.getByRole("tab", { name: "Integrations" }).click();
      await dialog.getByRole("button", { name: /Acme CRM/ }).click();
      await dialog.getByRole("tab", { name: "Documents" }).click();
      await shot(page, "skills-create");
      await dialog.getByRole("button", { name: "Create Skill" }).click();
      const card = page.locator(".sv-card", { hasText: "Lead follow-up" });
      await card.waitFor();
      // The document count arrives with the skill's reload, a moment after the card.
      await card.getByText(/1 doc/).first().waitFor();
      await shot(page, "skills-list");

      await card.click();
      const edit = page.getByRole("dialog", { name: /Edit Skill/ });
      await edit.getByText("Acme CRM Endpoints").waitFor();
      const asked = page.evaluate(
        () => new Promise((r) => window.addEventListener("corvu-config-request", (e) => r(e.detail), { once: true })),
      );
      await shot(page, "skills-edit");
      await edit.getByRole("button", { name: "Validate" }).click();
      const detail = await asked;
      assert.equal(detail.source, "validate_integration");
      assert.equal(detail.name, "Acme CRM");
      assert.match(detail.message, /^I just set up a custom integration called "Acme CRM" at https:\/\/crm\.acme\.example with docs at/);
      await until(() => existsSync(join(workspace, "workspace/skills")));
      await context.close();
    });

    test("tools: an HTTP tool created, the permission tiers and the audit log", async () => {
      const { context, page, api } = await signedIn("tools@example.com");
      await go(page, "tools");
      await page.getByTestId("tools-view").waitFor();
      await shot(page, "tools");
      await page.getByRole("button", { name: /HTTP Request/ }).click();
      const dialog = page.getByRole("dialog", { name: "New HTTP Request" });
      await dialog.getByPlaceholder("Tool name (companions see this)").fill("Weather lookup");
      await dialog.getByLabel("URL").fill("https://api.weather.example/v1/now");
      await dialog.getByRole("radio", { name: "Bearer Token" }).click();
      await dialog.getByPlaceholder("Token").fill("abc");
      await dialog.getByLabel("Query Parameters Param 1").fill("city");
      await dialog.getByLabel("Query Parameters Value 1").fill("Lisbon");
      await shot(page, "tools-http-editor");
      await dialog.getByRole("button", { name: "Create HTTP Tool" }).click();
      await page.getByText("Weather lookup").waitFor();
      const hooks = await api("GET", "/webhook-integrations");
      const made = hooks.webhooks.find((w) => w.name === "Weather lookup");
      assert.deepEqual(made.headers, { Authorization: "Bearer abc" });
      assert.deepEqual(made.query_params, { city: "Lisbon" });
      assert.equal(made.direction, "outbound");

      await page.getByRole("button", { name: "Webhook" }).click();
      const wh = page.getByRole("dialog", { name: "New Webhook" });
      await wh.getByPlaceholder("Webhook name").fill("Orders in");
      await wh.getByRole("button", { name: "Create Webhook" }).click();
      const chip = page.locator(".tv-chip");
      await chip.waitFor();
      assert.ok((await chip.getAttribute("title")).startsWith(`${standin.url}/api/webhooks/incoming/`));
      await shot(page, "tools-mine");

      await page.getByRole("button", { name: "Audit Log" }).click();
      await page.getByRole("dialog", { name: "Tool Audit Log" }).waitFor();
      await page.getByRole("dialog", { name: "Tool Audit Log" }).locator(".tv-audit").first().waitFor();
      await shot(page, "tools-audit");
      await context.close();
    });

    test("library: a report opened, and a knowledge artifact opened in the entry view", async () => {
      const { context, page } = await signedIn("library@example.com");
      await go(page, "knowledge");
      await page.getByTestId("library-view").waitFor();
      await page.locator(".lib-card").first().waitFor();
      await shot(page, "library-artifacts");
      await page.getByRole("button", { name: /^Reports/ }).click();
      await page.getByText("Who else builds desktop companions?").click();
      const detail = page.getByTestId("report-detail");
      await detail.waitFor();
      assert.match(await detail.innerText(), /Ran for\s+30m/i);
      await shot(page, "library-report");
      await page.getByRole("button", { name: /^Artifacts/ }).click();
      await page.getByTitle("Open Welcome").click();
      await page.getByRole("button", { name: "Back to Library" }).waitFor();
      await page.getByTestId("knowledge-entry").waitFor();
      await shot(page, "library-entry");
      await page
        .getByRole("navigation", { name: "Library" })
        .getByRole("button", { name: /^Uploads/ })
        .click();
      await page.getByText("Nothing uploaded yet.", { exact: false }).waitFor();
      await context.close();
    });
  },
);
