// The conversation runtime end to end on the cloud road: the built page in headless Chromium
// against the stand-in, whose tenant stream carries the replies. The desktop shell's object is
// a stand-in (the account answers in the cloud). The page's chat store is read through the
// development hook of test builds.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, desktopShell, flatWorld, haveChromium, shot, signIn, startWorld, until } from "./harness.mjs";

const skillCommands = () => ({ sync_all_skills_to_disk: () => null });

describe("the conversation runtime in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world;
  before(async () => {
    world = await startWorld(async () => {}, { mode: "test" });
  });
  afterEach(() => world?.closeContexts());
  after(async () => {
    await world?.close();
  });

  const account = (email) => signIn(world.standin.url, email, { password: "conversation password 1", name: "Dana" });

  const requests = (method, re) => world.standin.log.filter((r) => r.method === method && re.test(r.path));
  const corvuMessages = (page) =>
    page.evaluate(() => (window.__chatStore?.getState().messages.corvu ?? []).map((m) => ({ id: m.id, role: m.role, content: m.content })));

  test("a topology chat creates one conversation, posts the message, and its reply is shown once, also after a reload", async () => {
    const seed = await account("conversation@example.com");
    const context = await world.browser.newContext({ viewport: { width: 1360, height: 860 } });
    await context.addInitScript(flatWorld);
    await desktopShell(context, { seed, extra: skillCommands });
    const page = await context.newPage();
    await page.goto(world.pageOrigin);
    await page.getByTestId("top-bar").waitFor();
    await until("the stream to connect", () => page.evaluate(() => window.__chatStore?.getState().wsStatus === "connected"));

    await page.evaluate(() =>
      window.dispatchEvent(new CustomEvent("corvu-topology-chat", { detail: { agentSlug: "corvu", message: "hello" } })),
    );
    await until("the reply", async () => (await corvuMessages(page)).some((m) => m.role === "assistant"));
    await new Promise((r) => setTimeout(r, 500));
    const created = requests("POST", /^\/api\/conversations$/).filter((r) => r.body?.title === "Corvu Chat");
    assert.equal(created.length, 1);
    assert.equal(typeof created[0].body.primary_helper_id, "string");
    const posted = requests("POST", /^\/api\/conversations\/[^/]+\/messages$/);
    assert.equal(posted.length, 1);
    assert.deepEqual(Object.keys(posted[0].body).sort(), ["content", "content_type", "timezone"]);
    assert.equal(posted[0].body.content, "hello");
    assert.equal(posted[0].body.content_type, "text");
    const shown = await corvuMessages(page);
    assert.deepEqual(
      shown.map((m) => [m.role, m.content]),
      [
        ["user", "hello"],
        ["assistant", "Noted: hello"],
      ],
    );
    assert.equal(await page.evaluate(() => Object.keys(window.__chatStore.getState().streamingTexts).length), 0);
    await shot(page, "conversation-cloud-road");

    await page.reload();
    await page.getByTestId("top-bar").waitFor();
    await until("the history", async () => (await corvuMessages(page)).length >= 2);
    await new Promise((r) => setTimeout(r, 500));
    const history = await corvuMessages(page);
    assert.deepEqual(
      history.map((m) => m.content),
      ["hello", "Noted: hello"],
    );
    assert.equal(new Set(history.map((m) => m.id)).size, history.length);
    assert.equal(requests("POST", /^\/api\/conversations$/).filter((r) => r.body?.title === "Corvu Chat").length, 1);
    await context.close();
  });

  test("an event the page cannot read is dropped and the stream keeps working", async () => {
    const seed = await account("stream@example.com");
    const context = await world.browser.newContext({ viewport: { width: 1360, height: 860 } });
    await context.addInitScript(flatWorld);
    await desktopShell(context, { seed, extra: skillCommands });
    const page = await context.newPage();
    await page.goto(world.pageOrigin);
    await until("the stream to connect", () => page.evaluate(() => window.__chatStore?.getState().wsStatus === "connected"));
    const push = (event, data) =>
      fetch(`${world.standin.url}/__test/push`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ event, data, email: "stream@example.com" }),
      });
    await push("mirror_inbound", "{not json");
    await push("mirror_inbound", { content: "from the phone", helper_name: "Corvu" });
    await until("the relayed message", async () => (await corvuMessages(page)).some((m) => m.content === "from the phone"));
    assert.equal(await page.evaluate(() => window.__chatStore.getState().wsStatus), "connected");
    await context.close();
  });
});
