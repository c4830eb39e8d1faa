import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { emit } from "../src/families/store.js";
import { redact } from "../src/server.js";
import { openStream, signIn, start, until, type Harness } from "./helpers.js";

let h: Harness;
before(async () => {
  h = await start();
});
after(async () => h.close());
beforeEach(async () => {
  await h.call("POST", "/__test/reset");
});

describe("cross-origin calls", () => {
  test("answers only the page's origins", async () => {
    const cases: Array<[string, boolean]> = [
      ["corvu://localhost", true],
      ["http://localhost:5173", true],
      ["http://evil.example", false],
      ["null", false],
    ];
    for (const [origin, allowed] of cases) {
      const pre = await h.call("OPTIONS", "/api/user/profile", undefined, { Origin: origin, "Access-Control-Request-Method": "GET" });
      assert.equal(pre.status, 204);
      assert.equal(pre.headers["access-control-allow-origin"], allowed ? origin : undefined, origin);
      if (allowed) assert.match(String(pre.headers["access-control-allow-headers"]), /Authorization/);
    }
  });
});

describe("requests", () => {
  test("guarded routes need a valid bearer token and errors carry a detail", async () => {
    const cases: Array<[string, string, Record<string, string>, number]> = [
      ["GET", "/api/user/profile", {}, 401],
      ["GET", "/api/user/profile", { Authorization: "Bearer not-a-token" }, 401],
      ["GET", "/api/no/such/route", {}, 404],
    ];
    for (const [method, path, headers, status] of cases) {
      const r = await h.call(method, path, undefined, headers);
      assert.equal(r.status, status, path);
      assert.equal(typeof r.body.detail, "string");
    }
    const bad = await fetch(h.url + "/api/auth/login", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{oops" });
    assert.equal(bad.status, 400);
  });

  test("the request log keeps no secrets", async () => {
    const { jwt } = await signIn(h);
    await h.call("GET", `/api/user/profile?token=${jwt}&x=1`, undefined, { Authorization: `Bearer ${jwt}` });
    const log = JSON.stringify((await h.call("GET", "/__test/requests")).body.requests);
    assert.ok(!log.includes(jwt));
    assert.ok(!log.includes("correct horse"));
    assert.match(log, /"x":"1"/);
    assert.deepEqual(redact({ a: { refresh_token: "s", keep: 1 }, list: [{ password: "p" }] }), {
      a: { refresh_token: "[redacted]", keep: 1 },
      list: [{ password: "[redacted]" }],
    });
  });

  test("scripted replies answer a path a set number of times, then the real route returns", async () => {
    await h.call("POST", "/__test/script", { method: "POST", path: "/api/auth/refresh", status: 502, body: { detail: "down" }, times: 2 });
    for (let i = 0; i < 2; i++) assert.equal((await h.call("POST", "/api/auth/refresh", { refresh_token: "x" })).status, 502);
    assert.equal((await h.call("POST", "/api/auth/refresh", { refresh_token: "x" })).status, 401);
    await h.call("POST", "/__test/script", { path: "/api/user/profile", status: 401, body: "" });
    const empty = await h.call("GET", "/api/user/profile");
    assert.equal(empty.status, 401);
    assert.equal(empty.body, null);
  });

  test("control routes exist only in test mode", async () => {
    const plain = await start({ testMode: false });
    try {
      assert.equal((await plain.call("POST", "/__test/reset")).status, 404);
      assert.equal((await plain.call("GET", "/__test/requests")).status, 404);
    } finally {
      await plain.close();
    }
  });
});

describe("event streams", () => {
  test("reach only their own user, by path, and end when dropped", async () => {
    await h.call("POST", "/__test/users", { email: "other@example.com", password: "long enough pw" });
    const mine = await signIn(h);
    const theirs = await signIn(h, "other@example.com", "long enough pw");
    const a = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(mine.jwt)}`);
    const b = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(theirs.jwt)}`);
    const c = await openStream(`${h.url}/api/conversations/c1/stream?token=${encodeURIComponent(mine.jwt)}`);
    assert.equal(a.status, 200);
    await until(() => h.s.streams.list().length === 3);
    const pushed = await h.call("POST", "/__test/push", { email: "demo@example.com", path: "/api/stream", event: "work_update", data: { n: 1 } });
    assert.equal(pushed.body.delivered, 1);
    await until(() => a.text().includes("event: work_update"));
    assert.match(a.text(), /data: \{"n":1\}/);
    assert.ok(!b.text().includes("work_update"));
    assert.ok(!c.text().includes("work_update"));
    let ended = false;
    a.res.on("end", () => (ended = true));
    assert.equal((await h.call("POST", "/__test/drop-streams", { path: "/api/stream" })).body.dropped, 2);
    await until(() => ended);
    c.close();
    b.close();
  });

  test("events the families raise reach the user's tenant stream", async () => {
    const mine = await signIn(h);
    const userId = h.s.auth.userIdFor(mine.jwt)!;
    const a = await openStream(`${h.url}/api/stream?token=${encodeURIComponent(mine.jwt)}`);
    await until(() => h.s.streams.list().length === 1);
    emit(userId, "ke_updated", { id: "ke_1" });
    await until(() => a.text().includes("event: ke_updated"));
    a.close();
  });

  test("refuse a missing or invalid token", async () => {
    for (const q of ["", "?token=bogus"]) {
      const s = await openStream(`${h.url}/api/stream${q}`);
      assert.equal(s.status, 401);
      s.close();
    }
  });
});
