// The companion's hands on the tool endpoint: each verb of the page's action bridge is a tool,
// and a call goes to the caller's own computer through the ticket → claim → result exchange.
// A small "page" here plays the desktop program's side: it hears the tenant stream, claims and
// answers the way the action bridge does.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { DEMO_HELPER_IDS } from "../src/fixtures/demo.js";
import { accessOff, HANDS, NO_COMPANION, NO_DEVICE, PAGE_GONE, timedOut } from "../src/families/handTools.js";
import { openStream, signIn, start, until, type Harness } from "./helpers.js";

const DEVICE = "2b1c9a34-0d7e-4c1e-9f00-1234567890ab";
const CORVU = DEMO_HELPER_IDS.corvu;
const NOVA = DEMO_HELPER_IDS.nova;

interface Order {
  request_id: string;
  device_id: string;
  handle: string;
}

/** The desktop program's side of one signed-in user: its tenant stream and its device. */
class Page {
  private stream!: Awaited<ReturnType<typeof openStream>>;
  private taken = 0;
  constructor(
    private readonly h: Harness,
    readonly jwt: string,
  ) {}

  async open(register = true): Promise<this> {
    this.stream = await openStream(`${this.h.url}/api/stream?token=${this.jwt}`);
    if (register) assert.equal((await this.call("POST", "/api/local-actions/register", { device_id: DEVICE, name: "This computer", platform: "linux" })).status, 200);
    return this;
  }

  close(): void {
    this.stream.close();
  }

  call(method: string, path: string, body?: unknown) {
    return this.h.call(method, path, body, { Authorization: `Bearer ${this.jwt}` });
  }

  events(name: string): any[] {
    return this.stream
      .text()
      .split("\n\n")
      .filter((b) => b.startsWith(`event: ${name}\n`))
      .map((b) => JSON.parse(b.split("\n")[1]!.slice(6)));
  }

  /** The next order the stream brought, once it is there. */
  async nextOrder(ms = 3000): Promise<Order> {
    await until(() => this.events("local_action_request").length > this.taken, ms);
    return this.events("local_action_request")[this.taken++];
  }

  async claim(o: Order): Promise<{ status: number; body: any }> {
    return this.call("POST", "/api/local-actions/claim", { handle: o.handle });
  }

  async answer(o: Order, result: unknown, error: string | null = null): Promise<void> {
    assert.equal((await this.call("POST", "/api/local-actions/result", { request_id: o.request_id, result: error === null ? result : null, error })).status, 200);
  }
}

let h: Harness;
let jwt: string;
let rpcId = 0;

/** A tool call as the agent makes it, with the companion in the address. */
function toolCall(name: string, args: Record<string, unknown> = {}, opts: { helper?: string; token?: string; signal?: AbortSignal; id?: number } = {}) {
  const id = opts.id ?? ++rpcId;
  return fetch(`${h.url}/api/mcp/message?helper_id=${opts.helper ?? CORVU}&conversation_id=c1`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${opts.token ?? jwt}` },
    body: JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } }),
    signal: opts.signal ?? null,
  }).then(async (r) => ((await r.json()) as any).result as { content: any[]; isError: boolean });
}

const textOf = (r: { content: any[] }) => r.content.filter((c) => c.type === "text").map((c) => c.text).join("\n");

async function machineAccess(on: boolean, companion?: [string, boolean]) {
  const auth = { Authorization: `Bearer ${jwt}` };
  assert.equal((await h.call("POST", "/api/local-actions/access", { enabled: on }, auth)).status, 200);
  if (companion) assert.equal((await h.call("POST", `/api/local-actions/companions/${companion[0]}/access`, { enabled: companion[1] }, auth)).status, 200);
}

before(async () => {
  h = await start();
});
after(async () => {
  await h.close();
});
beforeEach(async () => {
  await h.s.reset();
  jwt = (await signIn(h)).jwt;
  await machineAccess(true);
});

describe("the hand tools", () => {
  test("one tool for every verb the page's action bridge runs, each with a schema from the one table", async () => {
    // The page's table, read from its source: its rows, and the verbs its dispatch handles itself
    // before it looks in the table.
    const here = dirname(fileURLToPath(import.meta.url));
    const bridge = readFileSync(join(here, "../../../web/src/services/actionBridge.ts"), "utf8");
    const table = bridge.indexOf("const ROWS");
    const rows = bridge.slice(table, bridge.indexOf("\n};", table));
    const pageVerbs = [...rows.matchAll(/^ {2}(\w+): /gm)].map((m) => m[1]!);
    const run = bridge.indexOf("export async function runLocalAction");
    const dispatch = bridge.slice(run, bridge.indexOf("const row =", run));
    const own = [...dispatch.matchAll(/case "(\w+)":/g)].map((m) => m[1]!);
    assert.ok(pageVerbs.length > 10 && own.length > 0, "the page's table and dispatch were read");
    const list = await fetch(`${h.url}/api/mcp/message`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${jwt}` },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list" }),
    }).then((r) => r.json() as Promise<any>);
    const tools = list.result.tools as Array<{ name: string; description: string; inputSchema: any }>;
    const names = tools.map((t) => t.name);
    assert.equal(new Set(names).size, names.length, "no tool twice");
    assert.deepEqual([...pageVerbs, ...own].filter((v) => !names.includes(v)), [], "every verb of the page is a tool");
    assert.deepEqual(HANDS.map((x) => x.verb).filter((v) => !pageVerbs.includes(v) && !own.includes(v)), [], "no tool the page cannot run");
    for (const t of tools.filter((x) => HANDS.some((y) => y.verb === x.name))) {
      assert.ok(t.description.length > 15, `${t.name} is described`);
      assert.equal(t.inputSchema.type, "object");
      for (const r of t.inputSchema.required) assert.ok(t.inputSchema.properties[r], `${t.name}: required ${r} is declared`);
      assert.equal("owner" in t.inputSchema.properties, false, `${t.name}: the cloud fills the tab owner`);
    }
    const click = tools.find((t) => t.name === "click_at")!.inputSchema;
    assert.deepEqual([click.properties.nx.type, click.properties.double.type, click.required], ["number", "boolean", ["nx", "ny"]]);
    // The knowledge tools stay.
    assert.ok(names.includes("search_knowledge") && names.includes("get_session_context"));
  });

  test("a call reaches the caller's computer for its companion and answers the page's value, failure or picture", async () => {
    const page = await new Page(h, jwt).open();
    const cases: Array<{ tool: string; args: Record<string, unknown>; claimArgs: Record<string, unknown>; reply: [unknown, string | null]; want: (r: { content: any[]; isError: boolean }) => void }> = [
      {
        tool: "type_text",
        args: { app: "Mousepad", text: "Grüße — 日本 ✓", stray: 1 },
        claimArgs: { app: "Mousepad", text: "Grüße — 日本 ✓" },
        reply: ["Typed 13 characters into Mousepad.", null],
        want: (r) => assert.deepEqual(r, { content: [{ type: "text", text: "Typed 13 characters into Mousepad." }], isError: false }),
      },
      {
        tool: "open_app",
        args: { app: "xterm" },
        claimArgs: { app: "xterm" },
        reply: [null, "That app is off-limits — terminals, Windows Settings, credential prompts and password managers are never opened or driven by a companion."],
        want: (r) => assert.deepEqual(r, { content: [{ type: "text", text: "That app is off-limits — terminals, Windows Settings, credential prompts and password managers are never opened or driven by a companion." }], isError: true }),
      },
      {
        tool: "list_apps",
        args: {},
        claimArgs: {},
        reply: [[{ name: "Mousepad", readable: true }], null],
        want: (r) => assert.deepEqual(JSON.parse(textOf(r)), [{ name: "Mousepad", readable: true }]),
      },
      {
        tool: "browser_open_page",
        args: { url: "http://127.0.0.1:1/x" },
        claimArgs: { url: "http://127.0.0.1:1/x", owner: "Corvu" },
        reply: [{ handle: "c-1", result: "Opened http://127.0.0.1:1/x" }, null],
        want: (r) => assert.equal(JSON.parse(textOf(r)).handle, "c-1"),
      },
      {
        tool: "capture_screen",
        args: {},
        claimArgs: {},
        reply: [{ displays: [{ monitor: "1", label: "main", png_base64: "iVBORw0KGgo=", width: 1512, height: 1000, refused: null }, { monitor: "2", label: "right", png_base64: "", width: 800, height: 600, refused: "A terminal is on this display." }], png_base64: "iVBORw0KGgo=", width: 1512, height: 1000 }, null],
        want: (r) => {
          assert.equal(r.isError, false);
          assert.deepEqual(r.content.filter((c) => c.type === "image"), [{ type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" }]);
          const words = JSON.parse(textOf(r));
          assert.deepEqual(words.displays.map((d: any) => [d.monitor, d.label, d.width, d.height, d.refused]), [["1", "main", 1512, 1000, null], ["2", "right", 800, 600, "A terminal is on this display."]]);
        },
      },
    ];
    for (const c of cases) {
      const pending = toolCall(c.tool, c.args);
      const o = await page.nextOrder();
      assert.equal(o.device_id, DEVICE);
      const claim = await page.claim(o);
      assert.deepEqual(claim.body, { verb: c.tool, args: c.claimArgs, helper_name: "Corvu" }, c.tool);
      await page.answer(o, c.reply[0], c.reply[1]);
      c.want(await pending);
    }
    // An argument of the wrong kind is refused before anything is ordered.
    const wrong = await toolCall("click_at", { nx: "half", ny: 0.5 });
    assert.deepEqual([wrong.isError, textOf(wrong)], [true, '"nx" must be a number.']);
    assert.equal(page.events("local_action_request").length, cases.length);
    page.close();
  });

  test("the cloud decides who may act: the switch, the companion's access, a companion at all, a running computer", async () => {
    const page = await new Page(h, jwt).open();
    await machineAccess(false);
    const off = await toolCall("open_app", { app: "Mousepad" });
    assert.deepEqual([off.isError, textOf(off)], [true, accessOff("Corvu", ["switch"])]);
    await machineAccess(true, [NOVA, false]);
    // Nova is not the main companion: off unless the user allowed her.
    const nova = await toolCall("type_text", { app: "Mousepad", text: "x" }, { helper: NOVA });
    assert.deepEqual([nova.isError, textOf(nova)], [true, accessOff("Nova", ["companion"])]);
    // Each refusal put a machine-access card on the user's screen, naming what is off.
    await until(() => page.events("machine_access_request").length === 2);
    assert.deepEqual(page.events("machine_access_request").map((e) => [e.helper_id, e.helper_name, e.needs, e.reason]), [
      [CORVU, "Corvu", ["switch"], "open an app"],
      [NOVA, "Nova", ["companion"], "type into an app"],
    ]);
    const nobody = await toolCall("list_apps", {}, { helper: "no-such-companion" });
    assert.deepEqual([nobody.isError, textOf(nobody)], [true, NO_COMPANION]);
    assert.equal(page.events("local_action_request").length, 0, "nothing was ordered");
    // A program that is not running (no stream open) is not sent anything.
    page.close();
    await until(() => h.s.streams.list().length === 0);
    const closed = await toolCall("list_apps");
    assert.deepEqual([closed.isError, textOf(closed)], [true, NO_DEVICE]);
  });

  test("a call never reaches another user's computer", async () => {
    const mine = await new Page(h, jwt).open();
    await h.call("POST", "/__test/users", { email: "other@example.com", password: "another long password" });
    const other = (await signIn(h, "other@example.com", "another long password")).jwt;
    await h.call("POST", "/api/local-actions/access", { enabled: true }, { Authorization: `Bearer ${other}` });
    // The other user runs no program: her call has no computer to go to, not mine.
    const hers = await toolCall("list_apps", {}, { token: other });
    assert.deepEqual([hers.isError, textOf(hers)], [true, NO_DEVICE]);
    // And with her own program running, her calls reach hers alone.
    const theirs = await new Page(h, other).open(false);
    await theirs.call("POST", "/api/local-actions/register", { device_id: "9a9a9a9a-0000-4000-8000-000000000001" });
    const pending = toolCall("list_apps", {}, { token: other });
    const o = await theirs.nextOrder();
    assert.equal(o.device_id, "9a9a9a9a-0000-4000-8000-000000000001");
    assert.equal((await mine.claim(o)).status, 404, "my page cannot claim her order");
    await theirs.claim(o);
    await theirs.answer(o, []);
    assert.equal((await pending).isError, false);
    assert.equal(mine.events("local_action_request").length, 0);
    mine.close();
    theirs.close();
  });

  test("calls of one computer run one at a time, in order; an abandoned call leaves no order waiting", async () => {
    const page = await new Page(h, jwt).open();
    const first = toolCall("type_text", { app: "Mousepad", text: "one" });
    const second = toolCall("press_keys", { app: "Mousepad", chord: "ctrl+s" });
    const quit = new AbortController();
    const third = toolCall("type_text", { app: "Mousepad", text: "abandoned" }, { signal: quit.signal }).catch(() => "aborted");
    const o1 = await page.nextOrder();
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(page.events("local_action_request").length, 1, "the second waits for the first");
    // The agent gives up on the third while it waits its turn.
    quit.abort();
    assert.equal(await third, "aborted");
    assert.equal((await page.claim(o1)).body.verb, "type_text");
    await page.answer(o1, "Typed 3 characters into Mousepad.");
    assert.equal(textOf(await first), "Typed 3 characters into Mousepad.");
    const o2 = await page.nextOrder();
    assert.equal((await page.claim(o2)).body.verb, "press_keys");
    await page.answer(o2, "Pressed ctrl+s in Mousepad.");
    assert.equal(textOf(await second), "Pressed ctrl+s in Mousepad.");
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(page.events("local_action_request").length, 2, "the abandoned call was never ordered");

    // Abandoned after its order went out, before the page claimed it: the ticket is taken back.
    const gone = new AbortController();
    const fourth = toolCall("list_apps", {}, { signal: gone.signal }).catch(() => "aborted");
    const o4 = await page.nextOrder();
    gone.abort();
    assert.equal(await fourth, "aborted");
    await new Promise((r) => setTimeout(r, 50));
    assert.equal((await page.claim(o4)).status, 404);

    // The client's own cancellation does the same.
    const fifth = toolCall("list_apps", {}, { id: 5005 });
    const o5 = await page.nextOrder();
    await fetch(`${h.url}/api/mcp/message?helper_id=${CORVU}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${jwt}` },
      body: JSON.stringify({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 5005 } }),
    });
    assert.equal((await fifth).isError, true);
    assert.equal((await page.claim(o5)).status, 404);
    page.close();
  });

  test("a client that takes event streams gets the answer as the stream's one message, the stream open at once", async () => {
    const page = await new Page(h, jwt).open();
    const res = await fetch(`${h.url}/api/mcp/message?helper_id=${CORVU}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream", Authorization: `Bearer ${jwt}` },
      body: JSON.stringify({ jsonrpc: "2.0", id: 77, method: "tools/call", params: { name: "list_apps", arguments: {} } }),
    });
    // The head comes before the page has even been asked to act.
    assert.equal(res.headers.get("content-type"), "text/event-stream; charset=utf-8");
    const o = await page.nextOrder();
    await page.claim(o);
    await page.answer(o, [{ name: "Mousepad" }]);
    const events = (await res.text()).split("\n\n").filter((b) => b.startsWith("event: message\n"));
    assert.equal(events.length, 1);
    const msg = JSON.parse(events[0]!.split("\n")[1]!.slice(6));
    assert.deepEqual([msg.id, msg.result.isError, JSON.parse(msg.result.content[0].text)], [77, false, [{ name: "Mousepad" }]]);
    page.close();
  });

  test("a call answers within its bound: the page never answers, or the program closes mid-task", async () => {
    assert.equal((await h.call("POST", "/__test/mcp/limits", { wait_ms: 300, gone_ms: 200 })).status, 200);
    const page = await new Page(h, jwt).open();
    const silent = toolCall("list_apps");
    await page.claim(await page.nextOrder());
    const late = await silent;
    assert.deepEqual([late.isError, textOf(late)], [true, timedOut(300)]);

    assert.equal((await h.call("POST", "/__test/mcp/limits", { wait_ms: 60_000, gone_ms: 200 })).status, 200);
    const started = Date.now();
    const mid = toolCall("type_text", { app: "Mousepad", text: "long" });
    await page.claim(await page.nextOrder());
    page.close();
    const closed = await mid;
    assert.deepEqual([closed.isError, textOf(closed)], [true, PAGE_GONE]);
    assert.ok(Date.now() - started < 5000, "the closed program was noticed long before the bound");
  });
});
