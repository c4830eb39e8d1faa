import { beforeEach, describe, expect, it, vi } from "vitest";
import { getStoredJwt, setStoredJwt, tryRefreshToken } from "../api/client";
import { REFRESH_KEY } from "../api/secureStorage";
import { useChatStore } from "./chat";
import { useVoiceStore } from "./voice";
import { flush, installFakeShell, keychainHandlers, makeJwt, stubFetch, type Reply } from "../test/fakes";
import { ONBOARDING_CACHE_KEY, USER_KEY, installAuthExpiredListener, useAuthStore } from "./auth";

const fresh = () => makeJwt({ exp: Math.floor(Date.now() / 1000) + 3600 });
const initial = useAuthStore.getState();

beforeEach(() => {
  useAuthStore.setState({ ...initial, jwt: null, user: null, isAuthenticated: false, isLoading: true }, true);
});

describe("restore at window start", () => {
  it("an access token without a refresh token stays signed out and keeps the token", async () => {
    const jwt = fresh();
    setStoredJwt(jwt);
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    await useAuthStore.getState().hydrate();
    expect(useAuthStore.getState()).toMatchObject({ isLoading: false, isAuthenticated: false });
    expect(getStoredJwt()).toBe(jwt);
    expect(seen).toHaveLength(0);
  });

  it("a cached user record signs in without asking for the profile, and restores preferences", async () => {
    setStoredJwt(fresh());
    localStorage.setItem(REFRESH_KEY, "r1");
    localStorage.setItem(USER_KEY, JSON.stringify({ email: "a@example.com" }));
    const seen = stubFetch((r) =>
      r.path === "/user/preferences" ? { status: 200, body: { voice_mode: "push_to_talk" } } : { status: 500 },
    );
    await useAuthStore.getState().hydrate();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, isLoading: false, user: { email: "a@example.com" } });
    await vi.waitFor(() => expect(useVoiceStore.getState().pushToTalk).toBe(true), { timeout: 5000 });
    expect(seen.map((r) => r.path)).toEqual(["/user/preferences"]);
  });

  it("a user record that is not JSON is removed and the profile is fetched", async () => {
    setStoredJwt(fresh());
    localStorage.setItem(REFRESH_KEY, "r1");
    localStorage.setItem(USER_KEY, "{not json");
    stubFetch((r) =>
      r.path === "/user/profile" ? { status: 200, body: { user: { email: "p@example.com" } } } : { status: 200, body: {} },
    );
    await useAuthStore.getState().hydrate();
    expect(useAuthStore.getState().user).toEqual({ email: "p@example.com" });
    expect(localStorage.getItem(USER_KEY)).toBeNull();
  });

  it("an unreachable profile with a merely failing refresh still counts as signed in", async () => {
    setStoredJwt(fresh());
    localStorage.setItem(REFRESH_KEY, "r1");
    stubFetch(() => new TypeError("Failed to fetch"));
    await useAuthStore.getState().hydrate();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, isLoading: false, user: null });
    expect(getStoredJwt()).not.toBeNull();
  });

  it("a stale token whose refresh is refused signs out", async () => {
    setStoredJwt(makeJwt({ exp: Math.floor(Date.now() / 1000) - 10 }));
    localStorage.setItem(REFRESH_KEY, "r1");
    stubFetch(() => ({ status: 401, body: { detail: "Gone." } }));
    await useAuthStore.getState().hydrate();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, isLoading: false });
    expect(getStoredJwt()).toBeNull();
  });
});

describe("sign-in and sign-out", () => {
  it("login stores the tokens and the record", async () => {
    const store = new Map<string, string>();
    installFakeShell(keychainHandlers(store));
    useAuthStore.getState().login("j1", "r1", { email: "a@example.com" });
    await flush();
    expect(getStoredJwt()).toBe("j1");
    expect(store.get(REFRESH_KEY)).toBe("r1");
    expect(JSON.parse(localStorage.getItem(USER_KEY)!)).toEqual({ email: "a@example.com" });
    expect(useAuthStore.getState()).toMatchObject({ jwt: "j1", isAuthenticated: true, isLoading: false });
  });

  it("logout sends the refresh token without a bearer token, kills sessions and clears everything", async () => {
    const store = new Map<string, string>();
    const shell = installFakeShell({ ...keychainHandlers(store), get_warm_sessions: () => ["h1"], kill_session: () => true });
    useAuthStore.getState().login("j1", "r1", { email: "a@example.com" });
    await flush();
    localStorage.setItem(ONBOARDING_CACHE_KEY, "{}");
    useChatStore.setState({ messages: { corvu: [{ id: "m1", role: "user", content: "hi", timestamp: "", agentSlug: "corvu" }] } });
    const seen = stubFetch(() => ({ status: 401, body: "" }));
    useAuthStore.getState().logout();
    expect(useAuthStore.getState()).toMatchObject({ jwt: null, user: null, isAuthenticated: false, isLoading: false });
    await vi.waitFor(() => expect(seen).toHaveLength(1), { timeout: 5000 });
    await flush();
    expect(seen[0]).toMatchObject({ method: "POST", path: "/auth/logout", body: { refresh_token: "r1" } });
    expect(seen[0]!.headers.has("Authorization")).toBe(false);
    expect(shell.calls.some((c) => c.cmd === "kill_session" && c.args.helperId === "h1")).toBe(true);
    expect(useChatStore.getState().messages).toEqual({});
    expect(store.has(REFRESH_KEY)).toBe(false);
    for (const key of ["corvu_jwt", USER_KEY, ONBOARDING_CACHE_KEY]) expect(localStorage.getItem(key)).toBeNull();
  });

  it.each([
    ["the credential store refusing writes", { failSet: true }],
    ["a working credential store", {}],
  ])("sign-out with %s leaves no refresh token anywhere, also when a refresh was on its way", async (_name, opts) => {
    const store = new Map<string, string>();
    installFakeShell({ ...keychainHandlers(store, opts), get_warm_sessions: () => [], kill_session: () => true });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    // The token sits in local storage, as after an earlier failed credential-store write.
    localStorage.setItem(REFRESH_KEY, "r1");
    setStoredJwt(fresh());
    let answerRefresh: (r: Reply) => void = () => {};
    const seen = stubFetch((r) =>
      r.path === "/auth/refresh" ? new Promise<Reply>((res) => (answerRefresh = res)) : new TypeError("Failed to fetch"),
    );
    const refreshing = tryRefreshToken();
    await vi.waitFor(() => expect(seen.some((r) => r.path === "/auth/refresh")).toBe(true));
    useAuthStore.getState().logout();
    answerRefresh({ status: 200, body: { jwt: fresh(), refresh_token: "r2" } });
    await refreshing;
    await vi.waitFor(() => expect(seen.some((r) => r.path === "/auth/logout")).toBe(true));
    await flush(30);
    expect(seen.find((r) => r.path === "/auth/logout")!.body).toEqual({ refresh_token: "r1" });
    expect(localStorage.getItem(REFRESH_KEY)).toBeNull();
    expect(store.has(REFRESH_KEY)).toBe(false);
    expect(getStoredJwt()).toBeNull();
  });

  it("logout with skipServer sends nothing but still kills sessions and empties the chats", async () => {
    const shell = installFakeShell({ ...keychainHandlers(new Map()), get_warm_sessions: () => ["h1"], kill_session: () => true });
    useChatStore.setState({ messages: { corvu: [{ id: "m1", role: "user", content: "hi", timestamp: "", agentSlug: "corvu" }] } });
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    useAuthStore.getState().logout({ skipServer: true });
    await flush(20);
    expect(seen).toHaveLength(0);
    expect(shell.calls.some((c) => c.cmd === "kill_session")).toBe(true);
    expect(useChatStore.getState().messages).toEqual({});
  });

  it("the expiry event signs the window out", async () => {
    installAuthExpiredListener();
    stubFetch(() => ({ status: 200, body: {} }));
    useAuthStore.getState().login("j1", "r1", { email: "a@example.com" });
    window.dispatchEvent(new Event("corvu:auth_expired"));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });
});
