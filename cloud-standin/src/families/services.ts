// The smaller services: health, catalogue, marketplace, voices, creators, workers, the viewer,
// feedback check-ins, the developer terminal and voice-room tokens.
import { randomBytes } from "node:crypto";
import * as fx from "../fixtures/index.js";
import { route, type Route } from "../router.js";
import { previewTone, startPreviewTone } from "./previewTone.js";
import { billingDoc, inferenceModeOf } from "./conversations.js";
import { bodyRecord, emit, fail, intParam, NEEDS_OBJECT, noContent, notFound, nowIso, ok, tenant, tenantFor, type Tenant } from "./store.js";

const CONNECTION_FIELDS = ["connection_mode", "binary_exists", "binary_path", "auth_exists", "subscription_type", "account_email", "sessions"] as const;

function claudeCodeDoc(t: Tenant): Record<string, unknown> {
  return t.doc("claude_code_connection", () => ({
    connection_mode: "local",
    binary_exists: false,
    binary_path: null,
    auth_exists: false,
    subscription_type: null,
    account_email: null,
    sessions: [],
  }));
}

/** Test control: what the cloud reports of a user's agent connection and sessions. */
export function claudeCodeTestRoutes(): Route[] {
  return [
    route("POST", "/__test/claude-code/connection", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || typeof b.user_id !== "string") return fail(400, "user_id is required.");
      const d = claudeCodeDoc(tenantFor(b.user_id));
      for (const k of CONNECTION_FIELDS) if (k in b) d[k] = b[k];
      return ok(d);
    }, { public: true }),
  ];
}

export function serviceRoutes(): Route[] {
  startPreviewTone();
  return [
    route("GET", "/api/health", () => ok({ status: "ok", time: nowIso() }), { public: true }),
    route("GET", "/api/catalog", () =>
      ok({
        abilities: [
          { id: "research", name: "Research", description: "Finds and summarises sources." },
          { id: "writing", name: "Writing", description: "Drafts and edits text." },
          { id: "scheduling", name: "Scheduling", description: "Keeps the calendar in order." },
        ],
        personalities: [
          { id: "calm", name: "Calm" },
          { id: "playful", name: "Playful" },
        ],
      }),
    ),
    route("GET", "/api/marketplace/themes", () => ok({ themes: [{ id: "ember", name: "Ember" }, { id: "tide", name: "Tide" }] })),
    route("GET", "/api/marketplace/voices", () => ok({ voices: fx.DEMO_VOICES })),
    route("GET", "/api/marketplace/personas", () => ok({ personas: [{ id: "analyst", name: "Analyst" }, { id: "coach", name: "Coach" }] })),
    route("GET", "/api/voices", (ctx) => {
      const gender = ctx.query.get("gender");
      const voices = fx.DEMO_VOICES.filter((v) => !gender || v.gender === gender).slice(0, intParam(ctx.query, "limit", 50, 200));
      return ok({ voices });
    }),
    route("POST", "/api/voices/preview", (ctx) => {
      const voice = fx.DEMO_VOICES.find((v) => v.voice_id === ctx.query.get("voice_id"));
      if (!voice) return notFound("Voice");
      return ok({ audio_base64: previewTone().toString("base64"), voice_id: voice.voice_id });
    }),
    route("POST", "/api/livekit/token", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      // Rooms are the user's own: a room named for someone else is re-anchored to this user.
      const asked = typeof b.room === "string" && b.room ? b.room : "";
      const room = asked.startsWith(`${t.userId}-`) ? asked : `${t.userId}-${asked || "voice"}`;
      t.doc("voice", () => ({})).room = room;
      return ok({ token: randomBytes(24).toString("base64url"), url: "ws://127.0.0.1:7880", room });
    }),
    route("POST", "/api/livekit/swap", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      if (b.room !== t.doc("voice", () => ({})).room) return ok({ ok: false, reason: "unknown_room" });
      if (typeof b.helper_id !== "string" || !t.find("helpers", b.helper_id)) return ok({ ok: false, reason: "unknown_companion" });
      return ok({ ok: true });
    }),
    route("POST", "/api/livekit/wake", (ctx) => {
      const action = bodyRecord(ctx)?.action;
      if (action !== "wake" && action !== "sleep") return fail(422, 'Action is "wake" or "sleep".');
      return ok({ ok: true, action });
    }),
    route("POST", "/api/creator/apply", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const app = t.doc("creator", () => ({}));
      Object.assign(app, b, { id: "creator_app", status: "submitted", submitted_at: nowIso() });
      return ok(app, 201);
    }),
    route("GET", "/api/creator/application/status", (ctx) => ok(tenant(ctx).doc("creator", () => ({ status: "none" })))),
    route("POST", "/api/creator/application/:id/respond", (ctx) => {
      const info = bodyRecord(ctx)?.additional_info;
      if (typeof info !== "string" || !info.trim()) return fail(422, "Add the information asked for.");
      const app = tenant(ctx).doc("creator", () => ({ status: "none" }));
      if (app.id !== ctx.params.id) return notFound("Application");
      Object.assign(app, { additional_info: info, status: "under_review" });
      return ok(app);
    }),
    route("GET", "/api/workers/caps", () => ok({ max_workers: 4, max_parallel: 2 })),
    route("GET", "/api/workers/:id/work-order", (ctx) => {
      const task = tenant(ctx).find("tasks", ctx.params.id ?? "");
      if (!task) return notFound("Work order");
      return ok(fx.workOrder(task));
    }),
    route("GET", "/api/viewer/sessions", (ctx) => ok({ sessions: tenant(ctx).all("viewer_sessions") })),
    route("POST", "/api/viewer/sessions", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      return ok(t.insert("viewer_sessions", { ...b, id: t.nextId("view"), opened_at: nowIso() }), 201);
    }),
    route("DELETE", "/api/viewer/sessions/:id", (ctx) => (tenant(ctx).remove("viewer_sessions", ctx.params.id ?? "") ? noContent() : notFound("Session"))),
    route("POST", "/api/viewer/sessions/:id/save", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const s = tenant(ctx).find("viewer_sessions", ctx.params.id ?? "");
      if (!s) return notFound("Session");
      Object.assign(s, { saved: b, saved_at: nowIso() });
      return ok(s);
    }),
    // Answered from the start, so the check-in card stays out of demos and other views' tests; a
    // test of the card scripts an unanswered reply.
    route("GET", "/api/feedback/checkin", (ctx) => ok(tenant(ctx).doc("checkin", () => ({ answered: true, answered_at: null })))),
    route("POST", "/api/feedback/checkin", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (b.rating !== undefined && (typeof b.rating !== "number" || b.rating < 1 || b.rating > 5)) return fail(422, "Rate from 1 to 5.");
      const d = tenant(ctx).doc("checkin", () => ({}));
      Object.assign(d, { answered: true, answered_at: nowIso(), rating: b.rating ?? null, message: typeof b.message === "string" ? b.message : "" });
      return ok({ ok: true });
    }),
    route("POST", "/api/dev/terminal/launch", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const s = t.insert("terminal_sessions", { id: t.nextId("term"), command: b.command ?? null, status: "running", started_at: nowIso() });
      setImmediate(() => emit(t.userId, "terminal_session_started", { session_id: s.id }));
      return ok(s, 201);
    }),
    route("GET", "/api/dev/terminal/sessions", (ctx) => ok({ sessions: tenant(ctx).all("terminal_sessions") })),
    // What the cloud last heard of the account's agent, and its pooled sessions (a test may set both).
    route("GET", "/api/dev/claude-code/connection", (ctx) => {
      const t = tenant(ctx);
      const c = claudeCodeDoc(t);
      const billing = billingDoc(t);
      return ok({ ...c, billing_mode: billing.billing_mode, inference_mode: inferenceModeOf(t), sessions: c.sessions ?? [] });
    }),
    route("POST", "/api/dev/claude-code/test", () => ok({ status: "unavailable", version: null, error: "Claude Code is only reachable from the desktop app." })),
  ];
}
