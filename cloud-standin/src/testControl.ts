// Control routes for tests, mounted only with --test: reset, seed, read the request log and the
// outbox, script the next replies of a path, push events into streams and drop streams.
import type { NewAccount } from "./accounts.js";
import { userRecord } from "./accounts.js";
import { route, type RequestContext, type Route, type RouteResult } from "./router.js";
import type { Standin } from "./server.js";

export interface ScriptedReply {
  method: string | null;
  path: string;
  status: number;
  body: unknown;
  delay_ms: number;
  times: number;
}

const MAX_DELAY_MS = 60_000;

function rec(ctx: RequestContext): Record<string, unknown> {
  const b = ctx.body;
  return b && typeof b === "object" && !Array.isArray(b) ? (b as Record<string, unknown>) : {};
}

const bad = (detail: string): RouteResult => ({ status: 400, body: { detail } });
const pub = { public: true };

export function testRoutes(s: Standin): Route[] {
  return [
    route("POST", "/__test/reset", async () => {
      await s.reset();
      return { status: 200, body: { ok: true } };
    }, pub),
    route("POST", "/__test/users", async (ctx) => {
      const b = rec(ctx);
      if (typeof b.email !== "string" || b.email.trim() === "") return bad("email is required.");
      try {
        const a = await s.auth.accounts.create(b as unknown as NewAccount);
        if (a.emailVerified === false) s.auth.sendVerification(a);
        return { status: 201, body: { user: userRecord(a) } };
      } catch (e) {
        return { status: 409, body: { detail: e instanceof Error ? e.message : String(e) } };
      }
    }, pub),
    route("POST", "/__test/tenants", (ctx) => {
      const b = rec(ctx);
      if (typeof b.slug !== "string" || typeof b.org_name !== "string") return bad("slug and org_name are required.");
      s.auth.branding.set(b.slug.toLowerCase(), {
        org_name: b.org_name,
        ...(typeof b.logo_url === "string" ? { logo_url: b.logo_url } : {}),
        powered_by: b.powered_by === true,
      });
      return { status: 201, body: { ok: true } };
    }, pub),
    route("GET", "/__test/requests", () => ({ status: 200, body: { requests: s.log } }), pub),
    route("DELETE", "/__test/requests", () => {
      s.log.length = 0;
      return { status: 204 };
    }, pub),
    route("GET", "/__test/outbox", () => ({ status: 200, body: { mails: s.auth.outbox } }), pub),
    route("POST", "/__test/script", (ctx) => {
      const b = rec(ctx);
      if (typeof b.path !== "string" || !b.path.startsWith("/")) return bad("path must start with /.");
      const status = typeof b.status === "number" && b.status >= 100 && b.status <= 599 ? b.status : 200;
      const delay = typeof b.delay_ms === "number" && b.delay_ms > 0 ? Math.min(b.delay_ms, MAX_DELAY_MS) : 0;
      const times = typeof b.times === "number" && b.times >= 1 ? Math.floor(b.times) : 1;
      s.scripts.push({
        method: typeof b.method === "string" ? b.method.toUpperCase() : null,
        path: b.path,
        status,
        body: b.body,
        delay_ms: delay,
        times,
      });
      return { status: 201, body: { ok: true } };
    }, pub),
    route("DELETE", "/__test/script", () => {
      s.scripts.length = 0;
      return { status: 204 };
    }, pub),
    route("GET", "/__test/streams", () => ({ status: 200, body: { streams: s.streams.list() } }), pub),
    route("POST", "/__test/push", (ctx) => {
      const b = rec(ctx);
      if (typeof b.event !== "string" || b.event === "") return bad("event is required.");
      const userId = typeof b.email === "string" ? s.auth.accounts.findByEmail(b.email)?.id : typeof b.user_id === "string" ? b.user_id : undefined;
      if (typeof b.email === "string" && !userId) return bad("No account has that email.");
      const delivered = s.streams.push(b.event, b.data ?? {}, {
        ...(userId ? { userId } : {}),
        ...(typeof b.path === "string" ? { path: b.path } : {}),
      });
      return { status: 200, body: { delivered } };
    }, pub),
    route("POST", "/__test/drop-streams", (ctx) => {
      const b = rec(ctx);
      const dropped = s.streams.drop({
        ...(typeof b.user_id === "string" ? { userId: b.user_id } : {}),
        ...(typeof b.path === "string" ? { path: b.path } : {}),
      });
      return { status: 200, body: { dropped } };
    }, pub),
    route("POST", "/__test/clock", (ctx) => {
      const b = rec(ctx);
      if (typeof b.advance_ms !== "number" || b.advance_ms < 0) return bad("advance_ms must be a number of at least 0.");
      s.clockOffsetMs += b.advance_ms;
      return { status: 200, body: { now_ms: s.now() } };
    }, pub),
  ];
}
