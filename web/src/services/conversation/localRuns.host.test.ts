// Local runs and the disk mirror against the real native side: the command host with the
// project's stand-in agent first on PATH, a temporary workspace and the stand-in cloud. Outcomes
// are read from the stand-in's request log, the agent's log and the files.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { BASE_URL } from "../../api/client";
import { resetDesktopProbeForTests } from "../../native/ipc";
import { CommandHost, FAKE_AGENT_DIR, nativeSideBuilt, startStandin, type Standin } from "../../test/commandHost";
import { DEMO_HELPER_IDS } from "../../../../cloud-standin/src/fixtures/index.js";
import { useChatStore } from "../../state/chat";
import { createConversationRuntime, type RuntimeHandle } from "./runtime";
import { FakeEventSource, resetRuntimeTestState, sleep, until } from "../../test/runtimeDoubles";

const EMAIL = "local-runs@example.com";
const PASSWORD = "local runs password 1";
// Ports 42100-42199 are this suite's; CORVU_LOCAL_RUNS_STANDIN_PORT picks another.
const PORT = Number(process.env.CORVU_LOCAL_RUNS_STANDIN_PORT ?? 42110);

interface Logged {
  method: string;
  path: string;
  body: unknown;
}

describe.skipIf(!nativeSideBuilt())("local runs with the real native side", () => {
  let host: CommandHost;
  let standin: Standin;
  let home: string;
  let workspace: string;
  let jwt: string;
  let rt: RuntimeHandle | null = null;
  const realFetch = globalThis.fetch;
  const agentLog = () => join(home, "agent.log");
  const knowledgeDir = () => join(workspace, "workspace/knowledge");

  const cloud = async (method: string, path: string, body?: unknown) => {
    const res = await realFetch(`${standin.url}${path.startsWith("/__test") ? "" : "/api"}${path}`, {
      method,
      headers: { Authorization: `Bearer ${jwt}`, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.status === 204 ? null : res.json();
  };
  const logged = async (method: string, prefix: string): Promise<Logged[]> => {
    const { requests } = (await cloud("GET", "/__test/requests")) as { requests: Logged[] };
    return requests.filter((r) => r.method === method && r.path.startsWith(`/api${prefix}`));
  };
  const warm = async () => (await host.call("get_warm_sessions", {})) as string[];

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), "corvu-local-runs-"));
    workspace = join(home, "ws");
    mkdirSync(workspace);
    standin = await startStandin(PORT, { CORVU_DEMO_EMAIL: EMAIL, CORVU_DEMO_PASSWORD: PASSWORD });
    const login = await realFetch(`${standin.url}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
    });
    jwt = ((await login.json()) as { jwt: string }).jwt;
    await cloud("PATCH", "/billing/inference-mode", { mode: "claude_code" });
    host = new CommandHost({
      PATH: `${FAKE_AGENT_DIR}:${process.env.PATH ?? ""}`,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_STATE_HOME: join(home, ".local/state"),
      CORVU_WORKSPACE_DIR: workspace,
      FAKE_CLAUDE_LOG: join(home, "agent.log"),
    });
  }, 60_000);

  afterAll(async () => {
    // Ends the two processes this suite started.
    await host?.close();
    await standin?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  }, 30_000);

  beforeEach(async () => {
    resetRuntimeTestState();
    await cloud("DELETE", "/__test/requests");
    localStorage.setItem("corvu_jwt", jwt);
    vi.stubGlobal("fetch", (input: string | URL, init?: RequestInit) => realFetch(String(input).replace(BASE_URL, standin.url), init));
    window.__CORVU_IPC__ = host.ipc("main");
    resetDesktopProbeForTests();
    rt = createConversationRuntime({ queries: null, openStream: (url) => new FakeEventSource(url) });
    rt.start();
    await until(() => FakeEventSource.all.length === 1, 10_000);
    FakeEventSource.last().open();
  });

  afterEach(() => {
    rt?.stop();
    rt = null;
  });

  const conversationOf = async (helperId: string): Promise<string> => {
    const list = (await cloud("GET", "/conversations")) as Array<{ id: string; primary_helper_id: string }>;
    return list.find((c) => c.primary_helper_id === helperId)!.id;
  };

  it("a quick local reply is stored as one continuing segment and READY never shows", async () => {
    await rt!.send("hello <<fake:steps=Hi there|20| READY>>", "corvu");
    // The stores are sent without waiting for them; give the last one time to arrive, and more.
    const end = Date.now() + 10_000;
    while ((await logged("POST", "/byo-sub/persist")).length < 2 && Date.now() < end) await sleep(50);
    await sleep(500);
    const persists = (await logged("POST", "/byo-sub/persist")).map((r) => r.body as Record<string, unknown>);
    const M = persists[0]!.message_id;
    expect(persists.map((p) => [p.user_content, p.assistant_response, p.message_id, p.continuing])).toEqual([
      ["hello <<fake:steps=Hi there|20| READY>>", "", M, undefined],
      ["", "Hi there", M, true],
    ]);
    expect(useChatStore.getState().messages.corvu!.at(-1)!.content).toBe("Hi there");
    const replies = useChatStore.getState().messages.corvu!.filter((m) => m.role === "assistant");
    expect(replies.map((m) => m.content).filter((c) => c.includes("READY"))).toEqual([]);
    expect(await warm()).toContain(DEMO_HELPER_IDS.corvu);
  }, 60_000);

  it("a cloud-ordered turn streams back deltas, a commit at the model tool, and done; a repeat starts nothing", async () => {
    const conv = await conversationOf(DEMO_HELPER_IDS.nova);
    const order = {
      message_id: "m1",
      helper_id: DEMO_HELPER_IDS.nova,
      helper_name: "Nova",
      system_prompt: "You are Nova.",
      user_content: "Look it up <<fake:steps=Hel|30|lo|@mcp__x__search| done>>",
      conversation_id: conv,
      dispatch_task_id: "t9",
      connection: { mode: "local", binary_path: "/bin/sh" },
    };
    FakeEventSource.last().push("byo_sub_prompt", order);
    FakeEventSource.last().push("byo_sub_prompt", order);
    await until(() => readFileSync(agentLog(), "utf8").includes("Look it up"), 20_000);
    const done = async () => (await logged("POST", `/conversations/${conv}/byo-sub-stream`)).map((r) => r.body);
    const end = Date.now() + 20_000;
    while (!(await done()).some((b) => (b as { done?: boolean }).done) && Date.now() < end) await sleep(100);
    expect(await done()).toEqual([
      { message_id: "m1", delta: "Hello" },
      { message_id: "m1", commit: true, text: "Hello" },
      { message_id: "m1", delta: " done" },
      { message_id: "m1", done: true, full_text: "done", dispatch_task_id: "t9" },
    ]);
    // The order named another program: the agent found on PATH ran, once.
    const turns = readFileSync(agentLog(), "utf8")
      .split("\n")
      .filter((l) => l.includes("Look it up"));
    expect(turns).toHaveLength(1);
  }, 60_000);

  it("Stop during a local reply shows and stores nothing more, ends the session, and the next send works", async () => {
    // What the conversation held before (earlier tests' replies) is history, not this reply.
    const conv = await conversationOf(DEMO_HELPER_IDS.nova);
    const earlier = new Set(((await cloud("GET", `/conversations/${conv}/messages?limit=500`)) as Array<{ id: string }>).map((m) => m.id));
    const sending = rt!.send("story <<fake:steps=Once upon|1500| a time|@mcp__x__y| there was>>", "nova");
    await until(() => (useChatStore.getState().streamingTexts.nova ?? "").length > 0, 20_000);
    await rt!.cancel("nova");
    await sending;
    await sleep(2500);
    const nova = useChatStore.getState().messages.nova!;
    expect(nova.filter((m) => m.role === "assistant" && !earlier.has(m.id)).map((m) => m.content)).toEqual([]);
    const persisted = (await logged("POST", "/byo-sub/persist")).map((r) => (r.body as Record<string, unknown>).assistant_response);
    expect(persisted).toEqual([""]);
    expect((await logged("POST", "/conversations/")).filter((r) => r.path.endsWith("/byo-sub-stream")).map((r) => r.body)).toEqual([]);
    expect(await warm()).not.toContain(DEMO_HELPER_IDS.nova);
    await rt!.send("again <<fake:steps=Fresh>>", "nova");
    expect(useChatStore.getState().messages.nova!.at(-1)!.content).toBe("Fresh");
  }, 60_000);

  it("a background order in the main window posts one result", async () => {
    const userId = (JSON.parse(Buffer.from(jwt.split(".")[1]!, "base64url").toString()) as { sub: string }).sub;
    // The control route makes the task and sends the order on the user's stream; this page's
    // stream is a test double, so the same order is handed to it here, twice.
    const order = (await cloud("POST", "/__test/byo-sub/background", {
      user_id: userId,
      user_content: "Summarise <<fake:steps=All quiet.>>",
    })) as Record<string, unknown>;
    const taskId = order.task_id as string;
    FakeEventSource.last().push("byo_sub_background", order);
    FakeEventSource.last().push("byo_sub_background", order);
    const end = Date.now() + 20_000;
    while ((await logged("POST", "/conversations/byo-sub/background-result")).length === 0 && Date.now() < end) await sleep(100);
    await sleep(500);
    expect((await logged("POST", "/conversations/byo-sub/background-result")).map((r) => r.body)).toEqual([
      { task_id: taskId, result_text: "All quiet." },
    ]);
  }, 60_000);

  describe("the disk mirror", () => {
    it("a new file two folders deep makes both folders, then the entry, then gains its id", async () => {
      await sleep(300);
      mkdirSync(join(knowledgeDir(), "Ventures/Alpha"), { recursive: true });
      writeFileSync(join(knowledgeDir(), "Ventures/Alpha/note.md"), "Plans for Alpha.\n");
      await until(() => /id: "/.test(readFileSync(join(knowledgeDir(), "Ventures/Alpha/note.md"), "utf8")), 20_000);
      const folders = (await logged("POST", "/knowledge/folders")).map((r) => r.body as Record<string, unknown>);
      expect(folders.map((f) => f.name)).toEqual(["Ventures", "Alpha"]);
      expect(folders[0]!.parent_folder_id ?? null).toBeNull();
      expect(folders[1]!.parent_folder_id).toEqual(expect.any(String));
      const created = (await logged("POST", "/knowledge")).filter((r) => r.path === "/api/knowledge");
      expect(created).toHaveLength(1);
      expect(created[0]!.body).toMatchObject({ title: "note", folder_id: expect.any(String) });
    }, 60_000);

    it("a moved entry is written again and nothing is deleted; a folder named outside is refused", async () => {
      const entry = (await cloud("POST", "/knowledge", { title: "Moving day", content: "Boxes." })) as { id: string };
      const folder = (await cloud("POST", "/knowledge/folders", { name: "Archive" })) as { id: string };
      await cloud("PATCH", `/knowledge/${entry.id}`, { folder_id: folder.id });
      await cloud("DELETE", "/__test/requests");
      FakeEventSource.last().push("knowledge_changed", { action: "entry_moved", entry_id: entry.id });
      await until(() => existsSync(join(knowledgeDir(), "Archive/Moving day.md")), 20_000);
      expect(readFileSync(join(knowledgeDir(), "Archive/Moving day.md"), "utf8")).toContain(`id: "${entry.id}"`);
      const outside = join(home, "keep-me");
      mkdirSync(outside, { recursive: true });
      FakeEventSource.last().push("knowledge_changed", { action: "folder_deleted", folder_name: "../.." });
      await sleep(1000);
      expect(existsSync(outside)).toBe(true);
      expect(existsSync(workspace)).toBe(true);
      expect(await logged("DELETE", "/knowledge")).toEqual([]);
    }, 60_000);
  });
});
