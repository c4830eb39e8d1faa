// The families' stored behaviour: events that reach the tenant stream, the integration sign-in
// page, local-road turns stored by message id, secrets kept out of addresses and replies, and
// the demo business data.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { orderLocalAction } from "../src/families/index.js";
import { DEMO_HELPER_IDS, DEMO_PROPERTIES, demoFinancials, knowledgeEntry } from "../src/fixtures/index.js";
import { openStream, signIn, start, until, type Harness } from "./helpers.js";

let h: Harness;
let jwt: string;
const auth = () => ({ Authorization: `Bearer ${jwt}` });
const call = (method: string, path: string, body?: unknown) => h.call(method, path, body, auth());

/** The named events that arrived on a stream so far. */
function events(raw: string): Array<{ event: string; data: any }> {
  return raw
    .split("\n\n")
    .map((block) => {
      const name = /^event: (.*)$/m.exec(block)?.[1];
      const data = block.split("\n").filter((l) => l.startsWith("data: ")).map((l) => l.slice(6)).join("\n");
      return name ? { event: name, data: JSON.parse(data) } : null;
    })
    .filter((e): e is { event: string; data: any } => e !== null);
}

async function withStream(run: () => Promise<void>, until_: (seen: ReturnType<typeof events>) => boolean = () => true) {
  const s = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(jwt)}`);
  assert.equal(s.status, 200);
  try {
    await run();
    await until(() => until_(events(s.text())));
    return events(s.text());
  } finally {
    s.close();
  }
}

before(async () => {
  h = await start();
});
after(async () => h.close());
beforeEach(async () => {
  await h.call("POST", "/__test/reset");
  jwt = (await signIn(h)).jwt;
});

describe("knowledge changes reach the tenant stream", () => {
  test("each change announces its action with the fields the mirror reads", async () => {
    const seen = await withStream(
      async () => {
        const folder = (await call("POST", "/api/knowledge/folders", { name: "Leases" })).body;
        const entry = (await call("POST", "/api/knowledge", { title: "Lease notes", content: "Rent", helper_name: "Nova" })).body;
        assert.equal((await call("PATCH", `/api/knowledge/${entry.id}`, { content: "Rent is due" })).status, 200);
        assert.equal((await call("POST", `/api/knowledge/folders/${folder.id}/move-entries`, [entry.id])).status, 200);
        assert.equal((await call("PATCH", `/api/knowledge/folders/${folder.id}`, { name: "Tenancy" })).status, 200);
        assert.equal((await call("DELETE", `/api/knowledge/${entry.id}`)).status, 204);
        assert.equal((await call("DELETE", `/api/knowledge/folders/${folder.id}`)).status, 204);
      },
      (s) => s.filter((e) => e.event === "knowledge_changed").length >= 7,
    );
    const changes = seen.filter((e) => e.event === "knowledge_changed").map((e) => e.data);
    assert.deepEqual(
      changes.map((d) => d.action),
      ["folder_created", "created", "updated", "entries_moved", "folder_renamed", "deleted", "folder_deleted"],
    );
    assert.equal(changes[1].helper_name, "Nova");
    assert.equal(changes[1].title, "Lease notes");
    assert.ok(changes[3].entry_ids.length === 1 && changes[3].folder_name === "Leases");
    assert.deepEqual([changes[4].old_name, changes[4].folder_name], ["Leases", "Tenancy"]);
  });

  test("entries keep derived fields true and folders refuse clashes and loops", async () => {
    const e = (await call("POST", "/api/knowledge", { title: "A plan", content: "See [[Welcome]] and [[Q1 plan]]" })).body;
    assert.deepEqual([e.wikilinks, e.word_count, e.slug], [["Welcome", "Q1 plan"], 5, "a-plan"]);
    const edited = (await call("PATCH", `/api/knowledge/${e.id}`, { content: "Just text" })).body;
    assert.deepEqual([edited.wikilinks, edited.word_count, edited.version, edited.id], [[], 2, 2, e.id]);

    const top = (await call("POST", "/api/knowledge/folders", { name: "Top" })).body;
    const sub = (await call("POST", "/api/knowledge/folders", { name: "Sub", parent_folder_id: top.id })).body;
    const cases: Array<[string, string, unknown, number]> = [
      ["PATCH", `/api/knowledge/folders/${sub.id}`, { name: "Top", parent_folder_id: null }, 409],
      ["POST", "/api/knowledge/folders", { name: "Top" }, 409],
      ["PATCH", `/api/knowledge/folders/${top.id}`, { parent_folder_id: sub.id }, 409],
      ["PATCH", `/api/knowledge/folders/${top.id}`, { parent_folder_id: top.id }, 409],
      ["POST", "/api/knowledge/folders", { name: "  " }, 422],
      ["POST", "/api/knowledge/folders", { name: "Lost", parent_folder_id: "nope" }, 404],
      ["POST", `/api/knowledge/folders/${top.id}/move-entries`, ["nope"], 404],
    ];
    for (const [method, path, body, status] of cases) {
      const r = await call(method, path, body);
      assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}`);
      assert.equal(typeof r.body.detail, "string");
    }
  });

  test("the shared fixture builds the same entry the stand-in stores", async () => {
    const stored = (await call("POST", "/api/knowledge", { title: "Same", content: "one two" })).body;
    assert.deepEqual(stored, knowledgeEntry(stored.id, { title: "Same", content: "one two", sort_order: stored.sort_order }, stored.created_at));
  });
});

describe("automations", () => {
  test("run-now answers at once, then the run starts and completes on the stream", async () => {
    const task = (await call("POST", "/api/recurring-tasks", { name: "Digest", prompt: "Sum up the week" })).body;
    let runId = "";
    const seen = await withStream(
      async () => {
        const r = await call("POST", `/api/recurring-tasks/${task.id}/run-now`);
        assert.equal(r.status, 202);
        runId = r.body.run_id;
      },
      (s) => s.some((e) => e.event === "recurring_task_completed"),
    );
    const runEvents = seen.filter((e) => e.event.startsWith("recurring_task_"));
    assert.deepEqual(runEvents.map((e) => e.event), ["recurring_task_started", "recurring_task_completed"]);
    assert.deepEqual(runEvents.map((e) => [e.data.task_id, e.data.run_id]), [[task.id, runId], [task.id, runId]]);
    const run = (await call("GET", `/api/recurring-tasks/${task.id}/runs/${runId}`)).body;
    assert.equal(run.status, "completed");
    assert.equal((await call("GET", `/api/recurring-tasks/${task.id}`)).body.run_count, 1);
  });

  test("a run whose companion is gone fails on the stream, with its reason on the run", async () => {
    const task = (await call("POST", "/api/recurring-tasks", { name: "Orphan", prompt: "p", target_companion_id: "helper_gone" })).body;
    let runId = "";
    const seen = await withStream(
      async () => {
        runId = (await call("POST", `/api/recurring-tasks/${task.id}/run-now`)).body.run_id;
      },
      (s) => s.some((e) => e.event === "recurring_task_failed"),
    );
    assert.deepEqual(
      seen.filter((e) => e.event.startsWith("recurring_task_")).map((e) => e.event),
      ["recurring_task_started", "recurring_task_failed"],
    );
    const run = (await call("GET", `/api/recurring-tasks/${task.id}/runs/${runId}`)).body;
    assert.equal(run.status, "failed");
    assert.match(run.error, /no longer exists/);
  });

  test("creation needs a name and a prompt", async () => {
    for (const body of [{ name: "x" }, { prompt: "y" }, { name: " ", prompt: "y" }]) {
      assert.equal((await call("POST", "/api/recurring-tasks", body)).status, 422, JSON.stringify(body));
    }
    assert.equal((await call("POST", "/api/recurring-tasks", "text")).status, 400);
  });
});

describe("integration sign-in", () => {
  test("the stand-in's own sign-in page connects the service and says so on the stream", async () => {
    const start_ = (await call("GET", "/api/integrations/composio/gmail/connect")).body;
    assert.equal(start_.needs_api_key, false);
    const page = new URL(start_.auth_url);
    assert.equal(page.host, new URL(h.url).host);
    const html = await (await fetch(start_.auth_url)).text();
    assert.match(html, /Connect Gmail/);
    const seen = await withStream(
      async () => {
        const done = await fetch(start_.auth_url, { method: "POST" });
        assert.equal(done.status, 200);
        assert.match(await done.text(), /Connected/);
      },
      (s) => s.some((e) => e.event === "integration_connected"),
    );
    assert.equal(seen.find((e) => e.event === "integration_connected")!.data.toolkit, "gmail");
    const list = (await call("GET", "/api/integrations")).body;
    assert.deepEqual(list.map((i: any) => [i.composio_toolkit, i.status]), [["gmail", "connected"]]);
    // The link works once, and only with its own state.
    assert.equal((await fetch(start_.auth_url, { method: "POST" })).status, 400);
    assert.equal((await fetch(`${h.url}/api/integrations/composio/gmail/authorize?state=guess`)).status, 400);
  });

  test("services that take a key say so, and a short key is refused", async () => {
    assert.deepEqual((await call("GET", "/api/integrations/composio/openweather/connect")).body, { needs_api_key: true, auth_url: null });
    assert.equal((await call("POST", "/api/integrations/composio/openweather/connect-api-key", { api_key: "short" })).status, 422);
    assert.equal((await call("GET", "/api/integrations/composio/nosuch/connect")).status, 404);
  });
});

describe("secrets", () => {
  test("bot tokens are read from the query, redacted in the log and never answered", async () => {
    const token = "123456789:AAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const inBody = await call("POST", "/api/integrations/telegram/bots", { helper_id: DEMO_HELPER_IDS.nova, bot_token: token });
    assert.notEqual(inBody.status, 201);
    const bot = await call("POST", `/api/integrations/telegram/bots?helper_id=${DEMO_HELPER_IDS.nova}&bot_token=${encodeURIComponent(token)}`);
    assert.equal(bot.status, 201);
    assert.ok(!JSON.stringify(bot.body).includes(token));
    assert.equal(bot.body.token_masked, "••••AAAA");
    const next = "987654321:BBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
    assert.equal((await call("POST", `/api/integrations/telegram/bots/${bot.body.id}/rotate-token?new_token=${encodeURIComponent(next)}`)).status, 200);
    assert.equal((await call("POST", `/api/integrations/telegram/bots/${bot.body.id}/rotate-token?new_token=not%20a%20token`)).status, 422);
    assert.ok(!JSON.stringify((await call("GET", "/api/integrations/telegram/bots")).body).includes(token));
    assert.ok(!JSON.stringify(h.s.log).includes(token) && !JSON.stringify(h.s.log).includes(next), "the request log redacts bot tokens");
  });

  test("custom integration credentials are stored masked", async () => {
    const r = await call("POST", "/api/custom-integrations", { service_name: "Acme", credentials: [{ key: "api_key", label: "Key", value: "acme-secret-1234" }] });
    assert.deepEqual(r.body.credentials, [{ key: "api_key", label: "Key", value_masked: "••••1234" }]);
    assert.ok(!JSON.stringify((await call("GET", "/api/custom-integrations")).body).includes("acme-secret"));
  });

  test("a file's download address works only with its signature", async () => {
    const form = new FormData();
    form.append("file", new Blob(["hello world"], { type: "text/plain" }), "hello.txt");
    form.append("tags", "a, b");
    const up = await fetch(`${h.url}/api/files/upload`, { method: "POST", headers: auth(), body: form });
    const file = (await up.json()) as any;
    assert.deepEqual([up.status, file.name, file.size_bytes, file.tags], [201, "hello.txt", 11, ["a", "b"]]);
    const content = (await call("GET", `/api/files/${file.id}/content`)).body;
    assert.equal(await (await fetch(content.download_url)).text(), "hello world");
    const forged = content.download_url.replace(/sig=[0-9a-f]+/, "sig=00");
    assert.equal((await fetch(forged)).status, 404);
  });

  test("uploads are taken up to the page's 50 MB and refused past it", async () => {
    const MB = 1024 * 1024;
    for (const [size, status] of [[30 * MB, 201], [50 * MB, 201], [50 * MB + 1, 413]] as const) {
      const form = new FormData();
      form.append("file", new Blob([new Uint8Array(size)]), "big.bin");
      const up = await fetch(`${h.url}/api/files/upload`, { method: "POST", headers: auth(), body: form });
      assert.equal(up.status, status, `${size} bytes`);
      await up.arrayBuffer();
    }
  });
});

describe("local-road turns", () => {
  test("persist stores by message id: the same id updates, it never duplicates", async () => {
    const conv = (await call("POST", "/api/conversations", { title: "t", primary_helper_id: DEMO_HELPER_IDS.nova })).body;
    const turn = { conversation_id: conv.id, helper_id: DEMO_HELPER_IDS.nova, helper_name: "Nova", user_content: "hi", assistant_response: "part", message_id: "byo-1" };
    assert.equal((await call("POST", "/api/byo-sub/persist", turn)).status, 200);
    assert.equal((await call("POST", "/api/byo-sub/persist", { ...turn, user_content: "", assistant_response: "whole answer", continuing: true })).status, 200);
    const messages = (await call("GET", `/api/conversations/${conv.id}/messages`)).body;
    assert.deepEqual(messages.map((m: any) => [m.id, m.role, m.content]), [["byo-1-user", "user", "hi"], ["byo-1", "assistant", "whole answer"]]);
    // A turn whose reply never came keeps only the user's half: no empty reply in the history.
    assert.equal((await call("POST", "/api/byo-sub/persist", { ...turn, assistant_response: "", message_id: "byo-2" })).status, 200);
    const after = (await call("GET", `/api/conversations/${conv.id}/messages`)).body;
    assert.deepEqual(after.slice(2).map((m: any) => [m.id, m.content]), [["byo-2-user", "hi"]]);
    for (const bad of [{ ...turn, message_id: "" }, { ...turn, conversation_id: "nope" }]) {
      assert.notEqual((await call("POST", "/api/byo-sub/persist", bad)).status, 200);
    }
  });

  test("stream-back commits store segments and hand out the next id", async () => {
    const conv = (await call("POST", "/api/conversations", {})).body;
    const path = `/api/conversations/${conv.id}/byo-sub-stream`;
    await call("POST", path, { message_id: "s1", delta: "Hel" });
    const commit = (await call("POST", path, { message_id: "s1", commit: true, text: "  Hello  " })).body;
    assert.match(commit.new_message_id, /^byo_/);
    await call("POST", path, { message_id: commit.new_message_id, done: true, full_text: "World" });
    const messages = (await call("GET", `/api/conversations/${conv.id}/messages`)).body;
    assert.deepEqual(messages.map((m: any) => m.content), ["Hello", "World"]);
    assert.equal((await call("POST", path, { message_id: "s1" })).status, 422);
  });

  test("a sender that keeps its id after commits still gets every segment stored, in order", async () => {
    const conv = (await call("POST", "/api/conversations", {})).body;
    const path = `/api/conversations/${conv.id}/byo-sub-stream`;
    await call("POST", path, { message_id: "order-1", commit: true, text: "Alpha" });
    await call("POST", path, { message_id: "order-1", commit: true, text: "Beta" });
    await call("POST", path, { message_id: "order-1", done: true, full_text: "Gamma" });
    const messages = (await call("GET", `/api/conversations/${conv.id}/messages`)).body;
    assert.deepEqual(messages.map((m: any) => m.content), ["Alpha", "Beta", "Gamma"]);
    assert.equal(messages[0].id, "order-1");
    assert.equal(new Set(messages.map((m: any) => m.id)).size, 3);
  });

  test("a cloud-road message is answered on the tenant stream", async () => {
    const conv = (await call("POST", "/api/conversations", { primary_helper_id: DEMO_HELPER_IDS.nova })).body;
    const seen = await withStream(
      async () => assert.equal((await call("POST", `/api/conversations/${conv.id}/messages`, { content: "ping", content_type: "text", timezone: "UTC" })).status, 202),
      (s) => s.some((e) => e.event === "message_end"),
    );
    const names = seen.map((e) => e.event).filter((n) => n.startsWith("message_"));
    assert.equal(names[0], "message_start");
    assert.equal(names.at(-1), "message_end");
    const end = seen.find((e) => e.event === "message_end")!.data;
    assert.equal(end.helper_name, "Nova");
    assert.equal(end.full_text, seen.filter((e) => e.event === "message_delta").map((e) => e.data.delta).join(""));
  });
});

describe("users and demo data", () => {
  test("one user's records are not another's", async () => {
    await call("POST", "/api/goals", { title: "Mine" });
    await h.call("POST", "/__test/users", { email: "other@example.com", password: "another long password" });
    const other = await signIn(h, "other@example.com", "another long password");
    const theirs = await h.call("GET", "/api/goals", undefined, { Authorization: `Bearer ${other.jwt}` });
    assert.deepEqual(theirs.body, []);
    assert.equal((await call("GET", "/api/goals")).body.length, 1);
  });

  test("companion ids take the cloud's form, seeded and created alike", async () => {
    const created = (await call("POST", "/api/helpers", { name: "Quill" })).body;
    const ids = [...(await call("GET", "/api/helpers")).body.map((c: any) => c.id), created.id];
    assert.ok(ids.includes(created.id) && ids.length >= 4);
    for (const id of ids) assert.match(id, /^[0-9a-f-]{20,}$/i);
    assert.equal(new Set(ids).size, ids.length - 1);
  });

  test("business reads are deterministic and consistent with each other", async () => {
    const props = (await call("GET", "/api/modules/property_management/properties?limit=200")).body;
    assert.equal(props.properties.length, DEMO_PROPERTIES.length);
    assert.equal(props.counts.occupied + props.counts.vacant, props.counts.all);
    const detail = (await call("GET", `/api/modules/property_management/properties/${props.properties[0].id}`)).body;
    assert.equal(detail.financials.active_monthly_rent, detail.tenants.reduce((s: number, t: any) => s + t.lease.rent_amount, 0));
    const fin = (await call("GET", "/api/modules/property_management/financials?month=2026-01")).body;
    assert.deepEqual(fin, demoFinancials("2026-01"));
    assert.equal(fin.summary.gross_rent, fin.properties.reduce((s: number, p: any) => s + p.gross_rent, 0));
    assert.equal((await call("GET", "/api/modules/property_management/financials?month=2026-13")).status, 422);
    const contacts = (await call("GET", "/api/modules/property_management/contacts?search=shah&limit=8")).body;
    assert.deepEqual(contacts.contacts.map((c: any) => c.name), ["Priya Shah"]);
    const now = new Date(h.clock.t);
    const from = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate())).toISOString();
    const to = new Date(h.clock.t + 7 * 86_400_000).toISOString();
    const cal = (await call("GET", `/api/calendar/events?time_min=${from}&time_max=${to}`)).body;
    assert.equal(cal.events.filter((e: any) => e.status === "requested").length, 1);
  });

  test("every read of the business views answers with the keys the views read", async () => {
    const cases: Array<[string, string[]]> = [
      ["/api/modules/manifest", ["modules"]],
      ["/api/modules/property_management/leases?limit=500", ["leases"]],
      ["/api/modules/property_management/work-orders?limit=200", ["work_orders", "counts"]],
      ["/api/modules/property_management/work-orders/wo_1", ["title", "resident", "assigned_to"]],
      ["/api/modules/property_management/contacts?type=owner&limit=100", ["contacts", "total"]],
      ["/api/modules/property_management/contacts/owner/owner_1", ["portfolio"]],
      ["/api/modules/property_management/contacts/prospect/prospect_1", ["interest", "move_in_date"]],
      ["/api/modules/property_management/contacts/tenant/tenant_2", ["balance", "leases", "charges"]],
      ["/api/modules/property_management/financials", ["month", "summary", "properties", "transactions"]],
      ["/api/calendar/calendars", ["calendars"]],
      ["/api/communications/calls?limit=10", ["calls"]],
      ["/api/communications/calls/call_1/recording", ["url"]],
      ["/api/communications/sms/threads", ["threads"]],
      ["/api/communications/sms/threads/thread_1/messages", ["messages"]],
      ["/api/communications/agent-config", ["phone", "sms", "all_properties", "marketed_property_ids"]],
      ["/api/communications/voice/token", ["token"]],
      ["/api/voices?gender=female&limit=10", ["voices"]],
      ["/api/org-data/sources", ["sources"]],
      ["/api/org-data/record-types", ["types"]],
      ["/api/org-data/records?limit=100&record_type=tenant", ["records"]],
      ["/api/team/members", ["members"]],
      ["/api/data-catalog/system/tasks", ["metrics"]],
      ["/api/data-collections/leads/records?limit=50&sort=value&sort_dir=desc", ["records", "total"]],
      ["/api/workers/task_demo_2/work-order", ["state", "told", "allowed", "used", "result"]],
    ];
    for (const [path, keys] of cases) {
      const r = await call("GET", path);
      assert.equal(r.status, 200, path);
      for (const k of keys) assert.ok(k in r.body, `${path} has ${k}`);
    }
    const recording = (await call("GET", "/api/communications/calls/call_1/recording")).body.url;
    assert.equal((await fetch(recording)).headers.get("content-type"), "audio/mpeg");
    const leads = (await call("GET", "/api/data-collections/leads/records?limit=50&sort=value&sort_dir=desc")).body.records;
    assert.deepEqual(leads.map((r: any) => r.data.value), [2150, 1850, 1500]);
  });

  test("calendar writes are checked and announced", async () => {
    const seen = await withStream(
      async () => {
        const bad = await call("POST", "/api/calendar/events", { title: "x", start: "not a date" });
        assert.equal(bad.status, 422);
        const ev = await call("POST", "/api/calendar/events", { title: " Viewing ", all_day: false, start: "2026-06-02T10:00:00", end: "2026-06-02T10:30:00", calendar_id: "primary", guests: [] });
        assert.equal(ev.body.title, "Viewing");
        assert.equal((await call("POST", `/api/calendar/events/${ev.body.id}/approve`)).status, 409);
      },
      (s) => s.some((e) => e.event === "calendar_changed"),
    );
    assert.equal(seen.filter((e) => e.event === "calendar_changed").length, 1);
  });
});

describe("cloud-ordered local actions", () => {
  test("a registered device is told by ticket, claims the verb once, and answers once", async () => {
    const me = (await call("GET", "/api/user/profile")).body.user.id as string;
    assert.equal(orderLocalAction(me, "local_list_apps"), null, "no device yet");
    assert.equal((await call("POST", "/api/local-actions/register", { device_id: "2b1c9a34-0d7e-4c1e-9f00-1234567890ab", name: "This computer", platform: "linux" })).status, 200);
    let order: ReturnType<typeof orderLocalAction> = null;
    const seen = await withStream(
      async () => {
        order = orderLocalAction(me, "local_click_at", { monitor: "main", x: 0.5, y: 0.5 }, "Nova");
      },
      (s) => s.some((e) => e.event === "local_action_request"),
    );
    const request = seen.find((e) => e.event === "local_action_request")!.data;
    assert.deepEqual(request, { request_id: order!.request_id, device_id: "2b1c9a34-0d7e-4c1e-9f00-1234567890ab", handle: order!.handle });
    assert.equal((await call("POST", "/api/local-actions/result", { request_id: request.request_id, result: "done", error: null })).status, 409, "answer before claim");
    const claim = await call("POST", "/api/local-actions/claim", { handle: request.handle });
    assert.deepEqual(claim.body, { verb: "local_click_at", args: { monitor: "main", x: 0.5, y: 0.5 }, helper_name: "Nova" });
    assert.equal((await call("POST", "/api/local-actions/claim", { handle: request.handle })).status, 409);
    assert.equal((await call("POST", "/api/local-actions/claim", { handle: "guess" })).status, 404);
    assert.equal((await call("POST", "/api/local-actions/result", { request_id: request.request_id, result: "Clicked.", error: null })).status, 200);
    assert.equal((await call("POST", "/api/local-actions/result", { request_id: request.request_id, result: null, error: "again" })).status, 409);
  });

  test("another user cannot claim the ticket", async () => {
    const me = (await call("GET", "/api/user/profile")).body.user.id as string;
    await call("POST", "/api/local-actions/register", { device_id: "2b1c9a34-0d7e-4c1e-9f00-1234567890ab" });
    const order = orderLocalAction(me, "local_list_apps")!;
    await h.call("POST", "/__test/users", { email: "other@example.com", password: "another long password" });
    const other = await signIn(h, "other@example.com", "another long password");
    const r = await h.call("POST", "/api/local-actions/claim", { handle: order.handle }, { Authorization: `Bearer ${other.jwt}` });
    assert.equal(r.status, 404);
  });
});

describe("getting started", () => {
  test("the checklist keeps its four items through complete, fold, put away and start over", async () => {
    const steps: Array<[string, unknown, (c: any) => void]> = [
      ["/api/onboarding/checklist/connect/complete", undefined, (c) => assert.ok(c.items.find((i: any) => i.id === "connect").completed_at)],
      ["/api/onboarding/checklist/collapse", { collapsed: true }, (c) => assert.equal(c.collapsed, true)],
      ["/api/onboarding/checklist/dismiss", undefined, (c) => assert.ok(c.dismissed_at)],
      ["/api/onboarding/first-task-suggestions/sugg_news/start", undefined, (c) => assert.match(c.prompt, /news/)],
      ["/api/onboarding/checklist/reset", undefined, (c) => assert.deepEqual([c.collapsed, c.dismissed_at, c.items.filter((i: any) => i.completed_at).length], [false, null, 0])],
    ];
    for (const [path, body, check] of steps) {
      const r = await call("POST", path, body);
      assert.equal(r.status, 200, path);
      check(r.body);
    }
    const c = (await call("GET", "/api/onboarding/checklist")).body;
    assert.deepEqual(c.items.map((i: any) => i.id), ["tour", "connect", "first_automation", "first_task"]);
    assert.equal((await call("POST", "/api/onboarding/checklist/nope/complete")).status, 404);
    assert.equal((await call("POST", "/api/onboarding/checklist/collapse", { collapsed: "yes" })).status, 422);
  });
});

describe("the first run", () => {
  test("saving the interests keeps the goals and completes the first run; the greeting streams from Corvu", async () => {
    await h.call("POST", "/__test/users", { email: "first@example.com", password: "first run pw 1", onboarding_complete: false });
    jwt = (await signIn(h, "first@example.com", "first run pw 1")).jwt;
    assert.equal((await call("GET", "/api/user/profile")).body.user.onboarding_complete, false);
    const body = {
      interests: ["finance-legal", "business-ops"],
      goal: "Keep my books current",
      goal_domains: ["money", "business"],
      goals: [{ interest_id: "finance-legal", goal: "Keep my books current" }, { interest_id: "business-ops", goal: "Inbox under control" }],
    };
    assert.equal((await call("POST", "/api/onboarding/interests", body)).status, 200);
    assert.equal((await call("GET", "/api/user/profile")).body.user.onboarding_complete, true);
    const status = (await call("GET", "/api/onboarding/status")).body;
    assert.deepEqual([status.interests, status.goal, status.goal_domains, status.goals], [body.interests, body.goal, body.goal_domains, body.goals]);
    // The goals are the account's goals too, as the Console lists them; a second save adds none.
    assert.equal((await call("POST", "/api/onboarding/interests", body)).status, 200);
    const goals = (await call("GET", "/api/goals")).body;
    assert.deepEqual(
      goals.map((g: any) => [g.title, g.source, g.setup_recs_at !== null]),
      [["Keep my books current", "onboarding", true], ["Inbox under control", "onboarding", true]],
    );

    const seen = await withStream(
      async () => assert.equal((await call("POST", "/api/onboarding/first-message", { brief: "world" })).status, 200),
      (s) => s.some((e) => e.event === "message_end"),
    );
    const names = seen.map((e) => e.event).filter((n) => n.startsWith("message_"));
    assert.equal(names[0], "message_start");
    assert.equal(names.at(-1), "message_end");
    assert.ok(names.includes("message_delta"));
    assert.ok(seen.filter((e) => e.event.startsWith("message_")).every((e) => e.data.helper_name === "Corvu"));
    const text = seen.filter((e) => e.event === "message_delta").map((e) => e.data.delta).join("");
    const end = seen.find((e) => e.event === "message_end")!.data;
    assert.equal(text, end.full_text);
    // Corvu's conversation keeps the greeting, so her history shows it after a restart.
    const corvu = (await call("GET", "/api/helpers")).body.find((x: any) => x.name === "Corvu");
    const conv = (await call("GET", "/api/conversations")).body.filter((c: any) => c.primary_helper_id === corvu.id && c.status === "active");
    assert.equal(conv.length, 1);
    const history = (await call("GET", `/api/conversations/${conv[0].id}/messages?limit=200`)).body;
    assert.deepEqual(history.map((m: any) => [m.id, m.direction, m.content]), [[end.message_id, "outbound", end.full_text]]);
  });
});

describe("usage-analytics consent", () => {
  test("a change keeps the record whole, derives allowed and ends the notice; other keys are refused", async () => {
    const first = await call("GET", "/api/user/analytics-consent");
    assert.deepEqual(Object.keys(first.body).sort(), ["allowed", "chosen", "default_enabled", "enabled", "notice_seen", "sale_share_opt_out", "show_notice"]);
    const off = await call("PATCH", "/api/user/analytics-consent", { enabled: false });
    assert.deepEqual([off.body.enabled, off.body.chosen, off.body.allowed, off.body.show_notice], [false, true, false, false]);
    const veto = await call("PATCH", "/api/user/analytics-consent", { enabled: true, sale_share_opt_out: true });
    assert.equal(veto.body.allowed, false);
    for (const bad of [{ allowed: true }, { enabled: "yes" }, { default_enabled: false }]) {
      assert.equal((await call("PATCH", "/api/user/analytics-consent", bad)).status, 422, JSON.stringify(bad));
    }
  });
});

describe("the local index", () => {
  test("a delta names files by their path below the folder", async () => {
    const folder = await call("POST", "/api/local-index/folders", { path: "/home/demo/Docs", label: "Docs" });
    const id = folder.body.id;
    await call("POST", `/api/local-index/folders/${id}/sync-delta`, {
      added: [{ relative_path: "notes/a.md", file_name: "a.md", content_text: "hi" }],
      changed: [],
      deleted_paths: [],
    });
    const files = (await call("GET", `/api/local-index/folders/${id}/files`)).body.files;
    assert.deepEqual(files.map((f: { path: string; content_text: string }) => [f.path, f.content_text]), [["notes/a.md", "hi"]]);
    await call("POST", `/api/local-index/folders/${id}/sync-delta`, { added: [], changed: [], deleted_paths: ["notes/a.md"] });
    assert.deepEqual((await call("GET", `/api/local-index/folders/${id}/files`)).body.files, []);
  });
});
