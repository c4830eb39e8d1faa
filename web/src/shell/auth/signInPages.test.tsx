import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, keychainHandlers, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import { useAuthStore } from "../../state/auth";
import BrandedLoginPage from "./BrandedLoginPage";
import LoginPage from "./LoginPage";
import { DEVICE_ID_KEY, readSignInReply } from "../../state/signIn";

function Where() {
  const l = useLocation();
  return <output data-testid="where">{`${l.pathname}|${JSON.stringify(l.state ?? null)}`}</output>;
}

function show(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/login" element={<LoginPage />} />
        <Route path="/login/:slug" element={<BrandedLoginPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId("where").textContent ?? "";

function fill(email: string, password: string) {
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
}

const session = (onboarding: boolean) => ({
  status: 200,
  body: { jwt: "j1", refresh_token: "r1", user: { email: "a@example.com", onboarding_complete: onboarding } },
});

beforeEach(() => {
  installFakeShell(keychainHandlers(new Map()));
  useAuthStore.setState({ isLoading: false, isAuthenticated: false, user: null, jwt: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("desktop sign-in page", () => {
  it.each<[string, string, string]>([
    ["", "", "Enter your email and password."],
    ["   ", "secret", "Enter your email."],
    ["a@example.com", "", "Enter your password."],
  ])("checks the form first (%j, %j) and sends nothing", async (email, password, sentence) => {
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    show("/login");
    fill(email, password);
    fireEvent.click(screen.getByRole("button", { name: "Sign-In" }));
    expect((await screen.findByRole("alert")).textContent).toContain(sentence);
    expect(seen).toHaveLength(0);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBeNull();
  });

  it.each<[string, Reply, string]>([
    [
      "password_not_set before 401",
      { status: 401, body: { detail: { code: "password_not_set", message: "No password." } } },
      "Your account needs a password. Check your email for a reset link.",
    ],
    ["429", { status: 429, body: { detail: "Slow down." } }, "Too many attempts. Try again later."],
    ["network", new TypeError("Failed to fetch"), "Cannot reach server. Check your internet connection."],
    ["network in the desktop window", new TypeError("Load failed"), "Cannot reach server. Check your internet connection."],
    ["401", { status: 401, body: { detail: "Invalid email or password." } }, "Invalid email or password."],
    ["500 without detail", { status: 500, body: "" }, "Something went wrong on our side. Try again in a moment."],
    ["500 with detail", { status: 500, body: { detail: "Maintenance until noon." } }, "Maintenance until noon."],
    ["418", { status: 418, body: "" }, "Couldn't sign you in. Try again."],
    // The status names the cause, whatever words the server's text holds.
    [
      "503 whose text says Invalid",
      { status: 503, body: "Invalid upstream reply" },
      "Something went wrong on our side. Try again in a moment.",
    ],
    ["500 whose text says fetch", { status: 500, body: { detail: "Could not fetch the directory." } }, "Could not fetch the directory."],
    ["400 whose text holds 4290", { status: 400, body: { detail: "Request 4290 was malformed." } }, "Request 4290 was malformed."],
    ["401 with any text", { status: 401, body: "" }, "Invalid email or password."],
  ])("shows the sentence for %s", async (_name, reply, sentence) => {
    const seen = stubFetch((r) => (r.path === "/auth/login" ? reply : { status: 200, body: {} }));
    show("/login");
    fill("a@example.com", "pw");
    fireEvent.click(screen.getByRole("button", { name: "Sign-In" }));
    await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toContain(sentence), { timeout: 5000 });
    const reset = seen.filter((r) => r.path === "/auth/forgot-password");
    expect(reset).toHaveLength(sentence.startsWith("Your account needs") ? 1 : 0);
    if (reset[0]) expect(reset[0].body).toEqual({ email: "a@example.com" });
    expect(screen.getByRole("button", { name: "Sign-In" }).hasAttribute("disabled")).toBe(false);
  });

  it("sends the same device id on every sign-in, and names the desktop app", async () => {
    const seen: SeenRequest[] = stubFetch(() => ({ status: 401, body: { detail: "Invalid email or password." } }));
    show("/login");
    for (let i = 0; i < 2; i++) {
      fill("a@example.com", "pw");
      fireEvent.click(screen.getByRole("button", { name: "Sign-In" }));
      await screen.findByText("Invalid email or password.");
    }
    const bodies = seen.map((r) => r.body as Record<string, string>);
    expect(bodies[0]!.device_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(bodies[1]!.device_id).toBe(bodies[0]!.device_id);
    expect(bodies[0]).toMatchObject({ email: "a@example.com", password: "pw", device_name: "Corvu OS Desktop" });
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(bodies[0]!.device_id);
  });

  it.each<[string, Reply, string]>([
    ["onboarded session goes home", session(true), "/|null"],
    ["new account goes to onboarding", session(false), "/onboarding|null"],
    [
      "second factor, even with a session",
      { status: 200, body: { ...session(true).body, mfa_required: true, mfa_token: "m1" } },
      '/mfa/verify|{"mfaToken":"m1"}',
    ],
    ["enrolment", { status: 200, body: { mfa_setup_required: true, mfa_token: "m2" } }, '/mfa/setup|{"mfaToken":"m2"}'],
  ])("%s", async (_name, reply, target) => {
    stubFetch(() => reply);
    show("/login");
    fill("a@example.com", "pw");
    fireEvent.click(screen.getByRole("button", { name: "Sign-In" }));
    await vi.waitFor(() => expect(where()).toBe(target), { timeout: 5000 });
    expect(useAuthStore.getState().isAuthenticated).toBe(target.startsWith("/mfa") ? false : true);
  });

  it("a reply with neither flag nor a whole session leaves the page as it was", () => {
    expect(readSignInReply({ jwt: "j" })).toEqual({ kind: "nothing" });
  });
});

describe("branded sign-in page", () => {
  function branded(reply: Reply, branding: Reply = { status: 200, body: { org_name: "Acme", powered_by: true } }) {
    return stubFetch((r) => (r.path.startsWith("/auth/branding/") ? branding : reply));
  }

  it.each<[number, string]>([
    [767, "/m/acme|null"],
    [768, "/|null"],
  ])("a session in a window %i px wide ends at %s", async (width, target) => {
    vi.stubGlobal("innerWidth", width);
    const seen = branded(session(false));
    show("/login/acme");
    expect(await screen.findByRole("heading", { name: "Acme" })).toBeTruthy();
    expect(screen.getByText(/Powered by CORVU OS/)).toBeTruthy();
    fill("a@example.com", "pw");
    fireEvent.submit(screen.getByRole("button", { name: "Sign In" }).closest("form")!);
    await vi.waitFor(() => expect(where()).toBe(target), { timeout: 5000 });
    expect(seen.find((r) => r.path === "/auth/login")!.body).toEqual({ email: "a@example.com", password: "pw" });
  });

  it.each<[string, Reply, string]>([
    ["429", { status: 429, body: "" }, "Too many attempts. Try again later."],
    // An unreachable or failing server is never taken for a wrong password.
    ["network", new TypeError("Failed to fetch"), "Cannot reach server. Check your internet connection."],
    [
      "503 whose text says Invalid",
      { status: 503, body: "Invalid upstream reply" },
      "Something went wrong on our side. Try again in a moment.",
    ],
    ["401", { status: 401, body: "" }, "Invalid email or password."],
    [
      "password_not_set",
      { status: 401, body: { detail: { code: "password_not_set" } } },
      "Your account needs a password. Check your email for a reset link.",
    ],
  ])("a %s failure shows %j", async (_name, reply, sentence) => {
    branded(reply);
    show("/login/acme");
    await screen.findByRole("heading", { name: "Acme" });
    fill("a@example.com", "pw");
    fireEvent.submit(screen.getByRole("button", { name: "Sign In" }).closest("form")!);
    expect((await screen.findByRole("alert")).textContent).toBe(sentence);
  });

  it.each<[string, Reply]>([
    ["an unknown tenant", { status: 404, body: { detail: "No such organisation." } }],
    ["a name that is not text", { status: 200, body: { org_name: { en: "Acme" }, powered_by: true } }],
    ["a reply that is not a record", { status: 200, body: ["Acme"] }],
    ["an empty reply", { status: 204 }],
  ])("%s goes to the ordinary sign-in", async (_name, branding) => {
    branded(session(true), branding);
    show("/login/nobody");
    await vi.waitFor(() => expect(where()).toBe("/login|null"), { timeout: 5000 });
  });
});
