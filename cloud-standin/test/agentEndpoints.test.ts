import { test } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_MODEL_KEY } from "../src/families/model.js";
import { signIn, start, type Harness } from "./helpers.js";

const KEY = { "x-api-key": DEFAULT_MODEL_KEY };

/** A main-loop turn of the agent: it carries tool definitions. */
function turn(text: string, extra: Record<string, unknown> = {}) {
  return { model: "m", max_tokens: 64, tools: [{ name: "Read", input_schema: { type: "object" } }], messages: [{ role: "user", content: [{ type: "text", text }] }], ...extra };
}

/** The server-sent events of a streamed answer, in order. */
async function events(h: Harness, body: unknown, headers: Record<string, string> = KEY): Promise<{ status: number; list: Array<{ event: string; data: any }>; broken: boolean }> {
  const res = await fetch(`${h.url}/v1/messages?beta=true`, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) });
  let text = "";
  let broken = false;
  // Read piece by piece: a stream dropped mid-answer still yields what came before the break.
  const reader = res.body!.getReader();
  const dec = new TextDecoder();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      text += dec.decode(value, { stream: true });
    }
  } catch {
    broken = true;
  }
  const list = text
    .split("\n\n")
    .filter((b) => b.startsWith("event: "))
    .map((b) => {
      const [e, d] = b.split("\n");
      return { event: e!.slice(7), data: JSON.parse(d!.slice(6)) };
    });
  return { status: res.status, list, broken };
}

const deltas = (list: Array<{ event: string; data: any }>) => list.filter((e) => e.event === "content_block_delta").map((e) => e.data.delta.text ?? e.data.delta.partial_json);

test("the model endpoint answers scripted turns: pieces, a tool use then text, errors, a broken stream; the first turn and side requests get the default", async () => {
  const h = await start();
  try {
    await h.s.reset();
    const queued = await h.call("POST", "/__test/model/script", {
      replies: [{ text: "abcdef", pieces: 3, cache_read: 7 }, { tool: "mcp__corvu-tools__list_companions", input: { a: 1 } }, { text: "done" }, { status: 529 }, { text: "xyz", pieces: 3, cut_after: 1 }],
    });
    assert.equal(queued.status, 201);

    // A session's bootstrap and a request without tools leave the queue alone.
    const boot = await events(h, turn("You are X.\n\nAcknowledge with one word: READY", { stream: true }));
    assert.deepEqual(deltas(boot.list), ["READY"]);
    const side = await h.call("POST", "/v1/messages", { model: "m", max_tokens: 1, messages: [{ role: "user", content: "title?" }] }, KEY);
    assert.deepEqual(side.body.content, [{ type: "text", text: "OK" }]);

    const a = await events(h, turn("q1", { stream: true }));
    assert.equal(a.status, 200);
    assert.deepEqual(a.list.map((e) => e.event), ["message_start", "content_block_start", "content_block_delta", "content_block_delta", "content_block_delta", "content_block_stop", "message_delta", "message_stop"]);
    assert.deepEqual(deltas(a.list), ["ab", "cd", "ef"]);
    assert.equal(a.list[0]!.data.message.usage.cache_read_input_tokens, 7);

    const tool = await events(h, turn("q2", { stream: true }));
    const start_ = tool.list.find((e) => e.event === "content_block_start")!.data.content_block;
    assert.equal(start_.type, "tool_use");
    assert.equal(start_.name, "mcp__corvu-tools__list_companions");
    assert.deepEqual(deltas(tool.list), ['{"a":1}']);
    assert.equal(tool.list.find((e) => e.event === "message_delta")!.data.delta.stop_reason, "tool_use");
    // The tool's result takes the next reply, here answered whole (not streamed).
    const after = await h.call("POST", "/v1/messages", { ...turn("x"), messages: [{ role: "user", content: [{ type: "tool_result", tool_use_id: start_.id, content: "[]" }] }] }, KEY);
    assert.deepEqual(after.body.content, [{ type: "text", text: "done" }]);

    const overloaded = await h.call("POST", "/v1/messages", turn("q3"), KEY);
    assert.equal(overloaded.status, 529);
    assert.equal(overloaded.body.error.type, "overloaded_error");

    const cut = await events(h, turn("q4", { stream: true }));
    assert.deepEqual(deltas(cut.list), ["x"]);
    assert.ok(cut.broken && !cut.list.some((e) => e.event === "message_stop"));

    const wrongKey = await h.call("POST", "/v1/messages", turn("q5"), { "x-api-key": "nope" });
    assert.equal(wrongKey.status, 401);
    assert.equal(wrongKey.body.error.type, "authentication_error");
    assert.equal((await h.call("POST", "/v1/messages/count_tokens", turn("count me"), KEY)).body.input_tokens > 0, true);

    const log = (await h.call("GET", "/__test/model/requests")).body.requests as Array<Record<string, any>>;
    assert.deepEqual(log.map((r) => r.replied), ["default", "default", "script", "script", "script", "error 529", "cut", "error 401", "count"]);
    assert.equal(log[4]!.tool_results[0].text, "[]");
    assert.equal(log[2]!.last_user_text, "q1");
    assert.equal((await h.call("POST", "/__test/model/script", { replies: [{ status: 200 }] })).status, 400);
  } finally {
    await h.close();
  }
});

test("a reply with `match` waits for its question, and a slow first piece holds only the text", async () => {
  const h = await start();
  try {
    await h.s.reset();
    await h.call("POST", "/__test/model/script", { replies: [{ match: "beta", text: "B" }, { match: "alpha", text: "A", first_delay_ms: 300 }] });
    const t0 = Date.now();
    const a = await h.call("POST", "/v1/messages", turn("alpha?"), KEY);
    assert.ok(Date.now() - t0 >= 290);
    assert.deepEqual(a.body.content, [{ type: "text", text: "A" }]);
    assert.deepEqual((await h.call("POST", "/v1/messages", turn("beta?"), KEY)).body.content, [{ type: "text", text: "B" }]);
    const long = await events(h, (await h.call("POST", "/__test/model/script", { replies: [{ long: 1000 }] }), turn("long", { stream: true })));
    assert.equal(deltas(long.list).join("").length, 1000);
    assert.equal(deltas(long.list).length, 16);
  } finally {
    await h.close();
  }
});

test("the tool endpoint speaks the tool protocol for a signed-in session and refuses any other token", async () => {
  const h = await start();
  try {
    await h.s.reset();
    const { jwt } = await signIn(h);
    const auth = { Authorization: `Bearer ${jwt}` };
    const helpers = (await h.call("GET", "/api/helpers", undefined, auth)).body as Array<{ id: string; name: string }>;
    const helper = helpers[0]!;
    // The session settings name the base the bridge puts "/api/mcp/message" after.
    const init_ = (await h.call("GET", `/api/byo-sub/session-init/${encodeURIComponent(helper.id)}`, undefined, auth)).body;
    assert.equal(init_.api_base_url, h.url);
    assert.equal(init_.jwt_token, jwt);
    const at = `/api/mcp/message?helper_id=${encodeURIComponent(helper.id)}&conversation_id=conv_1`;

    const init = await h.call("POST", at, { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "t", version: "1" } } }, auth);
    assert.equal(init.status, 200);
    assert.equal(init.body.result.protocolVersion, "2025-03-26");
    assert.equal(init.body.result.serverInfo.name, "corvu-tools");
    assert.equal((await h.call("POST", at, { jsonrpc: "2.0", method: "notifications/initialized" }, auth)).status, 202);

    const list = await h.call("POST", at, { jsonrpc: "2.0", id: 2, method: "tools/list" }, auth);
    assert.deepEqual(list.body.result.tools.map((t: { name: string }) => t.name).slice(0, 4), ["list_companions", "read_knowledge_entry", "search_knowledge", "get_session_context"]);

    const call = (id: number, name: string, args: Record<string, unknown> = {}) => h.call("POST", at, { jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } }, auth);
    const companions = JSON.parse((await call(3, "list_companions")).body.result.content[0].text);
    assert.deepEqual(companions.map((c: { id: string }) => c.id), helpers.filter((x: any) => x.archived !== true).map((x) => x.id));
    const ctx = JSON.parse((await call(4, "get_session_context")).body.result.content[0].text);
    assert.deepEqual(ctx, { helper_id: helper.id, helper_name: helper.name, conversation_id: "conv_1" });
    const hits = JSON.parse((await call(5, "search_knowledge", { query: "beta" })).body.result.content[0].text) as Array<{ title: string }>;
    assert.ok(hits.length > 0);
    const entry = (await call(6, "read_knowledge_entry", { title: hits[0]!.title })).body.result;
    assert.equal(entry.isError, false);
    assert.match(entry.content[0].text, /beta/i);
    assert.equal((await call(7, "read_knowledge_entry", { title: "No such entry" })).body.result.isError, true);
    assert.equal((await call(8, "nope")).body.error.code, -32602);
    assert.equal((await h.call("POST", at, { jsonrpc: "2.0", id: 9, method: "resources/list" }, auth)).body.error.code, -32601);
    assert.equal((await h.call("GET", at, undefined, auth)).status, 405);

    assert.equal((await h.call("POST", at, { jsonrpc: "2.0", id: 10, method: "tools/list" }, { Authorization: "Bearer not-a-session" })).status, 401);
    assert.equal((await h.call("POST", at, { jsonrpc: "2.0", id: 11, method: "tools/list" })).status, 401);

    const calls = (await h.call("GET", "/__test/mcp/calls")).body.calls as Array<Record<string, unknown>>;
    const ran = calls.filter((c) => c.method === "tools/call");
    assert.equal(ran.length, 6);
    assert.ok(ran.every((c) => c.helper_id === helper.id && c.conversation_id === "conv_1" && typeof c.user_id === "string"));
  } finally {
    await h.close();
  }
});

test("a scripted tool use reads its input off the tool result it follows, and the log keeps each image's kind and size", async () => {
  const h = await start();
  try {
    await h.s.reset();
    await h.call("POST", "/__test/model/script", { replies: [{ tool: "t1" }, { tool: "t2", input: { app: "Mousepad" }, input_from: { locator: '"locator":"([^"]+)"', handle: "no (match)" } }, { text: "done" }] });
    const first = await h.call("POST", "/v1/messages", turn("go"), KEY);
    const id = first.body.content.find((b: any) => b.type === "tool_use").id;
    // A 3 × 2 PNG's header is all the log reads.
    const png = Buffer.alloc(33);
    png.writeUInt32BE(0x89504e47, 0);
    png.write("IHDR", 12, "latin1");
    png.writeUInt32BE(3, 16);
    png.writeUInt32BE(2, 20);
    const result = { type: "tool_result", tool_use_id: id, content: [{ type: "text", text: '[{"role":"text","locator":"Text\\tNote\\t0.1"}]' }, { type: "image", source: { type: "base64", media_type: "image/png", data: png.toString("base64") } }] };
    const second = await h.call("POST", "/v1/messages", { ...turn("x"), messages: [{ role: "user", content: [result] }] }, KEY);
    assert.deepEqual(second.body.content.find((b: any) => b.type === "tool_use").input, { app: "Mousepad", locator: "Text\tNote\t0.1" });
    const log = (await h.call("GET", "/__test/model/requests")).body.requests as Array<Record<string, any>>;
    assert.deepEqual(log[1]!.tool_results[0].images, [{ media_type: "image/png", bytes: 33, width: 3, height: 2 }]);
    assert.equal((await h.call("POST", "/__test/model/script", { replies: [{ tool: "t", input_from: { a: "(" } }] })).status, 400);
  } finally {
    await h.close();
  }
});
