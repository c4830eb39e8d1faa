// What the page's frame needs of the cloud beyond the catalogue: the device registration and the
// claim-and-answer exchange of cloud-ordered local actions, support tickets, the getting-started
// checklist with its first-task suggestions, and the local agent's check reports.
import { randomBytes } from "node:crypto";
import { route, type RequestContext, type Route } from "../router.js";
import { bodyRecord, emit, fail, NEEDS_OBJECT, notFound, nowIso, ok, onReset, tenant, tenantFor, type Rec, type Tenant } from "./store.js";

// ------------------------------------------------------------------ local actions

interface PendingAction {
  userId: string;
  requestId: string;
  handle: string;
  verb: string;
  args: Record<string, unknown>;
  helperName: string | null;
  claimed: boolean;
  /** Told the page's answer; a caller that gave up has taken it away. */
  onResult: ((outcome: ActionOutcome) => void) | null;
}

/** What the page answered: the action's value, or its failure sentence unchanged. */
export type ActionOutcome = { ok: true; result: unknown } | { ok: false; error: string };

/** An answer as the test routes show it. */
interface Answer {
  id: string;
  verb: string;
  result: unknown;
  error: string | null;
  answered_at: string;
}

/**
 * Answers kept for each user, newest last. They stay out of the tenants' state: a capture's
 * answer is a whole picture, and the state file is written again after every request.
 */
const ANSWERS_KEPT = 200;

// Orders until they are answered or taken back, by claim ticket and by request id.
const actions = new Map<string, PendingAction>();
const byRequest = new Map<string, PendingAction>();
const answers = new Map<string, Answer[]>();
onReset(() => {
  actions.clear();
  byRequest.clear();
  answers.clear();
});

const requestKey = (userId: string, requestId: string) => `${userId}\n${requestId}`;

function forget(a: PendingAction): void {
  actions.delete(a.handle);
  byRequest.delete(requestKey(a.userId, a.requestId));
}

function devices(t: Tenant): Rec[] {
  return t.all("devices");
}

/** The user's most recently registered device: the one whose page registered last. */
export function latestDevice(userId: string): Rec | undefined {
  return [...devices(tenantFor(userId))].sort((a, b) => String(b.registered_at).localeCompare(String(a.registered_at)))[0];
}

/**
 * Orders an action from the user's most recently registered device, the way the cloud does when
 * a companion acts: the stream event carries only a claim ticket, the claim hands out the verb.
 * Answers null when the user has no registered device. `onResult` hears the page's answer.
 */
export function orderLocalAction(
  userId: string,
  verb: string,
  args: Record<string, unknown> = {},
  helperName: string | null = null,
  onResult: ((outcome: ActionOutcome) => void) | null = null,
): { request_id: string; handle: string; device_id: string } | null {
  const t = tenantFor(userId);
  const device = latestDevice(userId);
  if (!device) return null;
  const request_id = t.nextId("lar");
  const handle = randomBytes(16).toString("hex");
  const order: PendingAction = { userId, requestId: request_id, handle, verb, args, helperName, claimed: false, onResult };
  actions.set(handle, order);
  byRequest.set(requestKey(userId, request_id), order);
  emit(userId, "local_action_request", { request_id, device_id: device.id, handle });
  return { request_id, handle, device_id: device.id };
}

/**
 * The caller no longer waits for an order: one not claimed yet is taken back (its ticket becomes
 * unknown, so the page never runs it); one already claimed runs on, its answer heard by nobody.
 * Answers whether the order was taken back before the page claimed it.
 */
export function withdrawLocalAction(handle: string): boolean {
  const a = actions.get(handle);
  if (!a) return false;
  a.onResult = null;
  if (a.claimed) return false;
  forget(a);
  return true;
}

function localActionRoutes(): Route[] {
  return [
    route("POST", "/api/local-actions/register", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const id = typeof b.device_id === "string" ? b.device_id.trim() : "";
      if (!/^[A-Za-z0-9-]{8,64}$/.test(id)) return fail(422, '"device_id" must be the device\'s id.');
      const t = tenant(ctx);
      const existing = t.find("devices", id);
      const record = { id, name: typeof b.name === "string" ? b.name : "This computer", platform: typeof b.platform === "string" ? b.platform : "desktop", registered_at: nowIso() };
      if (existing) Object.assign(existing, record);
      else t.insert("devices", record);
      return ok({ ok: true });
    }),
    route("POST", "/api/local-actions/claim", (ctx) => {
      const handle = bodyRecord(ctx)?.handle;
      const a = typeof handle === "string" ? actions.get(handle) : undefined;
      // Another user's ticket is as unknown as a made-up one.
      if (!a || a.userId !== tenant(ctx).userId) return notFound("Action");
      if (a.claimed) return fail(409, "That action was already claimed.");
      a.claimed = true;
      return ok({ verb: a.verb, args: a.args, helper_name: a.helperName });
    }),
    route("POST", "/api/local-actions/result", async (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const userId = tenant(ctx).userId;
      const id = typeof b.request_id === "string" ? b.request_id : "";
      const a = byRequest.get(requestKey(userId, id));
      if (!a) return (answers.get(userId) ?? []).some((x) => x.id === id) ? fail(409, "That action was already answered.") : notFound("Action");
      if (!a.claimed) return fail(409, "Claim the action before answering it.");
      forget(a);
      const error = typeof b.error === "string" ? b.error : null;
      const kept = answers.get(userId) ?? [];
      kept.push({ id: a.requestId, verb: a.verb, result: b.result ?? null, error, answered_at: nowIso() });
      if (kept.length > ANSWERS_KEPT) kept.splice(0, kept.length - ANSWERS_KEPT);
      answers.set(userId, kept);
      a.onResult?.(error !== null ? { ok: false, error } : { ok: true, result: b.result ?? null });
      // The caller waiting for this answer hears it before the page hears its receipt.
      await new Promise((resolve) => setImmediate(resolve));
      return ok({ ok: true });
    }),
  ];
}

// ------------------------------------------------------------------ support, checklist, agent checks

const CHECKLIST_IDS = ["tour", "connect", "first_automation", "first_task"];

const SUGGESTIONS = [
  { id: "sugg_inbox", title: "Summarise my unread e-mail", kind: "integration", requires: "gmail", prompt: "Summarise my unread e-mail from today." },
  { id: "sugg_news", title: "Brief me on today's news", kind: "browser", prompt: "Open a news site and brief me on today's top stories." },
  { id: "sugg_files", title: "Tidy my Downloads folder", kind: "local", requires: "files", prompt: "Look at my Downloads folder and suggest how to tidy it." },
];

function checklist(t: Tenant): Record<string, unknown> {
  return t.doc("checklist", () => ({
    items: CHECKLIST_IDS.map((id) => ({ id, title: "", description: "", completed_at: null, dismissed_at: null, auto: false })),
    collapsed: false,
    dismissed_at: null,
  }));
}

function shellRoutes(): Route[] {
  const C = "/api/onboarding/checklist";
  const reply = (ctx: RequestContext) => ok(checklist(tenant(ctx)));
  return [
    route("POST", "/api/support/ticket", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const subject = typeof b.subject === "string" ? b.subject.trim() : "";
      const body = typeof b.body === "string" ? b.body.trim() : "";
      if (!subject || !body) return fail(422, "Add a subject and the details.");
      const t = tenant(ctx);
      const ticket = t.insert("support_tickets", { id: t.nextId("ticket"), category: typeof b.category === "string" ? b.category : "other", subject, body, status: "open", created_at: nowIso() });
      return ok({ id: ticket.id, status: "open" }, 201);
    }),
    route("GET", C, reply),
    route("POST", `${C}/dismiss`, (ctx) => {
      checklist(tenant(ctx)).dismissed_at = nowIso();
      return reply(ctx);
    }),
    route("POST", `${C}/collapse`, (ctx) => {
      const collapsed = bodyRecord(ctx)?.collapsed;
      if (typeof collapsed !== "boolean") return fail(422, '"collapsed" must be true or false.');
      checklist(tenant(ctx)).collapsed = collapsed;
      return reply(ctx);
    }),
    route("POST", `${C}/reset`, (ctx) => {
      const t = tenant(ctx);
      const c = checklist(t);
      Object.assign(c, { collapsed: false, dismissed_at: null });
      for (const item of c.items as Rec[]) Object.assign(item, { completed_at: null, dismissed_at: null });
      return reply(ctx);
    }),
    route("POST", `${C}/:id/complete`, (ctx) => {
      const item = (checklist(tenant(ctx)).items as Rec[]).find((i) => i.id === ctx.params.id);
      if (!item) return notFound("Checklist item");
      item.completed_at ??= nowIso();
      return reply(ctx);
    }),
    route("GET", "/api/onboarding/first-task-suggestions", () => ok({ suggestions: SUGGESTIONS })),
    route("POST", "/api/onboarding/first-task-suggestions/:id/start", (ctx) => {
      const s = SUGGESTIONS.find((x) => x.id === ctx.params.id);
      if (!s) return notFound("Suggestion");
      const item = (checklist(tenant(ctx)).items as Rec[]).find((i) => i.id === "first_task");
      if (item) item.completed_at ??= nowIso();
      return ok({ prompt: s.prompt, suggestion_id: s.id });
    }),
    route("POST", "/api/dev/claude-code/test-result", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.success !== "boolean") return fail(422, '"success" must be true or false.');
      tenant(ctx).doc("claude_code", () => ({})).last_check = { success: b.success, version: b.version ?? null, latency_ms: b.latency_ms ?? null, at: nowIso() };
      return ok({ ok: true });
    }),
    route("POST", "/api/dev/claude-code/sessions/:companionId/restart", (ctx) => {
      if (!tenant(ctx).find("helpers", ctx.params.companionId ?? "")) return notFound("Companion");
      return ok({ ok: true });
    }),
  ];
}

export function shellFamilyRoutes(): Route[] {
  return [...localActionRoutes(), ...shellRoutes()];
}

/**
 * Control routes for tests, to be mounted only with --test: order a local action for a user
 * (as a companion would) and read the answers the page posted back.
 */
export function shellTestRoutes(): Route[] {
  return [
    route("POST", "/__test/local-actions", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || typeof b.user_id !== "string" || typeof b.verb !== "string") return fail(400, "user_id and verb are required.");
      const args = b.args && typeof b.args === "object" && !Array.isArray(b.args) ? (b.args as Record<string, unknown>) : {};
      const ordered = orderLocalAction(b.user_id, b.verb, args, typeof b.helper_name === "string" ? b.helper_name : null);
      return ordered ? ok(ordered, 201) : fail(409, "That user has no registered device.");
    }, { public: true }),
    route("GET", "/__test/local-actions/results", (ctx) => {
      const userId = ctx.query.get("user_id") ?? "";
      return ok({ results: answers.get(userId) ?? [] });
    }, { public: true }),
  ];
}
