// What the settings panes read and change: sessions ended everywhere, the own key in the user
// record, the machine-access defaults, one key per settings change, the agent connection and the
// release manifest with the headers of each check.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { DEMO, signIn, start, type Harness } from "./helpers.js";

let h: Harness;
let jwt: string;
const auth = (token = jwt) => ({ Authorization: `Bearer ${token}` });
const call = (method: string, path: string, body?: unknown) => h.call(method, path, body, auth());

before(async () => {
  h = await start();
});
after(() => h.close());
beforeEach(async () => {
  await h.call("POST", "/__test/reset");
  jwt = (await signIn(h)).jwt;
});

describe("settings records", () => {
  test("signing out everywhere ends another session's access and refresh", async () => {
    const other = await signIn(h, DEMO.email, DEMO.password);
    assert.equal((await h.call("GET", "/api/user/profile", undefined, auth(other.jwt))).status, 200);
    assert.equal((await call("POST", "/api/auth/revoke-all-devices")).status, 200);
    assert.equal((await h.call("GET", "/api/user/profile", undefined, auth(other.jwt))).status, 401);
    assert.equal((await h.call("POST", "/api/auth/refresh", { refresh_token: other.refresh })).status, 401);
    const again = await signIn(h);
    assert.equal((await h.call("GET", "/api/user/profile", undefined, auth(again.jwt))).status, 200);
  });

  test("an own key makes the account 'byo' with the key set; removing it returns to 'standard'", async () => {
    const profile = async () => (await call("GET", "/api/user/profile")).body.user;
    assert.deepEqual([(await profile()).billing_mode, (await profile()).byo_key_set], ["standard", false]);
    const on = await call("POST", "/api/billing/activate-byok", { api_key: "sk-ant-0123456789abcdef" });
    assert.equal(on.body.billing_mode, "byo");
    assert.deepEqual([(await profile()).billing_mode, (await profile()).byo_key_set], ["byo", true]);
    assert.equal((await call("POST", "/api/billing/deactivate-byok")).body.billing_mode, "standard");
    assert.deepEqual([(await profile()).billing_mode, (await profile()).byo_key_set], ["standard", false]);
  });

  test("Corvu may reach the machine by default; a choice of the user's is marked explicit", async () => {
    const list = async () => (await call("GET", "/api/local-actions/companions")).body.companions as Array<{ id: string; name: string; allowed: boolean; explicit: boolean }>;
    await call("POST", "/api/onboarding/ensure-corvu");
    const corvu = (await list()).find((c) => c.name === "Corvu")!;
    assert.deepEqual([corvu.allowed, corvu.explicit], [true, false]);
    await call("POST", `/api/local-actions/companions/${corvu.id}/access`, { enabled: false });
    const after_ = (await list()).find((c) => c.id === corvu.id)!;
    assert.deepEqual([after_.allowed, after_.explicit], [false, true]);
  });

  test("consent, notifications and approvals have the panes' keys and refuse others", async () => {
    assert.deepEqual((await call("GET", "/api/user/consent")).body, { tier3_personalization: true, tier4_adaptive_learning: true, ccpa_opt_out: false });
    assert.deepEqual(Object.keys((await call("GET", "/api/user/notifications")).body).sort(), ["email_digest", "in_app_enabled", "portal_activity", "push_enabled"]);
    assert.equal((await call("GET", "/api/user/tool-approval-config")).body.timeout_seconds, 300);
    for (const [path, body] of [
      ["/api/user/consent", { memory_learning: true }],
      ["/api/user/notifications", { email_digest: "hourly" }],
      ["/api/user/tool-approval-config", { timeout_seconds: 7 }],
    ] as const) {
      assert.equal((await call("PATCH", path, body)).status, 422, path);
    }
    assert.equal((await call("PATCH", "/api/user/tool-approval-config", { timeout_seconds: 900 })).body.timeout_seconds, 900);
  });

  test("the agent connection reports its mode, account and sessions as a test set them", async () => {
    const me = (await call("GET", "/api/user/profile")).body.user.id;
    assert.equal((await call("GET", "/api/dev/claude-code/connection")).body.connection_mode, "local");
    const sessions = [{ companion_id: "h1", companion_name: "Corvu", alive: true, turns_served: 3 }];
    await h.call("POST", "/__test/claude-code/connection", { user_id: me, connection_mode: "ssh", account_email: "ada@example.com", sessions });
    const c = (await call("GET", "/api/dev/claude-code/connection")).body;
    assert.deepEqual([c.connection_mode, c.account_email, c.sessions], ["ssh", "ada@example.com", sessions]);
  });

  test("the release manifest is served as set, and each check's headers are kept", async () => {
    assert.equal((await h.call("GET", "/api/update/latest.json")).status, 204);
    const manifest = { version: "9.0.0", notes: "New", pub_date: "2026-12-01", platforms: { "linux-x86_64": { url: "https://127.0.0.1/p", signature: "c2ln" } } };
    await h.call("POST", "/__test/update/latest", { manifest, packages: { p: Buffer.from("\x7fELF").toString("base64") } });
    const r = await h.call("GET", "/api/update/latest.json?src=whatsnew", undefined, { "X-Corvu-App-Version": "2.0.12", "X-Corvu-App-Platform": "linux", "X-Corvu-Update-Check": "launch" });
    assert.deepEqual(r.body, manifest);
    assert.deepEqual((await h.call("GET", "/__test/update/checks")).body.checks, [
      { version: null, platform: null, check: null, src: null },
      { version: "2.0.12", platform: "linux", check: "launch", src: "whatsnew" },
    ]);
    const pkg = await fetch(`${h.url}/api/update/packages/p`);
    assert.deepEqual(Buffer.from(await pkg.arrayBuffer()), Buffer.from("\x7fELF"));
  });
});

describe("releases over loopback TLS", () => {
  test("a release is signed with the run's key and offered over TLS that only the run's certificate vouches for", async () => {
    const { createPublicKey, createHash, verify } = await import("node:crypto");
    const { request } = await import("node:https");
    const t = await start({ tls: true });
    try {
      const get = (url: string, ca?: string) =>
        new Promise<{ status: number; body: Buffer }>((resolve, reject) => {
          const req = request(url, ca ? { ca } : {}, (res) => {
            const chunks: Buffer[] = [];
            res.on("data", (c: Buffer) => chunks.push(c));
            res.on("end", () => resolve({ status: res.statusCode ?? 0, body: Buffer.concat(chunks) }));
          });
          req.on("error", reject);
          req.end();
        });
      const program = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.alloc(64, 1)]);
      const made = await t.call("POST", "/__test/update/release", { version: "9.1.0", package: program.toString("base64") });
      assert.equal(made.status, 200);
      const trust = (await t.call("GET", "/__test/update/trust")).body;
      assert.ok(trust.url.startsWith("https://127.0.0.1:"));
      await assert.rejects(get(`${trust.url}/api/update/latest.json`), "the run's certificate is not trusted without being named");
      const manifest = JSON.parse((await get(`${trust.url}/api/update/latest.json`, trust.ca_pem)).body.toString());
      const entry = manifest.platforms["linux-x86_64"];
      const pkg = await get(entry.url, trust.ca_pem);
      assert.deepEqual(pkg.body, program);

      // The signature verifies against the published key, over the package's BLAKE2b-512 digest.
      const pubFile = Buffer.from(trust.pubkey, "base64").toString().split("\n")[1]!;
      const pubBlob = Buffer.from(pubFile, "base64");
      const sigLines = Buffer.from(entry.signature, "base64").toString().split("\n");
      const sigBlob = Buffer.from(sigLines[1]!, "base64");
      assert.deepEqual(sigBlob.subarray(2, 10), pubBlob.subarray(2, 10), "signed with the published key's id");
      const key = createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: pubBlob.subarray(10).toString("base64url") }, format: "jwk" });
      assert.ok(verify(null, createHash("blake2b512").update(pkg.body).digest(), key, sigBlob.subarray(10)));

      await t.call("POST", "/__test/update/release", { version: "9.1.1", package: program.toString("base64"), tamper: true });
      const tampered = JSON.parse((await get(`${trust.url}/api/update/latest.json`, trust.ca_pem)).body.toString());
      const served = (await get(tampered.platforms["linux-x86_64"].url, trust.ca_pem)).body;
      assert.notDeepEqual(served, program);
    } finally {
      await t.close();
    }
  });
});

describe("usage analytics consent", () => {
  test("a choice is kept and marked chosen; do-not-sell keeps analytics from running", async () => {
    // New accounts start past the notice with the account's default on, so it covers no other view.
    const first = (await call("GET", "/api/user/analytics-consent")).body;
    assert.deepEqual([first.enabled, first.show_notice, first.allowed, first.chosen], [true, false, true, false]);
    const off = (await call("PATCH", "/api/user/analytics-consent", { enabled: false })).body;
    assert.deepEqual([off.enabled, off.chosen, off.allowed], [false, true, false]);
    const on = (await call("PATCH", "/api/user/analytics-consent", { enabled: true })).body;
    assert.deepEqual([on.enabled, on.chosen, on.show_notice, on.allowed], [true, true, false, true]);
    await call("PATCH", "/api/user/consent", { ccpa_opt_out: true });
    const vetoed = (await call("GET", "/api/user/analytics-consent")).body;
    assert.deepEqual([vetoed.enabled, vetoed.sale_share_opt_out, vetoed.allowed], [true, true, false]);
    assert.equal((await call("PATCH", "/api/user/analytics-consent", { allowed: true })).status, 422);
  });
});
