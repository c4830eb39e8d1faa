import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ApiError,
  REFRESH_401_GRACE_MS,
  apiFetch,
  apiPath,
  apiUploadWithProgress,
  createManagedEventSource,
  getStoredJwt,
  jwtIsStale,
  queryFromRecord,
  setStoredJwt,
  startProactiveRefresh,
  startWakeRefresh,
  stopProactiveRefresh,
  tryRefreshToken,
  userMessage,
} from "./client";
import { REFRESH_KEY } from "./secureStorage";
import { flush, makeJwt, stubFetch, type Reply } from "../test/fakes";

const fresh = () => makeJwt({ exp: Math.floor(Date.now() / 1000) + 3600 });

function signedIn(jwt = fresh(), refresh = "r1"): void {
  setStoredJwt(jwt);
  localStorage.setItem(REFRESH_KEY, refresh);
}

describe("ApiError", () => {
  it.each([
    ["text detail, trimmed", { detail: "  Nope.  " }, { detail: "Nope.", code: null, data: null }],
    ["blank text detail", { detail: "   " }, { detail: null, code: null, data: null }],
    [
      "object detail with code and padded message",
      { detail: { code: "quota", message: "  Over quota. " } },
      { detail: "Over quota.", code: "quota", data: { code: "quota", message: "  Over quota. " } },
    ],
    ["object detail without message", { detail: { code: "x" } }, { detail: null, code: "x", data: { code: "x" } }],
    ["not JSON", "<html>bad gateway</html>", { detail: null, code: null, data: null }],
  ])("%s", (_name, body, want) => {
    const text = typeof body === "string" ? body : JSON.stringify(body);
    const e = new ApiError(422, text);
    expect(e.name).toBe("ApiError");
    expect(e.message).toBe(`API 422: ${text}`);
    expect({ detail: e.detail, code: e.code, data: e.data }).toEqual(want);
  });
});

describe("userMessage", () => {
  it.each<[string, unknown, string]>([
    ["detail wins over status", new ApiError(404, JSON.stringify({ detail: "No such file." })), "No such file."],
    ["401", new ApiError(401, ""), "You're signed out. Sign in again."],
    ["404", new ApiError(404, ""), "That's gone or was never here."],
    ["429", new ApiError(429, ""), "That's a few too many tries. Give it a moment and try again."],
    ["503", new ApiError(503, ""), "Something went wrong on our side. Try again in a moment."],
    ["other status", new ApiError(418, ""), "fallback"],
    ["fetch failure", new TypeError("Failed to fetch"), "Can't reach the server. Check your connection and try again."],
    ["network word in any case", new Error("A NETWORK error"), "Can't reach the server. Check your connection and try again."],
    ["anything else", new Error("boom"), "fallback"],
    ["not an error", 42, "fallback"],
  ])("%s", (_name, error, want) => {
    expect(userMessage(error, "fallback")).toBe(want);
  });

  it("falls back to its own sentence", () => {
    expect(userMessage(new Error("x"))).toBe("Something went wrong. Try again.");
  });
});

describe("addresses", () => {
  it("encodes every inserted part so it cannot reach another endpoint", () => {
    expect(apiPath`/kes/${"a/b?c#d"}/links`).toBe("/kes/a%2Fb%3Fc%23d/links");
    expect(apiPath`/x/${7}`).toBe("/x/7");
  });

  it.each([[""], ["."], [".."], [null], [undefined]])("refuses the part %j", (part) => {
    expect(() => apiPath`/kes/${part}`).toThrow(TypeError);
  });

  it.each<[string, Record<string, unknown> | undefined, { joinLists?: boolean }, string]>([
    ["no record", undefined, {}, ""],
    ["empty record keeps the bare ?", {}, {}, "?"],
    ["order kept, undefined left out, null as text", { b: 1, skip: undefined, a: null }, {}, "?b=1&a=null"],
    ["lists joined", { types: ["x", "y"], q: "a b&c" }, { joinLists: true }, "?types=x%2Cy&q=a+b%26c"],
  ])("query from the record: %s", (_name, record, opts, want) => {
    expect(queryFromRecord(record, opts)).toBe(want);
  });
});

describe("stale access tokens", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-06-01T00:00:00Z"));
  });

  it.each<[string, string | null, boolean]>([
    ["expires in 20 s", makeJwt({ exp: Date.parse("2026-06-01T00:00:20Z") / 1000 }), true],
    ["expires in 31 s", makeJwt({ exp: Date.parse("2026-06-01T00:00:31Z") / 1000 }), false],
    ["no exp", makeJwt({ sub: "u" }), false],
    ["undecodable", "not.a-token!.x", false],
    ["none stored", null, false],
  ])("%s", (_name, jwt, stale) => {
    if (jwt) setStoredJwt(jwt);
    expect(jwtIsStale()).toBe(stale);
  });

  it("refreshes a token about to expire before the request, and uses the new one", async () => {
    signedIn(makeJwt({ exp: Date.now() / 1000 + 20 }));
    const next = makeJwt({ exp: Date.now() / 1000 + 3600 });
    const seen = stubFetch((r) =>
      r.path === "/auth/refresh" ? { status: 200, body: { jwt: next, refresh_token: "r2" } } : { status: 200, body: { ok: 1 } },
    );
    await apiFetch("/user/profile");
    expect(seen.map((r) => r.path)).toEqual(["/auth/refresh", "/user/profile"]);
    expect(seen[1]!.headers.get("Authorization")).toBe(`Bearer ${next}`);
  });
});

describe("refresh", () => {
  afterEach(() => vi.useRealTimers());

  it("five requests answered 401 at once share one refresh, then retry with the new token", async () => {
    signedIn(fresh(), "r1");
    const next = fresh() + "n";
    const seen = stubFetch((r) => {
      if (r.path === "/auth/refresh") return { status: 200, body: { jwt: next, refresh_token: "r2" } };
      return r.headers.get("Authorization") === `Bearer ${next}` ? { status: 200, body: { path: r.path } } : { status: 401, body: {} };
    });
    const replies = await Promise.all([1, 2, 3, 4, 5].map((i) => apiFetch(`/x/${i}`)));
    expect(replies).toEqual([1, 2, 3, 4, 5].map((i) => ({ path: `/x/${i}` })));
    expect(seen.filter((r) => r.path === "/auth/refresh")).toHaveLength(1);
    expect(seen.filter((r) => r.headers.get("Authorization") === `Bearer ${next}`)).toHaveLength(5);
    expect(localStorage.getItem(REFRESH_KEY)).toBe("r2");
  });

  it("five 401s arriving one after another, some after the refresh ended, still cause one refresh", async () => {
    signedIn(fresh(), "r1");
    const next = fresh() + "n";
    const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
    const seen = stubFetch(async (r) => {
      if (r.path === "/auth/refresh") return { status: 200, body: { jwt: next, refresh_token: "r2" } };
      if (r.headers.get("Authorization") === `Bearer ${next}`) return { status: 200, body: { path: r.path } };
      await wait(Number(r.path.slice(-1)) * 15);
      return { status: 401, body: {} };
    });
    const replies = await Promise.all([1, 2, 3, 4, 5].map((i) => apiFetch(`/x/${i}`)));
    expect(replies).toEqual([1, 2, 3, 4, 5].map((i) => ({ path: `/x/${i}` })));
    expect(seen.filter((r) => r.path === "/auth/refresh")).toHaveLength(1);
  });

  it("a retry's own 401 is thrown without a second refresh", async () => {
    signedIn();
    const seen = stubFetch((r) =>
      r.path === "/auth/refresh" ? { status: 200, body: { jwt: fresh(), refresh_token: "r2" } } : { status: 401, body: "" },
    );
    await expect(apiFetch("/x")).rejects.toMatchObject({ status: 401 });
    expect(seen.filter((r) => r.path === "/auth/refresh")).toHaveLength(1);
  });

  it("keeps the old refresh token when the reply carries none", async () => {
    signedIn(fresh(), "keep-me");
    stubFetch(() => ({ status: 200, body: { jwt: "j2" } }));
    expect(await tryRefreshToken()).toBe("ok");
    expect(getStoredJwt()).toBe("j2");
    expect(localStorage.getItem(REFRESH_KEY)).toBe("keep-me");
  });

  it.each<[string, Reply, string]>([
    ["401 with a text detail is invalid at once", { status: 401, body: { detail: "Session ended." } }, "invalid"],
    ["401 with an empty body is network at first", { status: 401, body: "" }, "network"],
    ["502 is network", { status: 502, body: { detail: "down" } }, "network"],
    ["no network", new TypeError("Failed to fetch"), "network"],
    ["a reply that is not JSON", { status: 200, body: "<html>" }, "network"],
  ])("%s", async (_name, reply, outcome) => {
    signedIn(fresh(), "r1");
    stubFetch(() => reply);
    expect(await tryRefreshToken()).toBe(outcome);
    expect(localStorage.getItem(REFRESH_KEY)).toBe("r1");
  });

  it("401s without a detail turn invalid once 90 s have passed since the first, and a success restarts the count", async () => {
    vi.useFakeTimers();
    signedIn(fresh(), "r1");
    let reply: Reply = { status: 401, body: "" };
    stubFetch(() => reply);
    expect(await tryRefreshToken()).toBe("network");
    vi.advanceTimersByTime(REFRESH_401_GRACE_MS - 1);
    expect(await tryRefreshToken()).toBe("network");
    reply = { status: 200, body: { jwt: "j2", refresh_token: "r2" } };
    expect(await tryRefreshToken()).toBe("ok");
    reply = { status: 401, body: "" };
    vi.advanceTimersByTime(REFRESH_401_GRACE_MS);
    expect(await tryRefreshToken()).toBe("network");
    vi.advanceTimersByTime(REFRESH_401_GRACE_MS);
    expect(await tryRefreshToken()).toBe("invalid");
  });

  it("tries the stored token again when another window rotated it meanwhile", async () => {
    signedIn(fresh(), "old");
    const sent: unknown[] = [];
    stubFetch((r) => {
      sent.push((r.body as { refresh_token: string }).refresh_token);
      if ((r.body as { refresh_token: string }).refresh_token === "old") {
        localStorage.setItem(REFRESH_KEY, "rotated-elsewhere");
        return { status: 401, body: { detail: "Used." } };
      }
      return { status: 200, body: { jwt: "j3", refresh_token: "r3" } };
    });
    expect(await tryRefreshToken()).toBe("ok");
    expect(sent).toEqual(["old", "rotated-elsewhere"]);
  });

  it("without a refresh token the outcome is invalid and nothing is sent", async () => {
    setStoredJwt(fresh());
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    expect(await tryRefreshToken()).toBe("invalid");
    expect(seen).toHaveLength(0);
  });

  it("an invalid session on a request drops both tokens, raises the expiry event and still throws", async () => {
    signedIn(fresh(), "r1");
    stubFetch((r) => (r.path === "/auth/refresh" ? { status: 401, body: { detail: "Gone." } } : { status: 401, body: "" }));
    const expired = vi.fn();
    window.addEventListener("corvu:auth_expired", expired);
    await expect(apiFetch("/x")).rejects.toBeInstanceOf(ApiError);
    await flush();
    window.removeEventListener("corvu:auth_expired", expired);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getStoredJwt()).toBeNull();
    expect(localStorage.getItem(REFRESH_KEY)).toBeNull();
  });

  it("sign-in calls send no token and never refresh", async () => {
    signedIn();
    const seen = stubFetch(() => ({ status: 401, body: { detail: "Invalid email or password." } }));
    await expect(apiFetch("/auth/login", { method: "POST", noAuth: true })).rejects.toMatchObject({ detail: "Invalid email or password." });
    expect(seen).toHaveLength(1);
    expect(seen[0]!.headers.has("Authorization")).toBe(false);
  });

  it("yields nothing for 204", async () => {
    stubFetch(() => ({ status: 204 }));
    expect(await apiFetch("/x", { noAuth: true })).toBeUndefined();
  });
});

class FakeEventSource {
  static all: FakeEventSource[] = [];
  onopen: (() => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  closed = false;
  listeners = new Map<string, EventListener>();
  constructor(readonly url: string) {
    FakeEventSource.all.push(this);
  }
  addEventListener(name: string, h: EventListener) {
    this.listeners.set(name, h);
  }
  close() {
    this.closed = true;
  }
  fail() {
    this.onerror?.(new Event("error"));
  }
}

describe("managed event streams", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    FakeEventSource.all = [];
    vi.stubGlobal("EventSource", FakeEventSource);
  });

  const latest = () => FakeEventSource.all[FakeEventSource.all.length - 1]!;

  /** The delay before the next connection, found by stepping the clock. */
  async function delayUntilReconnect(): Promise<number> {
    const before = FakeEventSource.all.length;
    let waited = 0;
    while (FakeEventSource.all.length === before) {
      await vi.advanceTimersByTimeAsync(125);
      waited += 125;
      if (waited > 60_000) throw new Error("no reconnect");
    }
    return waited;
  }

  it("backs off 3 s × 1.5 per failure and starts over after an open", async () => {
    signedIn();
    stubFetch(() => ({ status: 502, body: "" }));
    const stream = createManagedEventSource(() => "http://s/stream", { listeners: {} });
    const delays: number[] = [];
    for (let i = 0; i < 4; i++) {
      latest().fail();
      delays.push(await delayUntilReconnect());
    }
    expect(delays).toEqual([3000, 4500, 6750, 10125]);
    latest().onopen?.();
    latest().fail();
    expect(await delayUntilReconnect()).toBe(3000);
    stream.close();
  });

  it("never waits more than 30 s", async () => {
    signedIn();
    stubFetch(() => ({ status: 502, body: "" }));
    const stream = createManagedEventSource(() => "http://s/stream", { listeners: {} });
    const delays: number[] = [];
    for (let i = 0; i < 9; i++) {
      latest().fail();
      delays.push(await delayUntilReconnect());
    }
    expect(delays.slice(-3)).toEqual([30000, 30000, 30000]);
    stream.close();
  });

  it("reconnects at once with the new token after a refresh", async () => {
    signedIn(fresh(), "r1");
    stubFetch(() => ({ status: 200, body: { jwt: "fresh-token", refresh_token: "r2" } }));
    const stream = createManagedEventSource(() => `http://s/stream?token=${getStoredJwt()}`, { listeners: { hello: () => {} } });
    const first = latest();
    expect(first.listeners.has("hello")).toBe(true);
    await tryRefreshToken();
    expect(first.closed).toBe(true);
    expect(latest().url).toBe("http://s/stream?token=fresh-token");
    stream.close();
    expect(latest().closed).toBe(true);
  });

  it("stops and signs out when the refresh before a reconnect is invalid", async () => {
    signedIn(fresh(), "r1");
    stubFetch(() => ({ status: 401, body: { detail: "Gone." } }));
    const expired = vi.fn();
    window.addEventListener("corvu:auth_expired", expired);
    createManagedEventSource(() => "http://s/stream", { listeners: {} });
    latest().fail();
    await vi.advanceTimersByTimeAsync(60_000);
    window.removeEventListener("corvu:auth_expired", expired);
    expect(FakeEventSource.all).toHaveLength(1);
    expect(expired).toHaveBeenCalled();
    expect(getStoredJwt()).toBeNull();
  });

  it("waits for an address before connecting", async () => {
    let address: string | null = null;
    const stream = createManagedEventSource(() => address, { listeners: {} });
    expect(FakeEventSource.all).toHaveLength(0);
    address = "http://s/stream";
    await vi.advanceTimersByTimeAsync(3000);
    expect(FakeEventSource.all).toHaveLength(1);
    stream.close();
  });
});

describe("uploads with progress", () => {
  class FakeXhr {
    static last: FakeXhr;
    upload: { onprogress: ((e: ProgressEvent) => void) | null } = { onprogress: null };
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onabort: (() => void) | null = null;
    status = 0;
    responseText = "";
    headers: Record<string, string> = {};
    constructor() {
      FakeXhr.last = this;
    }
    open() {}
    setRequestHeader(k: string, v: string) {
      this.headers[k] = v;
    }
    send() {}
  }

  it.each<[string, (x: FakeXhr) => void, unknown, number[]]>([
    [
      "reports capped fractions when the total is known",
      (x) => {
        x.upload.onprogress?.({ lengthComputable: true, loaded: 50, total: 100 } as ProgressEvent);
        x.upload.onprogress?.({ lengthComputable: true, loaded: 120, total: 100 } as ProgressEvent);
        x.status = 200;
        x.responseText = '{"id":"f1"}';
        x.onload?.();
      },
      { id: "f1" },
      [0.5, 1],
    ],
    [
      "never reports without a total",
      (x) => {
        x.upload.onprogress?.({ lengthComputable: false, loaded: 50, total: 0 } as ProgressEvent);
        x.status = 204;
        x.onload?.();
      },
      undefined,
      [],
    ],
  ])("%s", async (_name, drive, reply, fractions) => {
    vi.stubGlobal("XMLHttpRequest", FakeXhr);
    const seen: number[] = [];
    const pending = apiUploadWithProgress("/files/upload", new FormData(), (f) => seen.push(f), true);
    await flush();
    drive(FakeXhr.last);
    expect(await pending).toEqual(reply);
    expect(seen).toEqual(fractions);
  });

  it.each<[string, (x: FakeXhr) => void, string]>([
    ["network failure", (x) => x.onerror?.(), "Network request failed"],
    ["abort", (x) => x.onabort?.(), "Upload aborted"],
  ])("fails on %s", async (_name, drive, message) => {
    vi.stubGlobal("XMLHttpRequest", FakeXhr);
    const pending = apiUploadWithProgress("/files/upload", new FormData(), () => {}, true);
    await flush();
    drive(FakeXhr.last);
    await expect(pending).rejects.toThrow(message);
  });
});

describe("background refresh", () => {
  beforeEach(() => vi.useFakeTimers());

  it.each<[string, Reply, number | null]>([
    ["ok arms the next try in 55 minutes", { status: 200, body: { jwt: "j2", refresh_token: "r2" } }, 55 * 60 * 1000],
    ["network tries again in 30 s", { status: 502, body: "" }, 30_000],
    ["invalid arms nothing", { status: 401, body: { detail: "Gone." } }, null],
  ])("%s", async (_name, reply, next) => {
    signedIn(fresh(), "r1");
    const seen = stubFetch(() => reply);
    startProactiveRefresh();
    await vi.advanceTimersByTimeAsync(55 * 60 * 1000 - 1);
    expect(seen).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toHaveLength(1);
    localStorage.setItem(REFRESH_KEY, "r1");
    await vi.advanceTimersByTimeAsync(next ?? 60 * 60 * 1000);
    expect(seen).toHaveLength(next === null ? 1 : 2);
    stopProactiveRefresh();
  });

  it("returning to the foreground refreshes once a refresh token is stored, and is installed once", async () => {
    const seen = stubFetch(() => ({ status: 200, body: { jwt: "j2", refresh_token: "r2" } }));
    const add = vi.spyOn(document, "addEventListener");
    startWakeRefresh();
    startWakeRefresh();
    expect(add.mock.calls.filter((c) => c[0] === "visibilitychange")).toHaveLength(1);
    const visible = () => {
      vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
      document.dispatchEvent(new Event("visibilitychange"));
    };
    visible();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toHaveLength(0);
    signedIn(fresh(), "r1");
    visible();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.filter((r) => r.path === "/auth/refresh")).toHaveLength(1);
    stopProactiveRefresh();
  });
});
