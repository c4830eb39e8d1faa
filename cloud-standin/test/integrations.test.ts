import { test } from "node:test";
import assert from "node:assert/strict";
import { mergeCredentials, nextRun, parseCron } from "../src/families/integrations.js";
import { signIn, start } from "./helpers.js";

test("cron texts: five valid fields, or a sentence naming the wrong part", () => {
  assert.match(parseCron("every monday") as string, /isn't a five-part cron expression/);
  assert.match(parseCron("61 9 * * *") as string, /invalid minute \("61"\)/);
  assert.match(parseCron("0 9 * * mon") as string, /invalid day of the week/);
  assert.equal(typeof parseCron("*/15 8-17 * * 1-5"), "object");
});

test("the next run is the first matching minute after now", () => {
  const weekly = parseCron("0 9 * * 2");
  assert.notEqual(typeof weekly, "string");
  // Monday 2024-03-04 12:00 UTC → Tuesday 09:00.
  assert.equal(nextRun(weekly as Exclude<typeof weekly, string>, Date.UTC(2024, 2, 4, 12)), "2024-03-05T09:00:00.000Z");
  const monthly = parseCron("5 12 22 * *") as Exclude<ReturnType<typeof parseCron>, string>;
  assert.equal(nextRun(monthly, Date.UTC(2024, 2, 22, 12, 5)), "2024-04-22T12:05:00.000Z");
});

test("an empty credential value keeps the stored secret, a typed one replaces it", () => {
  const stored = [{ key: "token", label: "Token", value_masked: "••••9f2c" }];
  assert.deepEqual(mergeCredentials(stored, [{ key: "token", label: "Token", value: "", masked: "••••9f2c" }]), stored);
  assert.deepEqual(mergeCredentials(stored, [{ key: "api_key", label: "Token", value: "", masked: "••••9f2c" }]), [{ key: "api_key", label: "Token", value_masked: "••••9f2c" }]);
  assert.deepEqual(mergeCredentials(stored, [{ key: "token", label: "Token", value: "new-secret-1234" }]), [{ key: "token", label: "Token", value_masked: "••••1234" }]);
  assert.deepEqual(mergeCredentials(stored, [{ key: "other", value: "" }]), []);
});

test("recurring tasks refuse malformed cron and keep nothing; locked records refuse moves", async () => {
  const h = await start();
  try {
    const { jwt } = await signIn(h);
    const auth = { Authorization: `Bearer ${jwt}` };
    const bad = await h.call("POST", "/api/recurring-tasks", { name: "x", prompt: "y", trigger_type: "cron", schedule_cron: "every day" }, auth);
    assert.equal(bad.status, 422);
    assert.match(bad.body.detail, /five-part cron/);
    const before = (await h.call("GET", "/api/recurring-tasks", undefined, auth)).body.tasks.length;
    const good = await h.call("POST", "/api/recurring-tasks", { name: "Daily", prompt: "y", trigger_type: "cron", schedule_cron: "0 9 * * *" }, auth);
    assert.equal(good.status, 201);
    assert.match(good.body.next_run_at, /T09:00:00/);
    assert.equal((await h.call("GET", "/api/recurring-tasks", undefined, auth)).body.tasks.length, before + 1);

    const lead = (await h.call("GET", "/api/data-collections/leads/records", undefined, auth)).body.records[0];
    assert.equal((await h.call("PATCH", `/api/data-records/${lead.id}`, { data: { locked: true } }, auth)).status, 200);
    const refused = await h.call("PATCH", `/api/data-records/${lead.id}`, { data: { stage: "won" } }, auth);
    assert.equal(refused.status, 409);
    const collections = (await h.call("GET", "/api/data-collections", undefined, auth)).body.collections;
    assert.deepEqual(collections, [{ id: "leads", name: "leads", record_count: 3 }]);
  } finally {
    await h.close();
  }
});
