// Conversations and messages, the cloud side of local assistant sessions (byo-sub), the account's
// inference mode, tasks and tool approvals.
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { filterList, ordered, type CollectionSpec } from "./crud.js";
import { bodyRecord, emit, fail, intParam, NEEDS_OBJECT, notFound, nowIso, ok, tenant, tenantFor, type Rec, type Tenant } from "./store.js";

/** What the account's inference mode is read from and written to; the server may bind its accounts. */
export interface AccountBridge {
  inferenceMode(userId: string): string | null;
  setInferenceMode(userId: string, mode: string): void;
  /** Marks the account's first run done (the profile's `onboarding_complete`). */
  completeOnboarding?(userId: string): void;
  /** The user record's `billing_mode` and `byo_key_set`. */
  setBilling?(userId: string, billingMode: string, byoKeySet: boolean): void;
  /** The same two, read: an account may be made with its own billing state. */
  billing?(userId: string): { billingMode: string; byoKeySet: boolean } | null;
}

let accountBridge: AccountBridge | null = null;

export function completeOnboarding(t: Tenant): void {
  accountBridge?.completeOnboarding?.(t.userId);
}

export function setAccountBridge(bridge: AccountBridge | null): void {
  accountBridge = bridge;
}

/** The account's billing record, started from the account's own billing state. */
export function billingDoc(t: Tenant) {
  return t.doc("billing", () => {
    const b = accountBridge?.billing?.(t.userId);
    return { billing_mode: b?.billingMode ?? "standard", inference_mode: "all_api", has_own_key: b?.byoKeySet ?? false };
  });
}

export function inferenceModeOf(t: Tenant): string {
  return accountBridge?.inferenceMode(t.userId) ?? String(billingDoc(t).inference_mode);
}

function setInferenceMode(t: Tenant, mode: string): void {
  billingDoc(t).inference_mode = mode;
  accountBridge?.setInferenceMode(t.userId, mode);
}

function billingReply(t: Tenant) {
  const d = billingDoc(t);
  return { billing_mode: d.billing_mode, inference_mode: inferenceModeOf(t) };
}

// ------------------------------------------------------------------ conversations

function helperOf(t: Tenant, id: unknown): Rec | undefined {
  return typeof id === "string" ? t.find("helpers", id) : undefined;
}

function touch(c: Rec, t: Tenant): void {
  c.message_count = t.all(`messages:${c.id}`).length;
  c.last_message_at = nowIso();
  c.updated_at = nowIso();
}

/** Upserts a message by its id: the local road stores each reply segment under a stable id. */
function putMessage(t: Tenant, c: Rec, id: string, fields: Record<string, unknown>): Rec {
  const key = `messages:${c.id}`;
  const existing = t.find(key, id);
  if (existing) {
    Object.assign(existing, fields, { updated_at: nowIso() });
    return existing;
  }
  const m = t.insert(key, fx.message(id, c.id, fields, nowIso()) as Rec);
  touch(c, t);
  return m;
}

/**
 * Keeps a companion's reply in its web conversation (the one the page opens: active, on the web,
 * with the companion as its primary), making that conversation when there is none yet.
 */
export function storeReply(t: Tenant, helperName: string, id: string, text: string): void {
  const h = t.all("helpers").find((x) => String(x.name).toLowerCase() === helperName.toLowerCase());
  if (!h) return;
  const c =
    t.all("conversations").find((x) => x.status === "active" && x.channel === "web" && x.primary_helper_id === h.id) ??
    t.insert("conversations", fx.conversation(t.nextId("conv"), { title: `${String(h.name)} Chat`, primary_helper_id: h.id }, nowIso()) as Rec);
  putMessage(t, c, id, { role: "assistant", content: text, helper_id: h.id, helper_name: String(h.name) });
}

/** A short cloud-road reply streamed on the tenant stream, as the page's runtime reads it. */
function streamReply(t: Tenant, c: Rec, content: string): void {
  const h = helperOf(t, c.primary_helper_id);
  const helperName = String(h?.name ?? "Corvu");
  const id = t.nextId("msg");
  const text = `Noted: ${content.trim().slice(0, 200)}`;
  setImmediate(() => {
    emit(t.userId, "message_start", { message_id: id, helper_name: helperName, conversation_id: c.id });
    for (const part of text.match(/.{1,24}/gs) ?? []) emit(t.userId, "message_delta", { delta: part, helper_name: helperName, conversation_id: c.id });
    putMessage(t, c, id, { role: "assistant", content: text, helper_id: h?.id ?? null, helper_name: helperName });
    emit(t.userId, "message_end", { message_id: id, full_text: text, channel: "web", artifacts: [], continuing: false, helper_name: helperName, conversation_id: c.id });
  });
}

function conversationRoutes(): Route[] {
  const base = "/api/conversations";
  const one = (ctx: RequestContext) => tenant(ctx).find("conversations", ctx.params.id ?? "");
  const findMessage = (t: Tenant, id: string): Rec | undefined => {
    for (const c of t.all("conversations")) {
      const m = t.find(`messages:${c.id}`, id);
      if (m) return m;
    }
    return undefined;
  };
  return [
    route("POST", `${base}/byo-sub/background-result`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || typeof b.task_id !== "string") return fail(422, '"task_id" is required.');
      const t = tenant(ctx);
      const task = t.find("tasks", b.task_id);
      if (!task) return notFound("Task");
      const failed = typeof b.error === "string" && b.error !== "";
      Object.assign(task, { status: failed ? "failed" : "completed", completed_at: nowIso(), result_text: failed ? null : String(b.result_text ?? ""), error_summary: failed ? b.error : null });
      emit(t.userId, failed ? "task_failed" : "task_completed", { task_id: task.id, correlation_id: task.correlation_id, helper_name: task.helper_name });
      return ok({ ok: true });
    }),
    route("POST", `${base}/messages/:messageId/tool-trail`, (ctx) => {
      const trail = bodyRecord(ctx)?.trail;
      if (!Array.isArray(trail)) return fail(422, '"trail" must be a list.');
      const t = tenant(ctx);
      const m = findMessage(t, ctx.params.messageId ?? "");
      if (!m) return notFound("Message");
      m.tool_trail = trail;
      return ok({ ok: true });
    }),
    route("GET", base, (ctx) => ok(filterList({ filters: ["status", "primary_helper_id"], searchFields: ["title"] }, ordered(tenant(ctx).all("conversations")), ctx.query))),
    route("POST", base, (ctx) => {
      if (ctx.rawBody.length > 0 && !bodyRecord(ctx)) return fail(400, NEEDS_OBJECT);
      const b = bodyRecord(ctx) ?? {};
      const t = tenant(ctx);
      const helperId = b.primary_helper_id ?? null;
      if (helperId !== null && !helperOf(t, helperId)) return notFound("Companion");
      return ok(t.insert("conversations", fx.conversation(t.nextId("conv"), { ...b, primary_helper_id: helperId }, nowIso()) as Rec), 201);
    }),
    route("GET", `${base}/:id/messages`, (ctx) => {
      const t = tenant(ctx);
      const c = one(ctx);
      if (!c) return notFound("Conversation");
      const all = t.all(`messages:${c.id}`);
      const limit = intParam(ctx.query, "limit", 50, 500);
      // Oldest first, the newest `limit` of them; a bare list, as the chat history reads it.
      return ok(all.slice(Math.max(0, all.length - limit)));
    }),
    route("POST", `${base}/:id/messages`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.content !== "string") return fail(422, '"content" must be text.');
      const t = tenant(ctx);
      const c = one(ctx);
      if (!c) return notFound("Conversation");
      const m = putMessage(t, c, t.nextId("msg"), {
        role: "user",
        content: b.content,
        content_type: b.content_type === "text_with_attachments" ? "text_with_attachments" : "text",
        attachments: Array.isArray(b.attachments) ? b.attachments : [],
        timezone: typeof b.timezone === "string" ? b.timezone : "UTC",
      });
      streamReply(t, c, b.content);
      return ok({ message_id: m.id, status: "accepted" }, 202);
    }),
    route("POST", `${base}/:id/cancel`, (ctx) => {
      const c = one(ctx);
      if (!c) return notFound("Conversation");
      return ok({ cancelled: true });
    }),
    // The local road relays its reply here: deltas, commits of finished segments, and done.
    route("POST", `${base}/:id/byo-sub-stream`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const c = one(ctx);
      if (!c) return notFound("Conversation");
      const id = typeof b.message_id === "string" ? b.message_id : "";
      if (!id) return fail(422, '"message_id" is required.');
      const live = t.doc(`byo-live:${c.id}`, () => ({}));
      // A committed segment is a message of its own. A sender that keeps its id after a commit (a
      // cloud-ordered turn does) has its later text stored under the id the commit handed out.
      const next = t.doc(`byo-next:${c.id}`, () => ({})) as Record<string, string>;
      const target = next[id] ?? id;
      if (b.done === true) {
        const full = String(b.full_text ?? "");
        if (full) putMessage(t, c, target, { role: "assistant", content: full, dispatch_task_id: b.dispatch_task_id ?? null });
        delete live[id];
        delete next[id];
        return ok({ ok: true });
      }
      if (b.commit === true) {
        const segment = String(b.text ?? "").trim();
        if (segment) putMessage(t, c, target, { role: "assistant", content: segment });
        delete live[id];
        const fresh = t.nextId("byo");
        next[id] = fresh;
        return ok({ ok: true, new_message_id: fresh });
      }
      if (typeof b.delta === "string") {
        live[id] = `${String(live[id] ?? "")}${b.delta}`;
        return ok({ ok: true });
      }
      return fail(422, "Send a delta, a commit or done.");
    }),
    route("PATCH", "/api/messages/:messageId", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const m = findMessage(tenant(ctx), ctx.params.messageId ?? "");
      if (!m) return notFound("Message");
      if ("content" in b && typeof b.content !== "string") return fail(422, '"content" must be text.');
      if (typeof b.content === "string") Object.assign(m, { content: b.content, edited_at: nowIso() });
      return ok(m);
    }),
    route("POST", "/api/messages/:messageId/retry", (ctx) => {
      const t = tenant(ctx);
      const m = findMessage(t, ctx.params.messageId ?? "");
      if (!m) return notFound("Message");
      const c = t.find("conversations", String(m.conversation_id));
      if (c) streamReply(t, c, String(m.content));
      return ok({ status: "accepted" }, 202);
    }),
  ];
}

// ------------------------------------------------------------------ byo-sub

function byoSubRoutes(): Route[] {
  const companion = (ctx: RequestContext) => tenant(ctx).find("helpers", ctx.params.helperId ?? "");
  return [
    route("GET", "/api/byo-sub/session-init/:helperId", (ctx) => {
      const h = companion(ctx);
      if (!h) return notFound("Companion");
      const origin = /^(localhost|127\.0\.0\.1)(:\d+)?$/.test(ctx.headers.host ?? "") ? `http://${ctx.headers.host}` : "http://localhost:8420";
      const bearer = /^Bearer\s+(.+)$/i.exec(String(ctx.headers.authorization ?? ""))?.[1] ?? "";
      return ok({
        system_prompt: `You are ${String(h.name)}, one of the user's companions in Corvu OS. ${String(h.personality_summary)}`.trim(),
        connection: { mode: "local", binary_path: null, docker_container: null, ssh_host: null, model: null },
        // The bridge appends "/api/mcp/message" for the companion's tool endpoint.
        api_base_url: origin,
        // The companion's tools call back with the user's own token; nothing new is minted here.
        jwt_token: bearer,
      });
    }),
    route("GET", "/api/byo-sub/turn-context/:helperId", (ctx) => {
      const h = companion(ctx);
      if (!h) return notFound("Companion");
      const q = ctx.query.get("q") ?? "";
      const tz = ctx.query.get("tz") ?? "UTC";
      const t = tenant(ctx);
      const related = q.trim() ? t.all("knowledge").filter((e) => String(e.title).toLowerCase().split(/\s+/).some((w) => w.length > 3 && q.toLowerCase().includes(w))) : [];
      return ok({
        time: `Now: ${nowIso()} (${tz})`,
        question: q,
        knowledge: related.map((e) => `- ${String(e.title)}`).join("\n"),
        memories: t.all("memories").filter((m) => m.helper_id === h.id).map((m) => `- ${String(m.content)}`).join("\n"),
      });
    }),
    route("GET", "/api/byo-sub/compaction-bootstrap/:helperId", (ctx) => {
      const h = companion(ctx);
      if (!h) return notFound("Companion");
      const t = tenant(ctx);
      const convId = ctx.query.get("conversation_id");
      const c = convId ? t.find("conversations", convId) : undefined;
      if (convId && !c) return notFound("Conversation");
      const recent = c ? t.all(`messages:${c.id}`).slice(-6) : [];
      const summary = recent.map((m) => `${String(m.role)}: ${String(m.content).slice(0, 160)}`).join("\n");
      return ok({ summary, chars: summary.length, source: c ? "conversation" : "none" });
    }),
    // Stores a locally produced turn; the same message id stores once, later calls update it.
    route("POST", "/api/byo-sub/persist", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      for (const key of ["conversation_id", "helper_id", "message_id"]) {
        if (typeof b[key] !== "string" || b[key] === "") return fail(422, `"${key}" is required.`);
      }
      const t = tenant(ctx);
      const c = t.find("conversations", String(b.conversation_id));
      if (!c) return notFound("Conversation");
      const messageId = String(b.message_id);
      const user = typeof b.user_content === "string" ? b.user_content : "";
      if (user !== "") putMessage(t, c, `${messageId}-user`, { role: "user", content: user });
      const reply = String(b.assistant_response ?? "");
      // The user's half of a turn comes before any reply: no empty reply is kept for it, so a turn
      // that never answers leaves no empty message in the history.
      if (reply === "" && !t.find(`messages:${c.id}`, messageId)) return ok({ ok: true, message_id: messageId });
      const m = putMessage(t, c, messageId, {
        role: "assistant",
        content: reply,
        helper_id: b.helper_id,
        helper_name: typeof b.helper_name === "string" ? b.helper_name : null,
        continuing: b.continuing === true,
        extra_data: b.extra_data ?? null,
      });
      return ok({ ok: true, message_id: m.id });
    }),
  ];
}

// ------------------------------------------------------------------ billing

function billingRoutes(): Route[] {
  const keyOk = (k: unknown): k is string => typeof k === "string" && /^sk-[A-Za-z0-9_-]{16,}$/.test(k);
  return [
    route("PATCH", "/api/billing/inference-mode", (ctx) => {
      const mode = bodyRecord(ctx)?.mode;
      if (mode !== "all_api" && mode !== "claude_code") return fail(422, 'Mode is "all_api" or "claude_code".');
      const t = tenant(ctx);
      setInferenceMode(t, mode);
      return ok(billingReply(t));
    }),
    route("POST", "/api/billing/validate-api-key", (ctx) => {
      const key = bodyRecord(ctx)?.api_key;
      return ok(keyOk(key) ? { valid: true, error: "" } : { valid: false, error: "That key isn't valid. Check it and try again." });
    }),
    route("POST", "/api/billing/activate-byok", (ctx) => {
      const key = bodyRecord(ctx)?.api_key;
      if (!keyOk(key)) return fail(422, "That key isn't valid. Check it and try again.");
      const t = tenant(ctx);
      Object.assign(billingDoc(t), { billing_mode: "byo", has_own_key: true });
      accountBridge?.setBilling?.(t.userId, "byo", true);
      setInferenceMode(t, "all_api");
      return ok(billingReply(t));
    }),
    route("POST", "/api/billing/deactivate-byok", (ctx) => {
      const t = tenant(ctx);
      Object.assign(billingDoc(t), { billing_mode: "standard", has_own_key: false });
      accountBridge?.setBilling?.(t.userId, "standard", false);
      return ok(billingReply(t));
    }),
  ];
}

// ------------------------------------------------------------------ tasks and approvals

function taskRoutes(): Route[] {
  return [
    route("GET", "/api/tasks", (ctx) => {
      const list = [...tenant(ctx).all("tasks")].sort((a, b) => String(b.started_at).localeCompare(String(a.started_at)));
      return ok({ tasks: filterList({ filters: ["status", "helper_name"] }, list, ctx.query) });
    }),
    route("GET", "/api/tasks/:id", (ctx) => {
      const task = tenant(ctx).find("tasks", ctx.params.id ?? "");
      return task ? ok(task) : notFound("Task");
    }),
    route("POST", "/api/tool-approvals/:id", (ctx) => {
      const approved = bodyRecord(ctx)?.approved;
      if (typeof approved !== "boolean") return fail(422, '"approved" must be true or false.');
      const t = tenant(ctx);
      const a = t.find("tool_approvals", ctx.params.id ?? "") ?? t.insert("tool_approvals", { id: ctx.params.id ?? "", created_at: nowIso() });
      if (a.resolved_at) return fail(409, "That request was already answered.");
      Object.assign(a, { approved, resolved_at: nowIso() });
      return ok({ approval_id: a.id, approved });
    }),
  ];
}

export function conversationFamilyRoutes(): Route[] {
  return [...conversationRoutes(), ...byoSubRoutes(), ...billingRoutes(), ...taskRoutes()];
}

// ------------------------------------------------------------------ generic collections (mounted by collections.ts)

export const conversationsCollection: CollectionSpec = {
  base: "/api/conversations",
  name: "conversations",
  noun: "Conversation",
  idPrefix: "conv",
  make: (id, f, at) => fx.conversation(id, f, at) as Rec,
  without: ["list", "create"],
  onChange: (t, action, c) => {
    if (action === "deleted" && c) t.removeWhere(`messages:${c.id}`, () => true);
  },
};

// ------------------------------------------------------------------ control routes (--test only)

const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

/**
 * Orders, as the cloud does, a turn answered on the user's own agent for a stored conversation
 * (`byo_sub_prompt`) or a background run of a new task (`byo_sub_background`). Fields given in the
 * body override the ones made here, so a test can send any order.
 */
export function conversationTestRoutes(): Route[] {
  const userOf = (b: Record<string, unknown> | null) => text(b?.user_id);
  return [
    route("POST", "/__test/byo-sub/turn", (ctx) => {
      const b = bodyRecord(ctx);
      const userId = userOf(b);
      if (!b || !userId) return fail(400, "user_id is required.");
      const t = tenantFor(userId);
      const c = t.find("conversations", String(b.conversation_id ?? ""));
      if (!c) return notFound("Conversation");
      const h = helperOf(t, c.primary_helper_id);
      const order: Record<string, unknown> = {
        message_id: t.nextId("byo"),
        helper_id: h?.id ?? null,
        helper_name: h?.name ?? "Corvu",
        system_prompt: `You are ${String(h?.name ?? "Corvu")}.`,
        user_content: "",
        conversation_id: c.id,
        connection: { mode: "local", binary_path: null, docker_container: null, ssh_host: null, model: null },
        channel: "web",
        api_base_url: "http://localhost:8420/api",
        jwt_token: "",
        ...b,
      };
      delete order.user_id;
      emit(userId, "byo_sub_prompt", order);
      return ok(order, 201);
    }, { public: true }),
    route("POST", "/__test/byo-sub/background", (ctx) => {
      const b = bodyRecord(ctx);
      const userId = userOf(b);
      if (!b || !userId) return fail(400, "user_id is required.");
      const t = tenantFor(userId);
      const task = t.insert("tasks", fx.task(t.nextId("task"), { status: "running", title: "Background run", task_type: "background" }, nowIso()) as Rec);
      const order: Record<string, unknown> = { task_id: task.id, system_prompt: "You run in the background.", user_content: "", ...b };
      delete order.user_id;
      emit(userId, "byo_sub_background", order);
      return ok(order, 201);
    }, { public: true }),
  ];
}
