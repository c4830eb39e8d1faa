// End to end in headless Chromium against the stand-in: the second factor, enrolment, password
// recovery, the e-mail gate and the sea behind the sign-in page.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { CHROMIUM, fakeShell, haveChromium, shot, standinDir, startWorld } from "./harness.mjs";

const TOTP = { email: "totp@example.com", password: "totp password 1", secret: "JBSWY3DPEHPK3PXPJBSWY3DP" };
const ENROL = { email: "enrol@example.com", password: "enrol password 1" };
const RESET = { email: "reset@example.com", password: "old password 1" };
const FRESH = { email: "fresh@example.com", password: "fresh password 1" };

describe(
  "second factor, recovery and the e-mail gate in a real browser",
  { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` },
  () => {
    let world, standin, browser, pageOrigin, totpCode;

    before(async () => {
      world = await startWorld(async (s) => {
        await s.auth.accounts.create({ ...TOTP, mfa: "on", totp_secret: TOTP.secret, onboarding_complete: true });
        await s.auth.accounts.create({ ...ENROL, mfa: "setup", onboarding_complete: true });
        await s.auth.accounts.create({ ...RESET, onboarding_complete: true });
        const fresh = await s.auth.accounts.create({ ...FRESH, email_verified: false, onboarding_complete: true });
        s.auth.sendVerification(fresh);
      });
      ({ standin, browser, pageOrigin } = world);
      ({ totpCode } = await import(join(standinDir, "dist/src/totp.js")));
    });

    afterEach(() => world?.closeContexts());
    after(async () => {
      await world?.close();
    });

    async function appPage(options = {}) {
      // The sign-in page's sea is drawn on every frame.
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, gpuCompositing: true, ...options });
      await context.addInitScript(fakeShell);
      const page = await context.newPage();
      return { context, page };
    }

    async function signInAs(page, who) {
      await page.goto(`${pageOrigin}/login`);
      await page.getByLabel("Email").fill(who.email);
      await page.getByLabel("Password", { exact: true }).fill(who.password);
      await page.getByRole("button", { name: "Sign-In" }).click();
    }

    const mails = (kind, to) => standin.auth.outbox.filter((m) => m.kind === kind && m.to === to);

    test("the sign-in page draws the live sea, and not a blank one", async () => {
      // The sea in motion, as a user sees it by default.
      const { context, page } = await appPage({ reducedMotion: "no-preference" });
      await page.goto(`${pageOrigin}/login`);
      await page.getByTestId("flow-wave-backdrop").locator("canvas").waitFor({ timeout: 90_000 });
      await page.waitForTimeout(2500);
      const png = await page.getByTestId("flow-wave-backdrop").screenshot();
      await shot(page, "login-live-sea");
      // Distinct bytes of the PNG are a cheap stand-in for "not one flat colour".
      assert.ok(new Set(png.subarray(0, 20000)).size > 64, "the live sea painted something");
      assert.equal(
        await page.evaluate(() => document.querySelector('[data-testid="flow-wave-backdrop"] canvas').getContext("webgl2") !== null),
        true,
      );
      await page.goto(`${pageOrigin}/login?webgl=off`);
      await page.getByTestId("static-sea-backdrop").waitFor();
      await shot(page, "login-still-sea");
      await context.close();
    });

    test("a TOTP account signs in with its code; a wrong code shows the cloud's sentence and empties the field", async () => {
      const { context, page } = await appPage();
      await signInAs(page, TOTP);
      await page.waitForURL(`${pageOrigin}/mfa/verify`);
      const field = page.getByLabel("Authentication code");
      await field.waitFor();
      await shot(page, "mfa-verify");
      await field.fill("000000");
      await page.getByText("Invalid code. Try again.").waitFor();
      assert.equal(await field.inputValue(), "");
      await page.getByRole("button", { name: "Send code to email" }).click();
      await page.getByRole("button", { name: "Code sent — check your email" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Code sent — check your email" }).isDisabled(), true);
      await field.fill(totpCode(TOTP.secret, Date.now()));
      await page.getByTestId("app-shell").waitFor();
      assert.equal(new URL(page.url()).pathname, "/");
      await context.close();
    });

    test("enrolment: QR, key, code, backup codes, Done once ticked, then /login with no MFA token", async () => {
      const { context, page } = await appPage();
      await signInAs(page, ENROL);
      await page.waitForURL(`${pageOrigin}/mfa/setup`);
      await page.getByAltText("MFA QR Code").waitFor();
      await shot(page, "mfa-setup-qr");
      const secret = (await page.locator(".secret-text").innerText()).trim();
      assert.match(secret, /^[A-Z2-7]+$/);
      await page.getByRole("button", { name: "I've Scanned It" }).click();
      await page.getByLabel("Authentication code").fill(totpCode(secret, Date.now()));
      await page.getByRole("button", { name: "Confirm" }).click();
      await page.getByText("Save Your Backup Codes").waitFor();
      await shot(page, "mfa-setup-backup");
      assert.equal(await page.getByRole("button", { name: "Done" }).isDisabled(), true);
      await page.getByLabel("I've saved these codes somewhere safe").check();
      await page.getByRole("button", { name: "Done" }).click();
      await page.waitForURL(`${pageOrigin}/login`);
      assert.equal(await page.evaluate(() => localStorage.getItem("corvu_jwt")), null);
      // The next sign-in asks for the second factor.
      await signInAs(page, ENROL);
      await page.waitForURL(`${pageOrigin}/mfa/verify`);
      await context.close();
    });

    test("recovery: the mailed link, mismatched passwords, a reset, sign-in, and the used link", async () => {
      const { context, page } = await appPage();
      await page.goto(`${pageOrigin}/forgot-password`);
      await page.getByLabel("Email").fill(RESET.email);
      await page.getByRole("button", { name: "Send reset link" }).click();
      await page.getByText("If that email is registered, a password reset link has been sent.").waitFor();
      await shot(page, "forgot-sent");
      const token = mails("password-reset", RESET.email).at(-1).secret;
      const link = `${pageOrigin}/reset-password/${encodeURIComponent(token)}`;
      await page.goto(link);
      const before = standin.log.filter((r) => r.path === "/api/auth/reset-password").length;
      await page.getByLabel("New password (10+ characters)").fill("abcdefgh");
      await page.getByLabel("Confirm new password").fill("abcdefgX");
      await page.getByRole("button", { name: "Reset password" }).click();
      await page.getByText("Passwords don't match.").waitFor();
      await shot(page, "reset-mismatch");
      assert.equal(standin.log.filter((r) => r.path === "/api/auth/reset-password").length, before);
      // The page asks for 8 characters; the stand-in, like the cloud may, asks for 10.
      await page.getByLabel("New password (10+ characters)").fill("abcdefghij");
      await page.getByLabel("Confirm new password").fill("abcdefghij");
      await page.getByRole("button", { name: "Reset password" }).click();
      await page.getByText("Password reset successfully.").waitFor();
      await page.getByRole("button", { name: "Go to login" }).click();
      await signInAs(page, { email: RESET.email, password: "abcdefghij" });
      await page.getByTestId("app-shell").waitFor();
      await page.goto(link);
      await page.getByText("This reset link has expired or already been used.").waitFor();
      await context.close();
    });

    test("e-mail gate: a wrong code says how many tries are left; the mailed code opens the world, also after a reload", async () => {
      const { context, page } = await appPage();
      await signInAs(page, FRESH);
      const field = page.getByLabel("6-digit confirmation code");
      await field.waitFor();
      await field.fill("000000");
      await page.getByRole("button", { name: "Confirm" }).click();
      await page.getByText("That code doesn't match — 4 tries left.").waitFor();
      await shot(page, "email-gate-refused");
      await field.fill(mails("verify-email", FRESH.email).at(-1).secret);
      await page.getByRole("button", { name: "Confirm" }).click();
      await page.getByTestId("app-shell").waitFor();
      await page.reload();
      await page.getByTestId("app-shell").waitFor();
      assert.equal(await page.getByLabel("6-digit confirmation code").count(), 0);
      await context.close();
    });
  },
);
