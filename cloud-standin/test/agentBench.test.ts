import { test } from "node:test";
import assert from "node:assert/strict";
import { openStream, signIn, start, until } from "./helpers.js";

test("the agent test bench: settings changes, a test text reported as a tool run, and an audible preview", async () => {
  const h = await start();
  try {
    const { jwt } = await signIn(h);
    const auth = { Authorization: `Bearer ${jwt}` };
    const cfg = (await h.call("GET", "/api/communications/agent-config", undefined, auth)).body;
    assert.ok(cfg.all_properties.every((p: Record<string, unknown>) => typeof p.property_id === "string" && typeof p.status === "string"));

    const patched = await h.call("PATCH", "/api/communications/agent-config/phone", { config: { marketed_property_ids: [] } }, auth);
    assert.equal(patched.status, 200);
    assert.deepEqual(patched.body.marketed_property_ids, []);
    assert.equal((await h.call("PATCH", "/api/communications/agent-config/fax", { name: "x" }, auth)).status, 404);

    const s = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(jwt)}`);
    try {
      const sent = await h.call("POST", "/api/communications/sms/test", { body: "Is Oak House free?" }, auth);
      assert.match(sent.body.response, /Oak House/);
      await until(() => s.text().includes("event: tool_executed"));
      assert.match(s.text(), /"channel":"sms"/);
    } finally {
      s.close();
    }
    assert.equal((await h.call("POST", "/api/communications/sms/test", { body: "  " }, auth)).status, 422);

    const voices = (await h.call("GET", "/api/voices?gender=female&limit=10", undefined, auth)).body.voices;
    assert.ok(voices.length > 0 && voices.every((v: Record<string, unknown>) => typeof v.adjectives === "string"));
    const preview = await h.call("POST", `/api/voices/preview?voice_id=${voices[0].id}&agent_name=Riley&text=Hi`, undefined, auth);
    assert.equal(preview.status, 200);
    assert.ok(Buffer.from(preview.body.audio_base64, "base64").length >= 4);
  } finally {
    await h.close();
  }
});
