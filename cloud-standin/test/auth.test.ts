import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";
import { EMAIL_CODE_TTL_MS, ROTATION_GRACE_MS } from "../src/auth.js";
import { totpCode } from "../src/totp.js";
import { DEMO, signIn, start, type Harness } from "./helpers.js";

let h: Harness;
before(async () => {
  h = await start();
});
after(async () => h.close());
beforeEach(async () => {
  await h.call("POST", "/__test/reset");
});

describe("sign-in", () => {
  test("replies by account and credentials", async () => {
    await h.call("POST", "/__test/users", { email: "nopass@example.com" });
    await h.call("POST", "/__test/users", { email: "mfa@example.com", password: "long enough pw", mfa: "on", totp_secret: "JBSWY3DPEHPK3PXP" });
    await h.call("POST", "/__test/users", { email: "enrol@example.com", password: "long enough pw", mfa: "setup" });
    const cases: Array<[string, Record<string, unknown>, number, (b: any) => boolean]> = [
      ["right password", { email: DEMO.email, password: DEMO.password }, 200, (b) => typeof b.jwt === "string" && typeof b.refresh_token === "string" && b.user.email === DEMO.email],
      ["e-mail in other case", { email: "DEMO@example.com", password: DEMO.password }, 200, (b) => !!b.jwt],
      ["wrong password", { email: DEMO.email, password: "nope" }, 401, (b) => b.detail === "Invalid email or password."],
      ["unknown account", { email: "who@example.com", password: "x" }, 401, (b) => b.detail === "Invalid email or password."],
      ["no password set", { email: "nopass@example.com", password: "anything" }, 401, (b) => b.detail.code === "password_not_set"],
      ["second factor", { email: "mfa@example.com", password: "long enough pw" }, 200, (b) => b.mfa_required === true && !!b.mfa_token && !b.jwt],
      ["enrolment first", { email: "enrol@example.com", password: "long enough pw" }, 200, (b) => b.mfa_setup_required === true && !!b.mfa_token && !b.jwt],
      ["missing password", { email: DEMO.email }, 422, (b) => typeof b.detail === "string"],
    ];
    for (const [name, body, status, check] of cases) {
      const r = await h.call("POST", "/api/auth/login", body);
      assert.equal(r.status, status, name);
      assert.ok(check(r.body), `${name}: ${JSON.stringify(r.body)}`);
    }
  });

  test("stores passwords only as salted hashes", async () => {
    const a = h.s.auth.accounts.findByEmail(DEMO.email)!;
    assert.match(a.passwordHash!, /^scrypt\$/);
    assert.ok(!a.passwordHash!.includes(DEMO.password));
  });

  test("ten failures in five minutes answer 429 even for the right password", async () => {
    for (let i = 0; i < 10; i++) await h.call("POST", "/api/auth/login", { email: DEMO.email, password: "bad" });
    assert.equal((await h.call("POST", "/api/auth/login", DEMO)).status, 429);
    h.clock.t += 5 * 60 * 1000;
    assert.equal((await h.call("POST", "/api/auth/login", DEMO)).status, 200);
  });

  test("the second factor accepts an authenticator code, a mailed code, and refuses a wrong one", async () => {
    const secret = "JBSWY3DPEHPK3PXP";
    await h.call("POST", "/__test/users", { email: "mfa@example.com", password: "long enough pw", mfa: "on", totp_secret: secret });
    const token = async () => (await h.call("POST", "/api/auth/login", { email: "mfa@example.com", password: "long enough pw" })).body.mfa_token;
    const wrong = await h.call("POST", "/api/auth/mfa/verify", { mfa_token: await token(), code: "000000" === totpCode(secret, h.clock.t) ? "111111" : "000000" });
    assert.equal(wrong.status, 400);
    const viaApp = await h.call("POST", "/api/auth/mfa/verify", { mfa_token: await token(), code: totpCode(secret, h.clock.t) });
    assert.equal(viaApp.status, 200);
    assert.ok(viaApp.body.jwt);
    const t = await token();
    await h.call("POST", "/api/auth/mfa/email-code", { mfa_token: t });
    const mail = (await h.call("GET", "/__test/outbox")).body.mails.find((m: any) => m.kind === "mfa-code");
    assert.equal((await h.call("POST", "/api/auth/mfa/verify", { mfa_token: t, code: mail.secret })).status, 200);
    // An MFA token is not an access token.
    assert.equal((await h.call("GET", "/api/user/profile", undefined, { Authorization: `Bearer ${t}` })).status, 401);
    h.clock.t += 301_000;
    assert.equal((await h.call("POST", "/api/auth/mfa/verify", { mfa_token: t, code: totpCode(secret, h.clock.t) })).status, 401);
  });

  test("one sign-in may try five wrong codes, then must start over", async () => {
    const secret = "JBSWY3DPEHPK3PXP";
    await h.call("POST", "/__test/users", { email: "mfa@example.com", password: "long enough pw", mfa: "on", totp_secret: secret });
    const t = (await h.call("POST", "/api/auth/login", { email: "mfa@example.com", password: "long enough pw" })).body.mfa_token;
    const wrong = totpCode(secret, h.clock.t) === "123456" ? "654321" : "123456";
    for (let i = 0; i < 5; i++) assert.equal((await h.call("POST", "/api/auth/mfa/verify", { mfa_token: t, code: wrong })).status, 400);
    const locked = await h.call("POST", "/api/auth/mfa/verify", { mfa_token: t, code: totpCode(secret, h.clock.t) });
    assert.equal(locked.status, 401);
  });

  test("enrolment with the MFA token turns the second factor on", async () => {
    await h.call("POST", "/__test/users", { email: "enrol@example.com", password: "long enough pw", mfa: "setup" });
    const t = (await h.call("POST", "/api/auth/login", { email: "enrol@example.com", password: "long enough pw" })).body.mfa_token;
    const auth = { Authorization: `Bearer ${t}` };
    const setup = await h.call("POST", "/api/auth/mfa/setup", undefined, auth);
    assert.match(setup.body.qr_data_uri, /^data:image\//);
    const confirm = await h.call("POST", "/api/auth/mfa/confirm", { code: totpCode(setup.body.secret, h.clock.t) }, auth);
    assert.equal(confirm.status, 200);
    assert.equal(confirm.body.backup_codes.length, 8);
    const again = await h.call("POST", "/api/auth/login", { email: "enrol@example.com", password: "long enough pw" });
    assert.equal(again.body.mfa_required, true);
  });
});

describe("refresh", () => {
  test("rotates, lets the old token redeem within the grace period, then ends the chain", async () => {
    const { refresh } = await signIn(h);
    const first = await h.call("POST", "/api/auth/refresh", { refresh_token: refresh });
    assert.equal(first.status, 200);
    assert.notEqual(first.body.refresh_token, refresh);
    // A second window redeeming the same token at once gets the same successor.
    const twin = await h.call("POST", "/api/auth/refresh", { refresh_token: refresh });
    assert.equal(twin.status, 200);
    assert.equal(twin.body.refresh_token, first.body.refresh_token);
    h.clock.t += ROTATION_GRACE_MS + 1;
    const late = await h.call("POST", "/api/auth/refresh", { refresh_token: refresh });
    assert.equal(late.status, 401);
    assert.equal(typeof late.body.detail, "string");
    // Reuse after the grace period may be theft: the successor stops working too.
    assert.equal((await h.call("POST", "/api/auth/refresh", { refresh_token: first.body.refresh_token })).status, 401);
  });

  test("refuses unknown, missing and signed-out tokens with a text detail", async () => {
    const { refresh } = await signIn(h);
    await h.call("POST", "/api/auth/logout", { refresh_token: refresh });
    for (const body of [{ refresh_token: refresh }, { refresh_token: "made-up" }, {}]) {
      const r = await h.call("POST", "/api/auth/refresh", body);
      assert.equal(r.status, 401);
      assert.equal(typeof r.body.detail, "string");
    }
  });

  test("access tokens expire after their lifetime", async () => {
    const { jwt } = await signIn(h);
    const auth = { Authorization: `Bearer ${jwt}` };
    assert.equal((await h.call("GET", "/api/user/profile", undefined, auth)).status, 200);
    h.clock.t += 3600 * 1000;
    assert.equal((await h.call("GET", "/api/user/profile", undefined, auth)).status, 401);
  });

  test("a password reset ends every session and takes the new password", async () => {
    const { refresh } = await signIn(h);
    await h.call("POST", "/api/auth/forgot-password", { email: DEMO.email });
    const unknown = await h.call("POST", "/api/auth/forgot-password", { email: "who@example.com" });
    assert.equal(unknown.status, 200);
    const token = (await h.call("GET", "/__test/outbox")).body.mails.find((m: any) => m.kind === "password-reset").secret;
    assert.equal((await h.call("GET", `/api/auth/verify/${encodeURIComponent(token)}`)).body.valid, true);
    const mismatch = await h.call("POST", "/api/auth/reset-password", { token, password: "a new password", password_confirmation: "other" });
    assert.equal(mismatch.status, 422);
    const done = await h.call("POST", "/api/auth/reset-password", { token, password: "a new password", password_confirmation: "a new password" });
    assert.equal(done.status, 200);
    assert.equal((await h.call("GET", `/api/auth/verify/${encodeURIComponent(token)}`)).body.valid, false);
    assert.equal((await h.call("POST", "/api/auth/refresh", { refresh_token: refresh })).status, 401);
    assert.equal((await h.call("POST", "/api/auth/login", { email: DEMO.email, password: "a new password" })).status, 200);
  });
});

describe("account records", () => {
  test("profile changes keep to the editable keys, and e-mail verification counts attempts", async () => {
    await h.call("POST", "/__test/users", { email: "new@example.com", password: "long enough pw", email_verified: false });
    const { jwt } = await signIn(h, "new@example.com", "long enough pw");
    const auth = { Authorization: `Bearer ${jwt}` };
    const patched = await h.call("PATCH", "/api/user/profile", { name: "Nova", email_verified: true, id: "x" }, auth);
    assert.equal(patched.body.user.name, "Nova");
    assert.equal(patched.body.user.email_verified, false);
    const wrong = await h.call("POST", "/api/auth/verify-email", { code: "bad" }, auth);
    assert.equal(wrong.status, 400);
    assert.deepEqual(wrong.body, { detail: { error: "invalid_code", attempts_left: 4 } });
    for (let left = 3; left >= 0; left--) {
      assert.deepEqual((await h.call("POST", "/api/auth/verify-email", { code: "000000" }, auth)).body.detail, { error: "invalid_code", attempts_left: left });
    }
    assert.deepEqual((await h.call("POST", "/api/auth/verify-email", { code: "000000" }, auth)).body.detail, { error: "invalid_code", attempts_left: 0 });
    await h.call("POST", "/api/auth/verify-email/resend", undefined, auth);
    h.clock.t += EMAIL_CODE_TTL_MS + 1;
    assert.deepEqual((await h.call("POST", "/api/auth/verify-email", { code: "000000" }, auth)).body, { detail: { error: "code_expired" } });
    await h.call("POST", "/api/auth/verify-email/resend", undefined, auth);
    const code = (await h.call("GET", "/__test/outbox")).body.mails.filter((m: any) => m.kind === "verify-email").at(-1).secret;
    const ok = await h.call("POST", "/api/auth/verify-email", { code }, auth);
    assert.equal(ok.body.user.email_verified, true);
  });
});
