import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "./auth";
import { progressForKey, progressFromFraction, progressWord, resetGoalsForTests, safeSignInAddress, useGoalsStore } from "./goals";
import { useNotificationStore } from "./notifications";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../test/fakes";

const goal = (id: string, title: string, progress = 0) => ({
  id,
  title,
  progress,
  created_at: "2026-01-01T00:00:00Z",
  suggestions: [],
  suggestions_at: null,
});

let respond: (r: SeenRequest) => Reply | Promise<Reply>;
let seen: SeenRequest[];
const store = () => useGoalsStore.getState();

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt });
  useNotificationStore.setState({ notifications: [] });
  resetGoalsForTests();
  respond = () => ({ status: 200, body: [] });
  seen = stubFetch((r) => respond(r));
});
afterEach(() => resetGoalsForTests());

describe("progress", () => {
  it.each([
    [0, "Just set"],
    [1, "Underway"],
    [50, "Past halfway"],
    [80, "Almost there"],
    [100, "Done"],
  ])("%i reads %s", (p, word) => expect(progressWord(p)).toBe(word));

  it("steps by 5 (10 with Shift) and snaps a drag to steps of 5", () => {
    expect(progressFromFraction(0.37)).toBe(35);
    expect(progressForKey(95, "ArrowRight", true)).toBe(100);
    expect(progressForKey(3, "ArrowLeft", false)).toBe(0);
    expect(progressForKey(40, "End", false)).toBe(100);
    expect(progressForKey(40, "a", false)).toBeNull();
  });

  it("saves once, 400 ms after the last move", async () => {
    respond = (r) =>
      r.method === "GET" ? { status: 200, body: [goal("g1", "Run"), goal("g2", "Read")] } : { status: 200, body: goal("g1", "Run", 30) };
    await store().load();
    vi.useFakeTimers();
    for (const v of [10, 20, 30]) {
      store().setProgress("g1", v);
      vi.advanceTimersByTime(100);
    }
    expect(seen.filter((r) => r.method === "PATCH")).toHaveLength(0);
    vi.advanceTimersByTime(400);
    vi.useRealTimers();
    await vi.waitFor(() => expect(seen.filter((r) => r.method === "PATCH")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 50));
    const patches = seen.filter((r) => r.method === "PATCH");
    expect(patches.map((r) => [r.path, r.body])).toEqual([["/goals/g1", { progress: 30 }]]);
  });

  it("puts back only the goal whose save was refused, and says so", async () => {
    respond = (r) =>
      r.method === "GET"
        ? { status: 200, body: [goal("g1", "Run", 10), goal("g2", "Read", 20)] }
        : r.path === "/goals/g1"
          ? { status: 500, body: { detail: "down" } }
          : { status: 200, body: goal("g2", "Read", 60) };
    await store().load();
    vi.useFakeTimers();
    store().setProgress("g1", 50);
    store().setProgress("g2", 60);
    vi.advanceTimersByTime(400);
    vi.useRealTimers();
    await vi.waitFor(() => expect(useNotificationStore.getState().notifications).toHaveLength(1));
    expect(store().goals.map((g) => [g.id, g.progress])).toEqual([
      ["g1", 10],
      ["g2", 60],
    ]);
    expect(useNotificationStore.getState().notifications[0]!.summary).toBe(
      "Couldn't save the goal's progress. Nothing was changed — try again.",
    );
  });
});

describe("adding, loading and removing", () => {
  it("collapses blanks and ignores an empty title", async () => {
    respond = (r) =>
      r.method === "POST" ? { status: 201, body: goal("g9", (r.body as { title: string }).title) } : { status: 200, body: [] };
    expect(await store().add("   ")).toBeNull();
    const g = await store().add(" Ship   the beta ");
    expect(g?.title).toBe("Ship the beta");
    expect(seen.map((r) => r.body)).toEqual([{ title: "Ship the beta" }]);
  });

  it("keeps one copy when a reload returns a goal before its create call answers", async () => {
    const answers: Record<string, (r: Reply) => void> = {};
    respond = (r) => {
      if (r.method === "POST") return new Promise<Reply>((ok) => (answers[(r.body as { title: string }).title] = ok));
      return { status: 200, body: [goal("g1", "Ship")] };
    };
    const a = store().add("Ship");
    const b = store().add("Other");
    await vi.waitFor(() => expect(Object.keys(answers)).toHaveLength(2));
    expect(store().goals.map((g) => g.id)).toEqual(["pending-1", "pending-2"]);
    await store().load();
    expect(store().goals.map((g) => g.id)).toEqual(["g1", "pending-2"]);
    answers.Ship!({ status: 201, body: goal("g1", "Ship") });
    await a;
    expect(store().goals.map((g) => g.id)).toEqual(["g1", "pending-2"]);
    answers.Other!({ status: 500 });
    expect(await b).toBeNull();
    expect(store().goals.map((g) => g.id)).toEqual(["g1"]);
  });

  it("shows an error only when nothing is held, and brings back a goal whose delete failed", async () => {
    respond = () => ({ status: 500, body: "down" });
    await store().load();
    expect(store().status).toBe("error");
    respond = (r) => (r.method === "GET" ? { status: 200, body: [goal("g1", "Run")] } : { status: 503, body: "offline" });
    await store().load();
    await store().remove("g1");
    expect(store().goals.map((g) => g.id)).toEqual(["g1"]);
    // A reply of another shape keeps what is held.
    respond = () => ({ status: 200, body: { unexpected: true } });
    await store().load();
    expect(store().goals.map((g) => g.id)).toEqual(["g1"]);
  });
});

describe("starting", () => {
  it("hands a suggestion to the main companion and marks it started", async () => {
    respond = (r) =>
      r.method === "GET"
        ? {
            status: 200,
            body: [{ ...goal("g1", "Run"), suggestions: [{ task: "Buy shoes", why: "Comfort" }], suggestions_at: "2026-01-02T00:00:00Z" }],
          }
        : { status: 500 };
    await store().load();
    const sent: unknown[] = [];
    const on = (e: Event) => sent.push((e as CustomEvent).detail);
    window.addEventListener("corvu-topology-chat", on);
    await store().startSuggestion("g1", 0);
    window.removeEventListener("corvu-topology-chat", on);
    expect(sent).toEqual([{ agentSlug: "corvu", message: 'Let\'s start on this for my goal "Run": Buy shoes' }]);
    expect(store().goals[0]!.suggestions[0]!.started_at).toBeTruthy();
  });

  it.each([
    ["https://auth.example.com/x", "https://auth.example.com/x"],
    ["http://localhost:8420/a", "http://localhost:8420/a"],
    ["http://evil.example.com/", null],
    ["https://user:pw@example.com/", null],
    ["javascript:alert(1)", null],
  ])("sign-in address %s", (text, expected) => expect(safeSignInAddress(text)).toBe(expected));
});
