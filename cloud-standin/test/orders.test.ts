import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { openStream, signIn, start, until, type Harness } from "./helpers.js";
import { DEMO_HELPER_IDS } from "../src/fixtures/index.js";

let h: Harness;
let jwt: string;
let userId: string;
const auth = () => ({ Authorization: `Bearer ${jwt}` });
before(async () => {
  h = await start();
});
after(async () => h.close());
beforeEach(async () => {
  await h.call("POST", "/__test/reset");
  jwt = (await signIn(h)).jwt;
  userId = JSON.parse(Buffer.from(jwt.split(".")[1]!, "base64url").toString()).sub;
});

describe("orders to answer on the user's own agent", () => {
  test("a turn for a stored conversation goes to the user's stream and its relayed reply is stored", async () => {
    const conv = (await h.call("POST", "/api/conversations", { title: "Nova Chat", primary_helper_id: DEMO_HELPER_IDS.nova }, auth())).body;
    const s = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(jwt)}`);
    await until(() => h.s.streams.list().length === 1);
    const ordered = await h.call("POST", "/__test/byo-sub/turn", { user_id: userId, conversation_id: conv.id, user_content: "Find the rent roll", dispatch_task_id: "t9" });
    assert.equal(ordered.status, 201);
    assert.equal(ordered.body.helper_id, DEMO_HELPER_IDS.nova);
    assert.equal(ordered.body.user_id, undefined);
    await until(() => s.text().includes("event: byo_sub_prompt"));
    assert.match(s.text(), /"user_content":"Find the rent roll"/);
    const id = ordered.body.message_id;
    await h.call("POST", `/api/conversations/${conv.id}/byo-sub-stream`, { message_id: id, delta: "Found" }, auth());
    await h.call("POST", `/api/conversations/${conv.id}/byo-sub-stream`, { message_id: id, done: true, full_text: "Found it.", dispatch_task_id: "t9" }, auth());
    const messages = (await h.call("GET", `/api/conversations/${conv.id}/messages`, undefined, auth())).body;
    assert.deepEqual(messages.map((m: { content: string; direction: string }) => [m.direction, m.content]), [["outbound", "Found it."]]);
    s.close();
  });

  test("a background run makes its task, and its result completes it", async () => {
    const s = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(jwt)}`);
    await until(() => h.s.streams.list().length === 1);
    const ordered = await h.call("POST", "/__test/byo-sub/background", { user_id: userId, user_content: "Summarise" });
    assert.equal(ordered.status, 201);
    await until(() => s.text().includes("event: byo_sub_background"));
    const done = await h.call("POST", "/api/conversations/byo-sub/background-result", { task_id: ordered.body.task_id, result_text: "All quiet." }, auth());
    assert.equal(done.status, 200);
    const task = (await h.call("GET", `/api/tasks/${ordered.body.task_id}`, undefined, auth())).body;
    assert.equal(task.status, "completed");
    s.close();
  });

  test("an order without a user, or for a conversation it does not have, is refused", async () => {
    assert.equal((await h.call("POST", "/__test/byo-sub/turn", { conversation_id: "conv_x" })).status, 400);
    assert.equal((await h.call("POST", "/__test/byo-sub/turn", { user_id: userId, conversation_id: "conv_x" })).status, 404);
    assert.equal((await h.call("POST", "/__test/byo-sub/background", {})).status, 400);
  });
});
