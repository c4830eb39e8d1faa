// Test doubles of the runtime's two peers: a scripted cloud behind fetch and an event stream the
// test drives, for the conversation runtime's tests.
import { setStoredJwt } from "../api/client";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "./fakes";
import { useChatStore } from "../state/chat";
import type { EventSourceLike } from "../services/conversation/instance";
import { createConversationRuntime, type RuntimeHandle } from "../services/conversation/runtime";
import { resetLibraryTimerForTests } from "../services/conversation/stream";

export class FakeEventSource implements EventSourceLike {
  static all: FakeEventSource[] = [];
  listeners = new Map<string, Array<(e: MessageEvent) => void>>();
  onopen: ((e: Event) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeEventSource.all.push(this);
  }
  addEventListener(name: string, handler: (e: MessageEvent) => void): void {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), handler]);
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.onopen?.(new Event("open"));
  }
  fail(): void {
    this.onerror?.(new Event("error"));
  }
  /** Delivers one named event; an object is sent as its JSON text. */
  push(name: string, data: unknown): void {
    const text = typeof data === "string" ? data : JSON.stringify(data);
    for (const h of this.listeners.get(name) ?? []) h(new MessageEvent(name, { data: text }));
  }
  static last(): FakeEventSource {
    return FakeEventSource.all[FakeEventSource.all.length - 1]!;
  }
}

export const MAIN_ID = "0f8e2c1a-1111-4d2b-9c3e-aaaaaaaaaaaa";
export const NOVA_ID = "5b1d6e2f-2222-4e3c-8d4f-bbbbbbbbbbbb";

export const COMPANIONS = [
  { id: MAIN_ID, name: "Corvu", agent_type: "orchestrator", is_orchestrator: true, status: "idle" },
  { id: NOVA_ID, name: "Nova", agent_type: "companion", status: "idle" },
];

export type Route = (req: SeenRequest, query: URLSearchParams) => Reply | Promise<Reply>;

export interface FakeCloud {
  seen: SeenRequest[];
  routes: Record<string, Route>;
  /** Stored messages per conversation id. */
  messages: Record<string, unknown[]>;
  conversations: Array<Record<string, unknown>>;
  mode: "claude_code" | "all_api";
  requests: (method: string, prefix: string) => SeenRequest[];
}

/** A cloud with two companions whose routes a test may replace ("POST /byo-sub/persist"). */
export function fakeCloud(): FakeCloud {
  const c: FakeCloud = {
    seen: [],
    routes: {},
    messages: {},
    conversations: [],
    mode: "all_api",
    requests: (method, prefix) => c.seen.filter((r) => r.method === method && r.path.split("?")[0]!.startsWith(prefix)),
  };
  let next = 1;
  const ok = (body: unknown, status = 200): Reply => ({ status, body });
  const defaults: Array<[RegExp, Route]> = [
    [/^GET \/helpers$/, () => ok(COMPANIONS)],
    [/^GET \/user\/usage$/, () => ok({ inference_mode: c.mode })],
    [/^GET \/conversations$/, () => ok(c.conversations)],
    [
      /^POST \/conversations$/,
      (req) => {
        const conv = { id: `conv-${next++}`, status: "active", channel: "web", ...(req.body as object) };
        c.conversations.push(conv);
        return ok(conv, 201);
      },
    ],
    [/^GET \/conversations\/([^/]+)\/messages$/, (req) => ok(c.messages[req.path.split("/")[2]!.split("?")[0]!] ?? [])],
    [/^POST \/conversations\/[^/]+\/messages$/, () => ok({ status: "accepted" }, 202)],
    [/^POST \/conversations\/[^/]+\/cancel$/, () => ok({ cancelled: true })],
    [/^POST \/conversations\/messages\/[^/]+\/tool-trail$/, () => ok({ ok: true })],
    [/^POST \/conversations\/byo-sub\/background-result$/, () => ok({ ok: true })],
    [
      /^POST \/conversations\/[^/]+\/byo-sub-stream$/,
      (req) => ok((req.body as Record<string, unknown>).commit ? { ok: true, new_message_id: `byo-next-${next++}` } : { ok: true }),
    ],
    [
      /^GET \/byo-sub\/session-init\/[^/]+$/,
      () =>
        ok({ system_prompt: "You are a companion.", connection: { mode: "local" }, api_base_url: "http://cloud/api", jwt_token: "tok" }),
    ],
    [/^GET \/byo-sub\/turn-context\/[^/]+$/, () => ok({ current_time: "Now: noon", memories: "- likes tea" })],
    [/^GET \/byo-sub\/compaction-bootstrap\/[^/]+$/, () => ok({ summary: "We talked about tea.", chars: 20, source: "conversation" })],
    [/^POST \/byo-sub\/persist$/, () => ok({ ok: true })],
    [/^POST \/onboarding\/first-message$/, () => ok({ ok: true })],
  ];
  c.seen = stubFetch((req) => {
    const [path, search] = req.path.split("?");
    const key = `${req.method} ${path}`;
    const q = new URLSearchParams(search ?? "");
    const own = c.routes[key];
    if (own) return own(req, q);
    for (const [re, route] of defaults) if (re.test(key)) return route(req, q);
    return { status: 404, body: { detail: "Not found." } };
  });
  return c;
}

/** A runtime over the fake stream, with a token that is not about to expire. */
export function startRuntime(queries: RuntimeHandle["instance"]["deps"]["queries"] = null): RuntimeHandle {
  setStoredJwt(makeJwt({ sub: "u1", exp: Math.floor(Date.now() / 1000) + 3600 }));
  const rt = createConversationRuntime({ queries, openStream: (url) => new FakeEventSource(url) });
  rt.start();
  return rt;
}

export function resetRuntimeTestState(): void {
  FakeEventSource.all = [];
  useChatStore.getState().reset();
  resetLibraryTimerForTests();
}

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function until(what: () => boolean, ms = 5_000): Promise<void> {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error("not reached in time");
    await sleep(5);
  }
}
