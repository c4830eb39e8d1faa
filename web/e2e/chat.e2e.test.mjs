// The conversation drawer and the artifact window end to end: the built page in headless Chromium
// against the stand-in cloud, with the desktop shell's object standing in for sign-in. Stream
// events the stand-in has no route for are pushed through its control routes. Screenshots go to
// CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, flatWorld, haveChromium, shot, signIn, startWorld } from "./harness.mjs";

// The window commands a pop-out uses, on top of the shell's.
const windowCommands = () => ({
  log_from_webview: () => null,
  "plugin:window|set_title": ({ value }) => ((document.title = value), null),
  "plugin:event|emit_to": () => null,
  "plugin:event|emit": () => null,
});

describe(
  "the conversation drawer in a real browser",
  {
    skip: haveChromium ? false : `no Chromium at ${CHROMIUM}`,
  },
  () => {
    let world;
    before(async () => {
      world = await startWorld();
    });
    afterEach(() => world?.closeContexts());
    after(async () => world?.close());

    const control = (path, body) =>
      fetch(`${world.standin.url}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

    async function signedIn(email, viewport = { width: 1280, height: 820 }, { browser = false } = {}) {
      const seed = await signIn(world.standin.url, email, { password: "chat password 1", name: "Kim", onboarding_complete: true });
      const context = await world.browser.newContext({ viewport });
      await context.addInitScript(flatWorld);
      if (browser)
        await context.addInitScript((s) => {
          localStorage.setItem("corvu_jwt", s.jwt);
          localStorage.setItem("corvu_refresh", s.refresh);
          localStorage.setItem("corvu_user", JSON.stringify(s.user));
        }, seed);
      else await desktopShell(context, { seed, extra: windowCommands, label: "auto" });
      const page = await context.newPage();
      await page.goto(world.pageOrigin);
      await page.getByTestId("top-bar").waitFor();
      const push = (event, data) => control("/__test/push", { event, data, email });
      return { context, page, push, seed };
    }

    test("Corvu's two delegations show as running tasks, and the drawer's fresh start resets Corvu", async () => {
      const { context, page, push, seed } = await signedIn("chat-tasks@example.com");
      const drawer = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await drawer.getByText("Message Corvu...").waitFor();
      const helpers = await (await fetch(`${world.standin.url}/api/helpers`, { headers: { Authorization: `Bearer ${seed.jwt}` } })).json();
      const id = (name) => helpers.find((h) => h.name === name).id;
      await page.waitForFunction(() => document.querySelector('[data-status="connected"]') !== null);
      await push("message_start", { message_id: "m-work", helper_name: "Corvu" });
      await push("message_delta", { delta: "Handing these out now, ", helper_name: "Corvu" });
      for (const [name, task] of [
        ["Nova", "task-a"],
        ["Atlas", "task-b"],
      ])
        await push("task_dispatched", {
          task_id: task,
          from_companion: "Corvu",
          from_companion_id: id("Corvu"),
          to_companion: name,
          to_companion_id: id(name),
          brief_summary: `Work for ${name}`,
        });
      await drawer
        .getByTestId("turn-status")
        .getByText(/2 running tasks/)
        .waitFor();
      await shot(page, "drawer-running-tasks");

      // Another companion in focus: the fresh start still goes to Corvu, the drawer's companion.
      await page.getByRole("tab", { name: "Bring Nova forward" }).click();
      const before = world.standin.log.length;
      await drawer.getByRole("button", { name: "Fresh start with Corvu" }).click();
      await drawer
        .getByRole("button", { name: "Fresh start with Corvu" })
        .and(page.getByTitle("Corvu is working from a clean slate"))
        .waitFor();
      const fresh = world.standin.log.slice(before).filter((r) => r.path.endsWith("/fresh-start"));
      assert.deepEqual(
        fresh.map((r) => r.path),
        [`/api/helpers/${id("Corvu")}/fresh-start`],
      );
      await context.close();
    });

    test("a message gets its reply with the status line, Escape stops a reply, and history comes back after a reload", async () => {
      const { context, page, push } = await signedIn("chat-drawer@example.com");
      const drawer = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await drawer.waitFor();
      await drawer.getByText("Message Corvu...").waitFor();
      await page.waitForFunction(() => document.querySelector('[data-status="connected"]') !== null);
      await shot(page, "chat-drawer-empty");

      const field = drawer.getByRole("textbox", { name: "Chat with Corvu" });
      await field.fill("hello");
      await field.press("Enter");
      await drawer.getByTestId("user-message").getByText("hello", { exact: true }).waitFor();
      await drawer.getByText("Noted: hello").waitFor();
      // The line lingers with the frozen time, then goes (the world behind the drawer keeps a loaded
      // run's page busy, so its timers can be late by seconds).
      await drawer.getByTestId("turn-status").waitFor({ state: "detached", timeout: 20_000 });

      // A slower reply, pushed in parts: thinking, then responding with its time.
      await push("message_start", { message_id: "m-slow", helper_name: "Corvu" });
      await drawer
        .getByTestId("turn-status")
        .getByText(/0:0\d · Thinking…/)
        .waitFor();
      await push("message_delta", { delta: "Working through the quarterly numbers now, ", helper_name: "Corvu" });
      await drawer
        .getByTestId("turn-status")
        .getByText(/0:0\d · Responding…/)
        .waitFor();
      await drawer.getByTestId("streaming-reply").waitFor();
      await shot(page, "chat-drawer-streaming");
      assert.equal(await field.getAttribute("placeholder"), "esc to stop");
      await field.press("Escape");
      await page.waitForFunction(
        () => document.querySelector('[aria-label="Chat with Corvu"]')?.getAttribute("placeholder") === "Tell Corvu what to do instead…",
      );

      // Steps of a turn with an approval waiting.
      await push("task_status_ack", {
        ack_id: "s1",
        companion_name: "Corvu",
        status_text: "Searching the shared drive",
        phase: "executing",
      });
      await push("tool_approval_request", {
        approval_id: "a1",
        helper_name: "Corvu",
        tool_name: "GOOGLEDRIVE_DELETE_FILE",
        display_detail: "name=Q3 plan.pdf, id=9",
      });
      await drawer.getByText("Delete Q3 plan.pdf").waitFor();
      await drawer
        .getByTestId("turn-status")
        .getByText(/Waiting for your approval…/)
        .waitFor();
      await shot(page, "chat-drawer-approval");
      await drawer.getByRole("button", { name: "Approve" }).click();
      await drawer.getByText("Deleted Q3 plan.pdf").waitFor();

      await page.reload();
      await page.getByTestId("top-bar").waitFor();
      const again = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await again.getByTestId("user-message").getByText("hello", { exact: true }).waitFor();
      await again.getByText("Noted: hello").waitFor();
      await context.close();
    });

    test("with the cloud down a message ends its turn with the error; the input comes back and it sends again", async () => {
      const { context, page } = await signedIn("chat-offline@example.com");
      const drawer = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await drawer.getByText("Message Corvu...").waitFor();
      await page.waitForFunction(() => document.querySelector('[data-status="connected"]') !== null);
      const field = drawer.getByRole("textbox", { name: "Chat with Corvu" });
      await field.fill("first try");
      await field.press("Enter");
      await drawer.getByText("Noted: first try").waitFor();
      await drawer.getByTestId("turn-status").waitFor({ state: "detached", timeout: 20_000 });

      // The cloud goes away: every request to it is refused at the connection.
      const api = `${world.standin.url}/api/**`;
      await context.route(api, (r) => r.abort("connectionrefused"));
      await field.fill("while offline");
      await field.press("Enter");
      await drawer.getByText("[error] Message send failed: Can't reach the server. Check your connection and try again.").waitFor();
      // The turn is over: no thinking line, and the input is the message field again, not "esc to stop".
      await drawer.getByTestId("turn-status").waitFor({ state: "detached", timeout: 10_000 });
      assert.equal(await drawer.getByText("esc to stop").count(), 0);
      await shot(page, "chat-cloud-down");

      // Back online, the same message goes and gets its reply.
      await context.unroute(api);
      await field.fill("while offline");
      await field.press("Enter");
      await drawer.getByText("Noted: while offline").waitFor({ timeout: 30_000 });
      await context.close();
    });

    test("dropped files upload one after another and go as attached files; a refused upload says why", async () => {
      const { context, page } = await signedIn("chat-files@example.com");
      const drawer = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await drawer.waitFor();
      const drop = async (names) => {
        const data = await page.evaluateHandle((list) => {
          const dt = new DataTransfer();
          for (const n of list) dt.items.add(new File([`contents of ${n}`], n, { type: "text/plain" }));
          return dt;
        }, names);
        const target = drawer.locator(".drop-surface").first();
        await target.dispatchEvent("dragenter", { dataTransfer: data });
        await drawer.getByTestId("drop-overlay").waitFor();
        await target.dispatchEvent("drop", { dataTransfer: data });
      };
      await drop(["a.txt", "b.txt", "c.txt"]);
      await page.waitForFunction(
        () =>
          document.querySelectorAll('[data-testid="attachment-chip"]').length === 3 && !document.body.textContent.includes("uploading..."),
      );
      await shot(page, "chat-drawer-attachments");
      await drawer.getByRole("textbox", { name: "Chat with Corvu" }).press("Enter");
      await drawer.getByTestId("user-message").getByText("See attached files").waitFor();
      await drawer.getByText("Noted: See attached files").waitFor();

      await control("/__test/script", {
        method: "POST",
        path: "/api/files/upload",
        status: 413,
        body: { detail: "That file is larger than 25 MB." },
      });
      await drop(["huge.txt"]);
      await drawer.getByText("File too large (50MB max)").waitFor();
      await shot(page, "chat-drawer-upload-refused");
      await context.close();
    });

    test("a narrow window gives the drawer 94 % of its width, the actions menu switches the mode, and a failed switch says so", async () => {
      const { context, page } = await signedIn("chat-narrow@example.com", { width: 400, height: 760 });
      const drawer = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await drawer.waitFor();
      const box = await drawer.boundingBox();
      assert.equal(Math.round(box.width), 376);
      // A view beside the drawer keeps clear of it; the inset is the content's own, not the root's.
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "automations" } })));
      const area = page.getByTestId("content-area");
      const inset = () => area.evaluate((el) => getComputedStyle(el).paddingRight);
      await page.waitForFunction(() => document.querySelector('[data-testid="app-shell"]')?.getAttribute("data-view") === "automations");
      assert.equal(await inset(), "376px");
      assert.doesNotMatch(await page.evaluate(() => document.documentElement.getAttribute("style") ?? ""), /dock-inset/);
      await page.setViewportSize({ width: 1280, height: 820 });
      // The stand-in's accounts start in the automatic mode.
      await drawer.getByRole("button", { name: "Actions: auto — companions act without asking" }).click();
      await drawer.getByRole("menuitemradio", { name: /Manual/ }).click();
      await drawer.getByRole("button", { name: "Actions: manual — companions ask first" }).waitFor();
      await control("/__test/script", { method: "PATCH", path: "/api/user/tool-approval-config", status: 500 });
      await drawer.getByRole("button", { name: /Actions: manual/ }).click();
      await drawer.getByRole("menuitemradio", { name: /Auto/ }).click();
      await page.getByText("Couldn't switch the actions mode. It's unchanged — try again.").first().waitFor();
      await drawer.getByRole("menu", { name: "Mode" }).waitFor();
      await shot(page, "chat-drawer-actions-menu");
      await page.keyboard.press("Escape");
      await drawer.getByRole("button", { name: "Hide the conversation" }).click();
      await page.getByRole("button", { name: "Chat" }).waitFor();
      assert.equal(await inset(), "44px");
      await shot(page, "chat-drawer-closed");
      await context.close();
    });

    test("a connect card opens the service's sign-in page, which closes once the service reports connected", async () => {
      // In a plain browser: the sign-in page opens in a browser window of its own.
      const { context, page, push } = await signedIn("chat-connect@example.com", undefined, { browser: true });
      const drawer = page.getByRole("complementary", { name: "Conversation with Corvu" });
      await page.waitForFunction(() => document.querySelector('[data-status="connected"]') !== null);
      await push("integration_connect_prompt", { helper_name: "Corvu", toolkit: "slack", display_name: "Slack" });
      const card = drawer.getByTestId("connect-card");
      await card.getByText("Connect Slack").waitFor();
      await shot(page, "chat-connect-card");
      const [popup] = await Promise.all([context.waitForEvent("page"), card.getByRole("button", { name: "Connect" }).click()]);
      await popup.waitForLoadState();
      assert.match(popup.url(), /\/api\/integrations\/composio\/slack\/authorize\?state=/);
      await popup.locator("#allow").click();
      await popup.waitForEvent("close", { timeout: 10_000 });
      await context.close();
    });

    test("a popped-out chat has its own stream and composer, and the companion's name in its title", async () => {
      const { context, page } = await signedIn("chat-popout@example.com");
      const pop = await context.newPage();
      await pop.goto(`${world.pageOrigin}/detached/chat/corvu`);
      await pop.getByLabel("AI disclosure").waitFor();
      await pop.waitForFunction(() => document.querySelector('[title="WebSocket: connected"]') !== null);
      const field = pop.getByRole("textbox", { name: "Chat with Corvu" });
      await field.fill("from the pop-out");
      await field.press("Enter");
      await pop.getByText("Noted: from the pop-out").waitFor();
      assert.equal(await pop.title(), "Chat — Corvu");
      await shot(pop, "chat-popout");
      await page.close();
      await context.close();
    });

    test("the artifact window shows a knowledge entry, edits it, shares it, and says when an artifact is gone", async () => {
      const { context, page } = await signedIn("chat-artifacts@example.com");
      const open = (artifactId, companionName) =>
        page.evaluate(
          ([id, name]) => window.dispatchEvent(new CustomEvent("corvu-artifact-open", { detail: { artifactId: id, companionName: name } })),
          [artifactId, companionName],
        );
      const entries = await (
        await fetch(`${world.standin.url}/api/knowledge?limit=5`, {
          headers: { Authorization: `Bearer ${await page.evaluate(() => localStorage.getItem("corvu_jwt"))}` },
        })
      ).json();
      const entry = entries[0];
      await open(entry.id, "Corvu");
      const win = page.getByRole("dialog", { name: new RegExp(`^Artifact — ${entry.title}`) });
      await win.waitFor();
      await shot(page, "artifact-window-entry");
      await win.getByRole("button", { name: /Edit/ }).click();
      await win.getByPlaceholder("Start writing…").fill("# Edited\n\nSee [[Nothing Here]].");
      await page.evaluate((id) => window.dispatchEvent(new CustomEvent("ke-external-update", { detail: { id } })), entry.id);
      await win.getByText("This document changed elsewhere while you were editing.", { exact: false }).waitFor();
      await win.getByPlaceholder("Start writing…").press("Control+s");
      await win.getByText("Saved").waitFor();
      await win.getByRole("heading", { name: "Edited" }).waitFor();
      await win.getByRole("button", { name: "Share" }).click();
      const share = page.getByRole("dialog", { name: "Share this artifact" });
      await share.getByRole("button", { name: "Create link" }).click();
      await share.getByText(/Anyone with the link can view this/).waitFor();
      await shot(page, "artifact-window-share");
      await open("art_missing_1");
      await page.getByText("This artifact no longer exists — it may have been removed.").waitFor();
      await win.page().keyboard.press("Escape");
      await context.close();
    });
  },
);
