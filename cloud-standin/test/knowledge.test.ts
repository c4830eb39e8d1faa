import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { openStream, signIn, start, until, type Harness } from "./helpers.js";

let h: Harness;
let auth: Record<string, string>;
before(async () => {
  h = await start();
});
after(async () => h.close());
beforeEach(async () => {
  await h.call("POST", "/__test/reset");
  auth = { Authorization: `Bearer ${(await signIn(h)).jwt}` };
});

async function upload(name: string, type: string, body: string) {
  const form = new FormData();
  form.append("file", new Blob([body], { type }), name);
  const res = await fetch(`${h.url}/api/files/upload`, { method: "POST", headers: auth, body: form });
  return (await res.json()) as { id: string };
}

describe("what the knowledge, skills, tools and library views read", () => {
  test("a file's content comes as a download address, and as text for text files", async () => {
    const md = await upload("guide.md", "text/markdown", "# Guide\nSteps.");
    const png = await upload("shot.png", "image/png", "\x89PNG");
    const a = await h.call("GET", `/api/files/${md.id}/content`, undefined, auth);
    assert.equal(a.status, 200);
    assert.equal(a.body.content, "# Guide\nSteps.");
    assert.equal(a.body.name, "guide.md");
    const bytes = await fetch(a.body.download_url);
    assert.equal(await bytes.text(), "# Guide\nSteps.");
    const b = await h.call("GET", `/api/files/${png.id}/content`, undefined, auth);
    assert.equal(typeof b.body.download_url, "string");
    assert.equal("content" in b.body, false);
    assert.equal((await h.call("GET", "/api/files/nope/content", undefined, auth)).status, 404);
  });

  test("scripts keep the language they were created with", async () => {
    const js = await h.call("POST", "/api/functions", { name: "a", function_type: "code", code_source: "x", language: "javascript" }, auth);
    assert.equal(js.status, 201);
    assert.equal(js.body.code_language, "javascript");
    assert.equal((await h.call("POST", "/api/functions", { description: "no name" }, auth)).status, 422);
  });

  test("webhook integrations are saved in the page's write keys and read back in its read keys", async () => {
    const inbound = await h.call("POST", "/api/webhook-integrations", {
      name: "Orders",
      direction: "inbound",
      http_method: "POST",
      webhook_auth_type: "header",
      webhook_auth_config: JSON.stringify({ header_name: "X-Secret", header_value: "s3" }),
      response_mode: "after_processing",
    }, auth);
    assert.equal(inbound.status, 201);
    assert.deepEqual(inbound.body.auth_config, { header_name: "X-Secret", header_value: "s3" });
    const tool = await h.call("POST", "/api/webhook-integrations", {
      name: "Weather",
      http_method: "GET",
      url_pattern: "https://api.example.com/w",
      headers_template: '{\n  "Authorization": "Bearer abc"\n}',
      query_template: '{"q": "x"}',
    }, auth);
    assert.equal(tool.body.direction, "outbound");
    assert.deepEqual(tool.body.headers, { Authorization: "Bearer abc" });
    assert.deepEqual(tool.body.query_params, { q: "x" });
    const patched = await h.call("PATCH", `/api/webhook-integrations/${tool.body.id}`, { headers_template: "not json" }, auth);
    assert.equal(patched.body.headers, "not json");
    assert.equal(patched.body.direction, "outbound");
    const list = await h.call("GET", "/api/webhook-integrations", undefined, auth);
    assert.deepEqual(list.body.webhooks.map((w: { name: string }) => w.name), ["Orders", "Weather"]);
  });

  test("knowledge and skill-pack changes reach the tenant stream", async () => {
    const s = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(auth.Authorization!.slice(7))}`);
    await until(() => h.s.streams.list().length === 1);
    const e = await h.call("POST", "/api/knowledge", { title: "Note", content: "x" }, auth);
    await h.call("PATCH", `/api/knowledge/${e.body.id}`, { title: "Renamed" }, auth);
    await h.call("PATCH", `/api/knowledge/${e.body.id}`, { content: "y", helper_name: "Nova" }, auth);
    const p = await h.call("POST", "/api/skill-packs", { name: "My Skill", description: "" }, auth);
    await h.call("DELETE", `/api/skill-packs/${p.body.id}`, undefined, auth);
    await until(() => (s.text().match(/event: skill_packs_changed/g) ?? []).length === 2);
    const text = s.text();
    // The user's own changes carry no title (the page announces none); a companion's carry both.
    assert.match(text, /event: knowledge_changed\ndata: \{"action":"created","entry_id":"[^"]+","folder_id":null,"folder_name":null\}/);
    assert.match(text, /"action":"updated","entry_id":"[^"]+","folder_id":null,"folder_name":null\}/);
    assert.match(text, /"action":"updated","entry_id":"[^"]+","folder_id":null,"folder_name":null,"title":"Renamed","helper_name":"Nova"\}/);
    assert.match(text, /"action":"deleted","skill_pack_id":"[^"]+","pack_id":"[^"]+","slug":"my-skill"/);
    s.close();
  });
});
