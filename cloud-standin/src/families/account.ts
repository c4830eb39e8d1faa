// The user's own records beyond profile and preferences (usage, consent, notifications,
// approval tiers, exports), the first run and the guided interviews.
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { completeOnboarding, inferenceModeOf, storeReply } from "./conversations.js";
import { bodyRecord, emit, fail, NEEDS_OBJECT, notFound, nowIso, ok, tenant, type Rec, type Tenant } from "./store.js";

/** A settings record read with GET and changed key by key with PATCH. */
function settings(path: string, name: string, initial: () => Record<string, unknown>, accept: (key: string, value: unknown) => boolean): Route[] {
  return [
    route("GET", path, (ctx) => ok(tenant(ctx).doc(name, initial))),
    route("PATCH", path, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const bad = Object.entries(b).find(([k, v]) => !accept(k, v));
      if (bad) return fail(422, `"${bad[0]}" can't be set to that.`);
      const d = tenant(ctx).doc(name, initial);
      Object.assign(d, b);
      return ok(d);
    }),
  ];
}

const CONSENT_DEFAULTS = () => ({ tier3_personalization: true, tier4_adaptive_learning: true, ccpa_opt_out: false });
const consentKeys = new Set(["tier3_personalization", "tier4_adaptive_learning", "ccpa_opt_out"]);
const notificationSwitches = new Set(["in_app_enabled", "push_enabled", "portal_activity"]);
const APPROVAL_TIMEOUTS = new Set([60, 120, 300, 900]);

// The usage-analytics consent: the user's switch, the account's starting value, the privacy veto
// and the one-time notice. `allowed` is derived, never set.
function analyticsConsentRoutes(): Route[] {
  const P = "/api/user/analytics-consent";
  // A new account has seen the notice already, so it covers nothing in a demo or another view's
  // test; a test of the notice scripts the reply.
  const doc = (ctx: RequestContext) =>
    tenant(ctx).doc("analytics_consent", () => ({
      enabled: true,
      default_enabled: true,
      sale_share_opt_out: false,
      show_notice: false,
      notice_seen: true,
      chosen: false,
      allowed: true,
    }));
  // The "do not sell or share" consent vetoes analytics whatever the switch says.
  const withVeto = (ctx: RequestContext) => {
    const d = doc(ctx);
    if (tenant(ctx).doc("consent", CONSENT_DEFAULTS).ccpa_opt_out === true) d.sale_share_opt_out = true;
    d.allowed = d.enabled === true && d.sale_share_opt_out !== true;
    return d;
  };
  return [
    route("GET", P, (ctx) => ok(withVeto(ctx))),
    route("PATCH", P, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const settable = new Set(["enabled", "notice_seen", "sale_share_opt_out"]);
      const bad = Object.entries(b).find(([k, v]) => !settable.has(k) || typeof v !== "boolean");
      if (bad) return fail(422, `"${bad[0]}" can't be set to that.`);
      const d = doc(ctx);
      if (typeof b.enabled === "boolean") Object.assign(d, { enabled: b.enabled, chosen: true });
      if (typeof b.sale_share_opt_out === "boolean") d.sale_share_opt_out = b.sale_share_opt_out;
      if (b.notice_seen === true) d.notice_seen = true;
      if (d.notice_seen || d.chosen) d.show_notice = false;
      return ok(withVeto(ctx));
    }),
  ];
}

function userRoutes(): Route[] {
  const approvalKeys = new Set(Object.keys(fx.TOOL_APPROVAL_DEFAULTS));
  return [
    route("GET", "/api/user/usage", (ctx) => {
      const t = tenant(ctx);
      const messages = t.all("conversations").reduce((s, c) => s + t.all(`messages:${c.id}`).length, 0);
      return ok({ messages_this_month: messages, credits_used: 0, credits_limit: 1000, storage_bytes: t.all("files").reduce((s, f) => s + Number(f.size_bytes ?? 0), 0), inference_mode: inferenceModeOf(t) });
    }),
    ...settings("/api/user/consent", "consent", CONSENT_DEFAULTS, (k, v) => consentKeys.has(k) && typeof v === "boolean"),
    ...analyticsConsentRoutes(),
    ...settings("/api/user/notifications", "notifications", () => ({ in_app_enabled: true, push_enabled: true, portal_activity: true, email_digest: "weekly" }), (k, v) =>
      k === "email_digest" ? v === "daily" || v === "weekly" || v === "none" : notificationSwitches.has(k) && typeof v === "boolean"),
    ...settings("/api/user/tool-approval-config", "tool_approval", () => ({ ...fx.TOOL_APPROVAL_DEFAULTS, timeout_seconds: 300 }), (k, v) =>
      k === "timeout_seconds" ? typeof v === "number" && APPROVAL_TIMEOUTS.has(v) : approvalKeys.has(k) && typeof v === "boolean"),
    route("GET", "/api/user/config-export", (ctx) => {
      const t = tenant(ctx);
      const withHistory = ctx.query.get("include_history") === "true";
      return ok({
        exported_at: nowIso(),
        helpers: t.all("helpers"),
        skill_packs: t.all("skill_packs"),
        recurring_tasks: t.all("recurring_tasks"),
        ...(withHistory ? { conversations: t.all("conversations").map((c) => ({ ...c, messages: t.all(`messages:${c.id}`) })) } : {}),
      });
    }),
    route("GET", "/api/user/data-export", (ctx) => {
      const t = tenant(ctx);
      return ok({ exported_at: nowIso(), knowledge: t.all("knowledge"), files: t.all("files"), memories: t.all("memories"), conversations: t.all("conversations") });
    }),
    route("DELETE", "/api/user/account", (ctx) => {
      // The account itself belongs to the sign-in service; here its records go.
      const t = tenant(ctx);
      for (const name of ["knowledge", "knowledge_folders", "files", "memories", "conversations", "dashboards", "skill_packs", "recurring_tasks"]) t.removeWhere(name, () => true);
      return ok({ status: "deletion_scheduled" });
    }),
  ];
}

/**
 * The first run's goals become the account's goals, as the Console lists them: one per goal that
 * is not blank and not already held under the same title.
 */
function recordOnboardingGoals(t: Tenant, texts: string[]): void {
  const held = new Set(t.all("goals").map((g) => String(g.title).toLowerCase()));
  let added = 0;
  for (const raw of texts) {
    const title = raw.replace(/\s+/g, " ").trim();
    if (title === "" || held.has(title.toLowerCase())) continue;
    held.add(title.toLowerCase());
    const at = nowIso();
    t.insert("goals", fx.goal(t.nextId("goal"), { title, source: "onboarding", setup_recs: [], setup_recs_at: at }, at) as Rec);
    added++;
  }
  if (added > 0) emit(t.userId, "goals_changed", {});
}

function onboardingRoutes(): Route[] {
  const state = (t: Tenant) => t.doc("onboarding", () => ({ team_activated: false, interests: [] as string[], first_message_sent: false, completed: false }));
  return [
    route("POST", "/api/onboarding/activate-team", (ctx) => {
      const names = bodyRecord(ctx)?.helper_names;
      if (!Array.isArray(names) || !names.every((n) => typeof n === "string" && n.trim())) return fail(422, '"helper_names" must be a list of names.');
      const t = tenant(ctx);
      const created = [];
      for (const raw of names as string[]) {
        const name = raw.trim();
        const existing = t.all("helpers").find((h) => String(h.name).toLowerCase() === name.toLowerCase());
        created.push(existing ?? t.insert("helpers", fx.helper(t.nextCompanionId(), { name }, nowIso()) as Rec));
      }
      state(t).team_activated = true;
      return ok({ helpers: created });
    }),
    // The first run's save: the areas, the first goal, the goal domains and one goal per area.
    // Saving them completes the first run.
    route("POST", "/api/onboarding/interests", (ctx) => {
      const b = bodyRecord(ctx);
      const interests = b?.interests;
      if (!b || !Array.isArray(interests)) return fail(422, '"interests" must be a list.');
      const goals = Array.isArray(b.goals)
        ? b.goals.filter((g): g is Rec => !!g && typeof g === "object").map((g) => ({ interest_id: String(g.interest_id ?? ""), goal: String(g.goal ?? "") }))
        : [];
      const t = tenant(ctx);
      Object.assign(state(t), {
        interests: interests.map(String),
        goal: typeof b.goal === "string" ? b.goal : "",
        goal_domains: Array.isArray(b.goal_domains) ? b.goal_domains.map(String) : [],
        goals,
        completed: true,
      });
      recordOnboardingGoals(t, goals.map((g) => g.goal));
      completeOnboarding(t);
      return ok({ ok: true, onboarding_complete: true });
    }),
    route("GET", "/api/onboarding/status", (ctx) => ok(state(tenant(ctx)))),
    // The first greeting streams from Corvu on the tenant stream, as a cloud-road reply does.
    route("POST", "/api/onboarding/first-message", (ctx) => {
      if (ctx.rawBody.length > 0 && !bodyRecord(ctx)) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const s = state(t);
      s.first_message_sent = true;
      const brief = bodyRecord(ctx)?.brief ?? null;
      const id = t.nextId("msg");
      const areas = (s.interests as string[]).length;
      const text = areas > 0
        ? `Welcome to your world. I've noted your ${areas === 1 ? "area" : `${areas} areas`} and the goals you gave me — let's get the first one moving.`
        : "Welcome to your world. Tell me what you'd like to get done first.";
      // The greeting is Corvu's first message: her conversation keeps it, as every reply is kept.
      storeReply(t, "Corvu", id, text);
      setImmediate(() => {
        emit(t.userId, "message_start", { message_id: id, helper_name: "Corvu", first_message: true });
        for (const part of text.match(/.{1,24}/gs) ?? []) emit(t.userId, "message_delta", { message_id: id, delta: part, helper_name: "Corvu" });
        emit(t.userId, "message_end", { message_id: id, full_text: text, channel: "web", artifacts: [], continuing: false, helper_name: "Corvu", first_message: true });
      });
      return ok({ status: "queued", brief, message_id: id });
    }),
    route("POST", "/api/onboarding/ensure-corvu", (ctx) => {
      const t = tenant(ctx);
      const corvu = t.all("helpers").find((h) => h.is_orchestrator === true) ?? t.insert("helpers", fx.helper(t.nextCompanionId(), { name: "Corvu", is_orchestrator: true, role: "orchestrator" }, nowIso()) as Rec);
      return ok({ helper: corvu });
    }),
  ];
}

function interviewRoutes(): Route[] {
  const start = (kind: string) => (ctx: RequestContext) => {
    const t = tenant(ctx);
    const i = t.insert("interviews", { id: t.nextId("iv"), kind, status: "in_progress", answers: [], question: "What would you like your companions to help with first?", started_at: nowIso() });
    return ok(i, 201);
  };
  const current = (t: Tenant) => [...t.all("interviews")].reverse().find((i) => i.kind === "onboarding" && i.status === "in_progress");
  return [
    route("POST", "/api/interviews/onboarding/start", start("onboarding")),
    route("POST", "/api/interviews/onboarding/respond", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const i = current(tenant(ctx));
      if (!i) return fail(409, "Start the interview first.");
      (i.answers as unknown[]).push({ ...b, at: nowIso() });
      i.question = (i.answers as unknown[]).length >= 3 ? null : "Anything else they should know about how you work?";
      return ok(i);
    }),
    route("GET", "/api/interviews/onboarding/state", (ctx) => ok(current(tenant(ctx)) ?? { status: "not_started" })),
    route("POST", "/api/interviews/capability-mapping/start", start("capability_mapping")),
    route("POST", "/api/interviews/behavior/start", start("behavior")),
    route("GET", "/api/interviews/:id", (ctx) => {
      const i = tenant(ctx).find("interviews", ctx.params.id ?? "");
      return i ? ok(i) : notFound("Interview");
    }),
    route("POST", "/api/interviews/:id/complete", (ctx) => {
      const i = tenant(ctx).find("interviews", ctx.params.id ?? "");
      if (!i) return notFound("Interview");
      Object.assign(i, { status: "completed", completed_at: nowIso() });
      return ok(i);
    }),
  ];
}

export function accountRoutes(): Route[] {
  return [...userRoutes(), ...onboardingRoutes(), ...interviewRoutes()];
}
