// The chat's local road end to end with the real agent: the built page in headless Chromium
// against the stand-in cloud, its commands going to the real native side through the command
// host, whose bridge runs the real `claude` agent (installed by scripts/setup into build/agent)
// against the stand-in's scripted model endpoint and its tool endpoint. Skipped when the host or
// the agent is missing. Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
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
const AGENT_DIR = process.env.CORVU_REAL_CLAUDE_DIR ?? resolve(web, "../build/agent/node_modules/.bin");
const haveHost = existsSync(HOST);
const haveAgent = existsSync(join(AGENT_DIR, "claude"));

/** The command host in a private HOME whose agent settings point at the stand-in. */
function startHost(home, standinUrl, modelKey) {
  mkdirSync(join(home, ".claude"), { recursive: true });
  const env = {
    ANTHROPIC_BASE_URL: standinUrl,
    ANTHROPIC_API_KEY: modelKey,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    DISABLE_AUTOUPDATER: "1",
    DISABLE_TELEMETRY: "1",
  };
  writeFileSync(join(home, ".claude/settings.json"), JSON.stringify({ env }, null, 2));
  const xdg = (d) => {
    mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
    return join(home, d);
  };
  const proc = spawn(HOST, ["--drain-ms=2000"], {
    env: {
      PATH: `${AGENT_DIR}:/usr/bin:/bin`,
      HOME: home,
      XDG_CONFIG_HOME: xdg(".config"),
      XDG_DATA_HOME: xdg(".local/share"),
      XDG_CACHE_HOME: xdg(".cache"),
      XDG_RUNTIME_DIR: xdg("run"),
      CORVU_WORKSPACE_DIR: xdg("workspace-root"),
    },
  });
  return hostClient(proc);
}

describe(
  "the chat's local road with the real agent",
  {
    skip: !haveChromium
      ? `no Chromium at ${CHROMIUM}`
      : !haveHost
        ? `no command host at ${HOST}`
        : !haveAgent
          ? `no agent at ${AGENT_DIR} (scripts/setup installs it)`
          : false,
  },
  () => {
    let standin, pageServer, browser, pageOrigin, builtPage, home, host, modelKey;

    before(async () => {
      buildStandin();
      builtPage = await pageFor("production");
      home = mkdtempSync(join(tmpdir(), "corvu-local-home-"));
      pageServer = staticServer(builtPage.dir);
      await new Promise((r) => pageServer.listen(0, "127.0.0.1", r));
      pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
      const { Standin } = await import(join(standinDir, "dist/src/server.js"));
      ({ DEFAULT_MODEL_KEY: modelKey } = await import(join(standinDir, "dist/src/families/model.js")));
      standin = new Standin({
        port: 0,
        testMode: true,
        demo: { email: "demo@example.com", password: `la-${process.pid}` },
        allowedOrigins: [pageOrigin],
        keepaliveMs: 0,
      });
      await standin.listen();
      pageServer.cloudOrigin = standin.url;
      host = startHost(home, standin.url, modelKey);
      browser = await e2eBrowser();
    });

    after(async () => {
      await browser?.close();
      await host?.close();
      await standin?.close();
      await new Promise((r) => (pageServer ? pageServer.close(r) : r()));
      builtPage?.dispose();
      if (home) rmSync(home, { recursive: true, force: true });
    });

    const control = (method, path, body) =>
      fetch(`${standin.url}${path}`, {
        method,
        headers: body ? { "Content-Type": "application/json" } : {},
        body: body ? JSON.stringify(body) : undefined,
      }).then((r) => (r.status === 204 ? null : r.json()));

    test("a message runs through the real agent: the tool step and the streamed reply show, and the turn is stored", async () => {
      const seed = await signIn(standin.url, "local-road@example.com", {
        password: "local road password 1",
        name: "Kim",
        onboarding_complete: true,
        inference_mode: "claude_code",
      });
      const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
      await context.addInitScript(flatWorld);
      await context.exposeFunction("__hostCall", (cmd, args) => host.request(cmd, args));
      // Sessions are the host's to list and end; everything without a stand-in here goes there.
      await desktopShell(context, {
        seed,
        fallback: "host-reply",
        extra: () => ({
          log_from_webview: () => null,
          get_warm_sessions: () => window.__hostCall("get_warm_sessions", {}).then((r) => r.ok),
          kill_session: (a) => window.__hostCall("kill_session", a).then((r) => r.ok),
        }),
      });
      const page = await context.newPage();
      const seen = [];
      host.onEvent.add((event, payload) => {
        if (event.startsWith("byo_")) seen.push({ event, payload });
        void page.evaluate(([e, p]) => window.__e2eEmit?.(e, p), [event, payload]).catch(() => undefined);
      });

      // The model asks for a tool of the companions' tool endpoint, then answers in pieces.
      await control("POST", "/__test/model/script", {
        replies: [
          { text: "Let me look that up.", tool: "mcp__corvu-tools__get_session_context" },
          { text: "You are talking to your lead companion, through your own agent.", pieces: 6, piece_delay_ms: 400 },
        ],
      });

      await page.goto(pageOrigin);
      await page.getByTestId("top-bar").waitFor();
      const drawer = page.getByRole("complementary", { name: /Conversation with / });
      await drawer.waitFor();
      const field = drawer.getByRole("textbox", { name: /Chat with / });
      await field.fill("who am I talking to?");
      await field.press("Enter");
      await drawer.getByTestId("user-message").getByText("who am I talking to?", { exact: true }).waitFor();
      await drawer.getByText("Let me look that up.").waitFor({ timeout: 60_000 });
      // A loaded machine keeps a headless page busy, so how much of the reply it shows while the
      // pieces arrive varies; the order of the pieces is checked on the events below.
      await shot(page, "local-road-tool-step");
      await drawer.getByText("You are talking to your lead companion, through your own agent.").waitFor({ timeout: 60_000 });
      await shot(page, "local-road-done");

      // The events came in order: the text before the tool, the tool, then the reply in pieces.
      const turn = seen.filter((e) => e.payload.message_id === seen.find((x) => x.event === "byo_sub_tool_use")?.payload.message_id);
      const shown = turn.map((e) => (e.event === "byo_sub_token" ? e.payload.token : `[${e.payload.tool_name}]`));
      assert.deepEqual(shown.slice(0, 2), ["Let me look that up.", "[mcp__corvu-tools__get_session_context]"]);
      assert.equal(shown.length, 8);
      assert.equal(shown.slice(2).join(""), "You are talking to your lead companion, through your own agent.");
      // The tool ran for this user's companion and conversation, with the user's own token.
      const calls = (await control("GET", "/__test/mcp/calls")).calls.filter((c) => c.method === "tools/call");
      assert.equal(calls.length, 1);
      assert.equal(calls[0].tool, "get_session_context");
      assert.equal(calls[0].user_id, seed.user.id);
      assert.match(String(calls[0].conversation_id), /./);
      const helpers = await fetch(`${standin.url}/api/helpers`, { headers: { Authorization: `Bearer ${seed.jwt}` } }).then((r) => r.json());
      assert.ok(helpers.some((h) => h.id === calls[0].helper_id));
      // The page stored the reply in the cloud.
      const persisted = (await control("GET", "/__test/requests")).requests.filter(
        (r) => r.path === "/api/byo-sub/persist" || r.path.endsWith("/byo-sub-stream"),
      );
      assert.ok(
        persisted.some((r) => JSON.stringify(r.body).includes("You are talking to your lead companion")),
        "the reply reached the cloud",
      );
      // The text before the tool went as its own segment: one commit, which the stand-in answered
      // with the next segment's id.
      const commits = persisted.filter((r) => r.path.endsWith("/byo-sub-stream") && r.body.commit === true);
      assert.deepEqual(
        commits.map((r) => [r.body.text, r.status]),
        [["Let me look that up.", 200]],
      );
      // After a reload the history holds both bubbles, in order, and nothing empty.
      await page.reload();
      const again = page.getByRole("complementary", { name: /Conversation with / });
      await again.getByText("You are talking to your lead companion, through your own agent.").waitFor({ timeout: 30_000 });
      const bubbles = await again.getByTestId("assistant-message").allTextContents();
      const first = bubbles.findIndex((t) => t.includes("Let me look that up."));
      const second = bubbles.findIndex((t) => t.includes("You are talking to your lead companion"));
      assert.ok(first >= 0 && second > first, `history after a reload: ${JSON.stringify(bubbles)}`);
      assert.ok(
        bubbles.every((t) => t.trim() !== ""),
        `an empty bubble after a reload: ${JSON.stringify(bubbles)}`,
      );
      await context.close();
    });
  },
);
