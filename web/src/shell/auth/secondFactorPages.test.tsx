import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getStoredJwt, setStoredJwt } from "../../api/client";
import { installFakeShell, keychainHandlers, stubFetch, type Reply } from "../../test/fakes";
import { useAuthStore } from "../../state/auth";
import { ForgotPasswordPage, MfaSetupPage, MfaVerifyPage, ResetPasswordPage } from "./secondFactorPages";

function Where() {
  const l = useLocation();
  return <output data-testid="where">{l.pathname}</output>;
}

function show(path: string, state?: unknown) {
  render(
    <MemoryRouter initialEntries={[{ pathname: path, state }]}>
      <Routes>
        <Route path="/mfa/verify" element={<MfaVerifyPage />} />
        <Route path="/mfa/setup" element={<MfaSetupPage />} />
        <Route path="/forgot-password" element={<ForgotPasswordPage />} />
        <Route path="/reset-password/:token" element={<ResetPasswordPage />} />
        <Route path="/elsewhere" element={null} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
      <NavigateAway />
    </MemoryRouter>,
  );
}

// A way off the page that is not one of its own buttons.
let leave: () => void = () => {};
function NavigateAway() {
  const navigate = useNavigate();
  leave = () => navigate("/elsewhere");
  return null;
}

const where = () => screen.getByTestId("where").textContent;
const session = { jwt: "j1", refresh_token: "r1", user: { email: "a@example.com", onboarding_complete: true } };

beforeEach(() => {
  installFakeShell(keychainHandlers(new Map()));
  useAuthStore.setState({ isLoading: false, isAuthenticated: false, user: null, jwt: null });
});

describe("second-factor check", () => {
  it("without a token in the navigation state it lands on /login", async () => {
    stubFetch(() => ({ status: 200, body: {} }));
    show("/mfa/verify");
    await vi.waitFor(() => expect(where()).toBe("/login"));
  });

  it.each<[string, string, string | null]>([
    ["a pasted code with a space", "123 456", "123456"],
    ["eight digits", "12345678", "123456"],
    ["five digits", "12345", null],
    ["letters", "abc", null],
  ])("%s in the authenticator field checks %s at once", async (_n, typed, sent) => {
    const seen = stubFetch(() => ({ status: 200, body: session }));
    show("/mfa/verify", { mfaToken: "m1" });
    fireEvent.change(screen.getByLabelText("Authentication code"), { target: { value: typed } });
    if (sent === null) {
      await act(async () => {});
      expect(seen).toHaveLength(0);
      return;
    }
    await vi.waitFor(() => expect(where()).toBe("/"));
    expect(seen[0]).toMatchObject({ path: "/auth/mfa/verify", body: { mfa_token: "m1", code: sent } });
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });

  it("a refused code shows the cloud's sentence and empties the field", async () => {
    stubFetch(() => ({ status: 400, body: { detail: "Invalid code. Try again." } }));
    show("/mfa/verify", { mfaToken: "m1" });
    const field = screen.getByLabelText("Authentication code") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "000000" } });
    expect((await screen.findByRole("alert")).textContent).toBe("Invalid code. Try again.");
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(field);
  });

  it("backup codes start nothing by themselves, and blanks are never sent", async () => {
    const seen = stubFetch(() => ({ status: 200, body: session }));
    show("/mfa/verify", { mfaToken: "m1" });
    fireEvent.click(screen.getByRole("button", { name: "Use a backup code" }));
    const field = screen.getByLabelText("Backup code");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.submit(field.closest("form")!);
    fireEvent.change(field, { target: { value: "abcdef" } });
    await act(async () => {});
    expect(seen).toHaveLength(0);
    fireEvent.submit(field.closest("form")!);
    await vi.waitFor(() => expect(seen[0]?.body).toEqual({ mfa_token: "m1", code: "abcdef" }));
  });

  it("after the mailed code is sent the button stays disabled; a failure allows another try", async () => {
    let fail = true;
    const seen = stubFetch(() => (fail ? { status: 500, body: "" } : { status: 200, body: { sent: true } }));
    show("/mfa/verify", { mfaToken: "m1" });
    fireEvent.click(screen.getByRole("button", { name: "Send code to email" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to send email. Try again.");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Send code to email" }));
    const sent = await screen.findByRole("button", { name: "Code sent — check your email" });
    expect(sent.hasAttribute("disabled")).toBe(true);
    fireEvent.click(sent);
    expect(seen.filter((r) => r.path === "/auth/mfa/email-code")).toHaveLength(2);
  });
});

describe("enrolment", () => {
  const setupReplies = (r: { path: string }): Reply => {
    if (r.path === "/auth/mfa/setup") return { status: 200, body: { secret: "ABCDEF", qr_data_uri: "data:image/svg+xml;base64,PHN2Zy8+" } };
    if (r.path === "/auth/mfa/confirm") return { status: 200, body: { backup_codes: ["aa11", "bb22"] } };
    return { status: 200, body: {} };
  };

  it("QR and key, code, backup codes, Done only while ticked, then /login without the MFA token", async () => {
    const seen = stubFetch(setupReplies);
    show("/mfa/setup", { mfaToken: "mfa-1" });
    expect(((await screen.findByAltText("MFA QR Code")) as HTMLImageElement).width).toBe(192);
    expect(screen.getByText("ABCDEF")).toBeTruthy();
    expect(seen[0]!.headers.get("Authorization")).toBe("Bearer mfa-1");
    fireEvent.click(screen.getByRole("button", { name: "I've Scanned It" }));
    fireEvent.change(screen.getByLabelText("Authentication code"), { target: { value: "12a3456" } });
    fireEvent.click(screen.getByRole("button", { name: "Confirm" }));
    await screen.findByText("Save Your Backup Codes");
    expect(seen[1]).toMatchObject({ path: "/auth/mfa/confirm", body: { code: "123456" } });
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["aa11", "bb22"]);
    const done = screen.getByRole("button", { name: "Done" });
    expect(done.hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByLabelText("I've saved these codes somewhere safe"));
    expect(done.hasAttribute("disabled")).toBe(false);
    fireEvent.click(screen.getByLabelText("I've saved these codes somewhere safe"));
    expect(done.hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByLabelText("I've saved these codes somewhere safe"));
    expect(getStoredJwt()).toBe("mfa-1");
    fireEvent.click(done);
    await vi.waitFor(() => expect(where()).toBe("/login"));
    expect(getStoredJwt()).toBeNull();
  });

  it.each([
    ["leaving another way removes the MFA token", null, null],
    ["a session stored meanwhile is kept", "real-session", "real-session"],
  ])("%s", async (_n, replacedBy, left) => {
    stubFetch(setupReplies);
    show("/mfa/setup", { mfaToken: "mfa-2" });
    await screen.findByAltText("MFA QR Code");
    expect(getStoredJwt()).toBe("mfa-2");
    if (replacedBy) setStoredJwt(replacedBy);
    act(() => leave());
    await vi.waitFor(() => expect(where()).toBe("/elsewhere"));
    expect(getStoredJwt()).toBe(left);
  });

  it("a failed start shows its sentence in the confirm stage", async () => {
    stubFetch(() => ({ status: 500, body: "" }));
    show("/mfa/setup", { mfaToken: "mfa-3" });
    fireEvent.click(await screen.findByRole("button", { name: "I've Scanned It" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Something went wrong on our side. Try again in a moment.");
  });
});

describe("password recovery", () => {
  it("the sent panel shows whether or not the request worked", async () => {
    stubFetch(() => new TypeError("Failed to fetch"));
    show("/forgot-password");
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@example.com" } });
    fireEvent.submit(screen.getByRole("button", { name: "Send reset link" }).closest("form")!);
    expect(await screen.findByText("If that email is registered, a password reset link has been sent.")).toBeTruthy();
    expect(screen.getByText("The link expires in 12 hours.")).toBeTruthy();
  });

  it.each<[string, Reply]>([
    ["valid false", { status: 200, body: { valid: false } }],
    ["a failed check", { status: 500, body: "" }],
    ["a reply without valid", { status: 200, body: {} }],
  ])("%s counts as an expired link", async (_n, reply) => {
    stubFetch(() => reply);
    show("/reset-password/tok");
    expect(await screen.findByText("This reset link has expired or already been used.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Request a new one" }).getAttribute("href")).toBe("/forgot-password");
  });

  it.each<[string, string, string, string | null]>([
    ["different passwords", "password-1", "password-2", "Passwords don't match."],
    ["a short password", "short", "short", "Password must be at least 8 characters."],
    ["eight equal characters", "12345678", "12345678", null],
  ])("%s", async (_n, first, second, sentence) => {
    const seen = stubFetch((r) =>
      r.path.startsWith("/auth/verify/") ? { status: 200, body: { valid: true } } : { status: 200, body: {} },
    );
    show("/reset-password/tok");
    fireEvent.change(await screen.findByLabelText("New password (10+ characters)"), { target: { value: first } });
    fireEvent.change(screen.getByLabelText("Confirm new password"), { target: { value: second } });
    fireEvent.submit(screen.getByRole("button", { name: "Reset password" }).closest("form")!);
    if (sentence) {
      expect((await screen.findByRole("alert")).textContent).toBe(sentence);
      expect(seen.filter((r) => r.path === "/auth/reset-password")).toHaveLength(0);
    } else {
      expect(await screen.findByText("Password reset successfully.")).toBeTruthy();
      expect(seen.find((r) => r.path === "/auth/reset-password")!.body).toEqual({
        token: "tok",
        password: first,
        password_confirmation: second,
      });
    }
  });
});
