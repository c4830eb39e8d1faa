import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/fakes";
import { useAuthStore, type UserRecord } from "../../state/auth";
import { external } from "./external";
import { needsOnboarding } from "./RequireAuth";
import { AppRoutes } from "./routes";

// The first run has its own tests and needs the page's query client; the guard's tests mount the routes alone.
vi.mock("../firstrun/FirstRunConductor", () => ({ default: () => null }));

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function at(path: string) {
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
        <Where />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

function signedIn(user: UserRecord | null) {
  useAuthStore.setState({ isLoading: false, isAuthenticated: true, user, jwt: "j" });
}

function signedOut() {
  useAuthStore.setState({ isLoading: false, isAuthenticated: false, user: null, jwt: null });
}

beforeEach(() => {
  useAuthStore.setState({ isLoading: true, isAuthenticated: false, user: null, jwt: null });
});

const where = () => screen.getByTestId("where").textContent;

describe("the guard", () => {
  it("shows the loading screen while the session is restored", async () => {
    at("/");
    expect(await screen.findByRole("status", { name: "Loading" })).toBeTruthy();
  });

  it.each([["/no/such/page"], ["/"]])("signed in, %s ends at the home shell", async (path) => {
    signedIn({ email_verified: true });
    at(path);
    expect(await screen.findByTestId("app-shell")).toBeTruthy();
    expect(where()).toBe("/");
  });

  it.each<[string, UserRecord | null]>([
    ["verified user", { email_verified: true }],
    ["user record without email_verified", { onboarding_complete: false }],
    ["window without a user record", null],
  ])("/onboarding for a %s redirects home", async (_name, user) => {
    signedIn(user);
    at("/onboarding");
    expect(await screen.findByTestId("app-shell")).toBeTruthy();
    expect(where()).toBe("/");
  });

  it("an unconfirmed address shows the verification gate in place of every guarded page", async () => {
    signedIn({ email_verified: false, email: "a@example.com" });
    at("/onboarding");
    expect(await screen.findByRole("dialog", { name: "Confirm your email" })).toBeTruthy();
    expect(where()).toBe("/onboarding");
  });

  it("in the app a signed-out window goes to the sign-in page", async () => {
    installFakeShell();
    signedOut();
    at("/detached/chat/1");
    expect(await screen.findByRole("heading", { name: /CORVU_OS/ })).toBeTruthy();
    expect(where()).toBe("/login");
  });

  it.each([["/"], ["/login"], ["/m/acme"]])("in a browser a signed-out %s leaves for the public site", async (path) => {
    const leave = vi.spyOn(external, "leaveTo").mockImplementation(() => {});
    signedOut();
    at(path);
    await vi.waitFor(() => expect(leave).toHaveBeenCalledWith("http://localhost:8420"), { timeout: 5000 });
  });

  it("in a browser the password pages still work", async () => {
    const leave = vi.spyOn(external, "leaveTo").mockImplementation(() => {});
    signedOut();
    at("/forgot-password");
    expect(await screen.findByRole("button", { name: "Send reset link" })).toBeTruthy();
    expect(leave).not.toHaveBeenCalled();
  });

  it.each<[unknown, boolean]>([
    [true, false],
    [false, true],
    [undefined, true],
    ["true", true],
  ])("needsOnboarding with %j is %s", (value, want) => {
    expect(needsOnboarding({ onboardingComplete: value })).toBe(want);
  });
});
