// Portals, integrations and their sign-in flow, Telegram bots, custom functions and webhooks,
// skill packs, custom integrations, recurring tasks, the tool audit log and local indexing.
import { createHash, randomBytes } from "node:crypto";
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { childList, filterList, ordered, type CollectionSpec } from "./crud.js";
import { bodyRecord, emit, fail, intParam, NEEDS_OBJECT, noContent, notFound, nowIso, ok, onReset, tenant, tenantFor, type Rec, type Tenant } from "./store.js";
import { originOf } from "./workspace.js";

// The sign-in pages bring their own colours, as a service's page does: a window's web view may
// paint a dark background behind a page that sets none.
const SIGN_IN_CSS =
  "html{background:#fff;color:#1a1a1a;font:15px/1.5 system-ui,sans-serif}body{margin:32px}" +
  "button{font:inherit;padding:8px 18px;border-radius:6px;border:1px solid #1a73e8;background:#1a73e8;color:#fff;cursor:pointer}";
const SIGN_IN_STYLE = `<style>${SIGN_IN_CSS}</style>`;
// The pages allow that one style and nothing else.
const SIGN_IN_CSP = `default-src 'none'; style-src 'sha256-${createHash("sha256").update(SIGN_IN_CSS).digest("base64")}'; form-action 'self'`;

// ------------------------------------------------------------------ portals

function portalRoutes(): Route[] {
  const one = (ctx: RequestContext) => tenant(ctx).find("portals", ctx.params.id ?? "");
  const audit = (t: Tenant, p: Rec, eventType: string, target = "") =>
    t.insert(`portal_audit:${p.id}`, fx.portalAudit(t.nextId("pa"), { actor_user_id: t.userId, actor_user_name: "You", event_type: eventType, target_resource: target }, nowIso()) as Rec);
  const setStatus = (status: string, eventType: string) => (ctx: RequestContext) => {
    const p = one(ctx);
    if (!p) return notFound("Portal");
    if (p.status === "closed") return fail(409, "This portal is closed.");
    p.status = status;
    audit(tenant(ctx), p, eventType);
    return ok(p);
  };
  const shared = (key: "knowledge" | "dashboards" | "canvases" | "config") => (ctx: RequestContext) => {
    const t = tenant(ctx);
    const p = one(ctx);
    if (!p) return notFound("Portal");
    if (p.status !== "active") return fail(403, "Nothing is shared until the portal is active.");
    const folderIds = new Set(((p.partner_scope as { knowledge?: { shared_folders?: Array<{ folder_id: string }> } }).knowledge?.shared_folders ?? []).map((f) => f.folder_id));
    if (key === "knowledge") {
      return ok({ folders: t.all("knowledge_folders").filter((f) => folderIds.has(f.id)), entries: t.all("knowledge").filter((e) => folderIds.has(String(e.folder_id))) });
    }
    if (key === "config") return ok({ scope: p.partner_scope });
    return ok({ [key]: [] });
  };
  return [
    route("GET", "/api/portals/pending", (ctx) => ok(tenant(ctx).all("portals").filter((p) => p.status === "pending"))),
    route("POST", "/api/portals/invite", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const email = typeof b.partner_email === "string" ? b.partner_email.trim() : "";
      if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return fail(422, "Enter the partner's e-mail address.");
      const t = tenant(ctx);
      const p = fx.portal(t.nextId("portal"), { partner_email: email, host_scope: b.scope ?? {}, status: "pending", is_host: true }, nowIso()) as Rec;
      const token = randomBytes(16).toString("hex");
      t.insert("portals", p);
      invites.set(token, { userId: t.userId, portalId: p.id });
      audit(t, p, "invite_sent", email);
      return ok({ ...p, invite_token: token }, 201);
    }),
    route("GET", "/api/portals/invite/:token", (ctx) => {
      const inv = invites.get(ctx.params.token ?? "");
      const p = inv ? tenantFor(inv.userId).find("portals", inv.portalId) : undefined;
      if (!p || p.status !== "pending") return fail(404, "That invitation has expired or was never valid.");
      return ok({ portal_id: p.id, host_scope: p.host_scope, partner_email: p.partner_email, status: p.status });
    }, { public: true }),
    route("POST", "/api/portals/accept/:token", (ctx) => {
      const inv = invites.get(ctx.params.token ?? "");
      const host = inv ? tenantFor(inv.userId) : undefined;
      const p = inv && host ? host.find("portals", inv.portalId) : undefined;
      if (!inv || !host || !p || p.status !== "pending") return fail(404, "That invitation has expired or was never valid.");
      invites.delete(ctx.params.token ?? "");
      p.status = "awaiting_confirmation";
      p.partner_scope = fx.portalScope((bodyRecord(ctx)?.scope as Record<string, unknown> | undefined) ?? {});
      audit(host, p, "invite_accepted");
      return ok(p);
    }),
    route("POST", "/api/portals/:id/confirm", setStatus("active", "portal_confirmed")),
    route("POST", "/api/portals/:id/decline", setStatus("declined", "portal_declined")),
    route("POST", "/api/portals/:id/close", (ctx) => {
      if (!bodyRecord(ctx)) return fail(400, NEEDS_OBJECT);
      const p = one(ctx);
      if (!p) return notFound("Portal");
      p.status = "closed";
      audit(tenant(ctx), p, "portal_closed", String(bodyRecord(ctx)?.reason ?? ""));
      return ok(p);
    }),
    route("PATCH", "/api/portals/:id/scope", (ctx) => {
      const scope = bodyRecord(ctx);
      if (!scope) return fail(400, "Send the scope itself as the body.");
      const p = one(ctx);
      if (!p) return notFound("Portal");
      p[p.is_host ? "host_scope" : "partner_scope"] = fx.portalScope(scope);
      audit(tenant(ctx), p, "scope_changed");
      return ok(p);
    }),
    route("GET", "/api/portals/:id/audit", (ctx) => {
      const p = one(ctx);
      if (!p) return notFound("Portal");
      return ok([...tenant(ctx).all(`portal_audit:${p.id}`)].reverse());
    }),
    route("GET", "/api/portals/:id/shareable", (ctx) => {
      const t = tenant(ctx);
      if (!one(ctx)) return notFound("Portal");
      return ok({ folders: t.all("knowledge_folders").map((f) => ({ id: f.id, name: f.name })), dashboards: t.all("dashboards").map((d) => ({ id: d.id, name: d.name, view_type: d.view_type })) });
    }),
    route("GET", "/api/portals/:id/shared/knowledge", shared("knowledge")),
    route("GET", "/api/portals/:id/shared/knowledge/:entryId", (ctx) => {
      const res = shared("knowledge")(ctx);
      if (res?.status !== 200) return res;
      const entry = (res.body as { entries: Rec[] }).entries.find((e) => e.id === ctx.params.entryId);
      return entry ? ok(entry) : notFound("Entry");
    }),
    route("GET", "/api/portals/:id/shared/dashboards", shared("dashboards")),
    route("GET", "/api/portals/:id/shared/canvases", shared("canvases")),
    route("GET", "/api/portals/:id/shared/config", shared("config")),
    route("POST", "/api/portals/:id/helper-handshake", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const p = one(ctx);
      if (!p) return notFound("Portal");
      if (p.status !== "active") return fail(403, "Companions meet only through an active portal.");
      audit(tenant(ctx), p, "helper_handshake", String(b.helper_id ?? ""));
      return ok({ accepted: true, portal_id: p.id });
    }),
  ];
}

const invites = new Map<string, { userId: string; portalId: string }>();
onReset(() => invites.clear());

// ------------------------------------------------------------------ integrations

const connectStates = new Map<string, { userId: string; toolkit: string }>();
onReset(() => connectStates.clear());

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

/** Answers an HTML page itself; the server would send a returned body as JSON. */
function html(ctx: RequestContext, status: number, page: string): undefined {
  ctx.res.writeHead(status, { "Content-Type": "text/html; charset=utf-8", "Content-Security-Policy": SIGN_IN_CSP, "Cache-Control": "no-store" });
  ctx.res.end(page);
  return undefined;
}

function markConnected(t: Tenant, toolkitId: string): Rec {
  let rec = t.all("integrations").find((i) => i.composio_toolkit === toolkitId);
  if (!rec) rec = t.insert("integrations", fx.integration(t.nextId("int"), { composio_toolkit: toolkitId }, nowIso()) as Rec);
  Object.assign(rec, { status: "connected", connected_at: nowIso() });
  emit(t.userId, "integration_connected", { toolkit: toolkitId, composio_toolkit: toolkitId, integration_id: rec.id });
  return rec;
}

function integrationRoutes(): Route[] {
  const known = (id: string) => fx.DEMO_TOOLKITS.some((k) => k.id === id);
  return [
    route("GET", "/api/integrations", (ctx) => ok(tenant(ctx).all("integrations"))),
    route("GET", "/api/integrations/catalog", () => ok({ toolkits: fx.DEMO_TOOLKITS })),
    route("GET", "/api/integrations/tile-data", (ctx) => {
      const toolkitId = ctx.query.get("toolkit") ?? "";
      const connected = tenant(ctx).all("integrations").some((i) => i.composio_toolkit === toolkitId && i.status === "connected");
      if (!connected) return fail(404, "That service is not connected.");
      return ok({ toolkit: toolkitId, tile: ctx.query.get("tile") ?? "", items: [], updated_at: nowIso() });
    }),
    route("POST", "/api/integrations/telegram/setup", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const d = t.doc("telegram", () => ({}));
      Object.assign(d, { chat_id: b.chat_id ?? null, configured: true, configured_at: nowIso() });
      return ok({ status: "configured" });
    }),
    route("POST", "/api/integrations/telegram/test", (ctx) => {
      const d = tenant(ctx).doc("telegram", () => ({}));
      return d.configured ? ok({ status: "sent", message: "Test message sent." }) : fail(409, "Set up Telegram first.");
    }),
    ...telegramRoutes(),
    route("GET", "/api/integrations/composio/:toolkit/connect", (ctx) => {
      const toolkitId = ctx.params.toolkit ?? "";
      if (!known(toolkitId)) return notFound("Service");
      if (fx.needsApiKey(toolkitId)) return ok({ needs_api_key: true, auth_url: null });
      const state = randomBytes(16).toString("hex");
      connectStates.set(state, { userId: tenant(ctx).userId, toolkit: toolkitId });
      const address = `${originOf(ctx)}/api/integrations/composio/${encodeURIComponent(toolkitId)}/authorize?state=${state}`;
      // The same sign-in address under each name the page's callers read.
      return ok({ needs_api_key: false, auth_url: address, redirect_url: address, url: address });
    }),
    // The service's own sign-in page, opened in a window by the page: one button that grants.
    route("GET", "/api/integrations/composio/:toolkit/authorize", (ctx) => {
      const state = ctx.query.get("state") ?? "";
      const pending = connectStates.get(state);
      const name = escapeHtml(fx.DEMO_TOOLKITS.find((k) => k.id === ctx.params.toolkit)?.name ?? "this service");
      if (!pending || pending.toolkit !== ctx.params.toolkit) {
        return html(ctx, 400, `<!doctype html><title>Link expired</title>${SIGN_IN_STYLE}<p>This sign-in link has expired. Start again from Corvu OS.</p>`);
      }
      const page = `<!doctype html><html><head><meta charset="utf-8"><title>Connect ${name}</title>${SIGN_IN_STYLE}</head><body>
<h1>Connect ${name}</h1><p>Corvu OS asks to use your ${name} account.</p>
<form method="post" action="/api/integrations/composio/${encodeURIComponent(pending.toolkit)}/authorize?state=${state}"><button type="submit" id="allow">Allow</button></form>
</body></html>`;
      return html(ctx, 200, page);
    }, { public: true }),
    route("POST", "/api/integrations/composio/:toolkit/authorize", (ctx) => {
      const state = ctx.query.get("state") ?? "";
      const pending = connectStates.get(state);
      if (!pending || pending.toolkit !== ctx.params.toolkit) {
        return html(ctx, 400, `<!doctype html><title>Link expired</title>${SIGN_IN_STYLE}<p>This sign-in link has expired.</p>`);
      }
      connectStates.delete(state);
      markConnected(tenantFor(pending.userId), pending.toolkit);
      return html(ctx, 200, `<!doctype html><title>Connected</title>${SIGN_IN_STYLE}<p id="done">Connected. You can close this window.</p>`);
    }, { public: true }),
    route("POST", "/api/integrations/composio/:toolkit/connect-api-key", (ctx) => {
      const toolkitId = ctx.params.toolkit ?? "";
      if (!known(toolkitId)) return notFound("Service");
      const key = bodyRecord(ctx)?.api_key;
      if (typeof key !== "string" || key.trim().length < 8) return fail(422, "That API key doesn't look right. Check it and try again.");
      return ok(markConnected(tenant(ctx), toolkitId));
    }),
    route("POST", "/api/integrations/composio/:toolkit/disconnect", (ctx) => {
      const t = tenant(ctx);
      const toolkitId = ctx.params.toolkit ?? "";
      const removed = t.removeWhere("integrations", (i) => i.composio_toolkit === toolkitId);
      if (removed === 0) return notFound("Connection");
      emit(t.userId, "integration_disconnected", { toolkit: toolkitId, composio_toolkit: toolkitId });
      return ok({ status: "disconnected" });
    }),
    route("GET", "/api/integrations/:toolkit/tools", (ctx) => {
      const toolkitId = ctx.params.toolkit ?? "";
      if (!known(toolkitId)) return notFound("Service");
      return ok({ tools: [{ name: `${toolkitId}_search`, description: `Search ${toolkitId}.` }, { name: `${toolkitId}_create`, description: `Create an item in ${toolkitId}.` }] });
    }),
  ];
}

// The cloud takes bot tokens in the query (`add`: helper_id, bot_token, chat_id; `rotate-token`:
// new_token), as the real service does. The request log redacts both keys, and no reply carries a token.
function telegramRoutes(): Route[] {
  const base = "/api/integrations/telegram/bots";
  const q = (ctx: RequestContext, key: string) => ctx.query.get(key) ?? undefined;
  const looksLikeToken = (v: unknown): v is string => typeof v === "string" && /^\d{5,}:[A-Za-z0-9_-]{20,}$/.test(v);
  const secrets = new WeakMap<Rec, string>();
  return [
    route("GET", base, (ctx) => ok({ bots: tenant(ctx).all("telegram_bots") })),
    route("POST", base, (ctx) => {
      const b = { helper_id: q(ctx, "helper_id"), bot_token: q(ctx, "bot_token"), chat_id: q(ctx, "chat_id") };
      const t = tenant(ctx);
      if (typeof b.helper_id !== "string" || !t.find("helpers", b.helper_id)) return notFound("Companion");
      if (!looksLikeToken(b.bot_token)) return fail(422, "That bot token doesn't look right. Copy it again from BotFather.");
      if (t.all("telegram_bots").some((x) => x.helper_id === b.helper_id)) return fail(409, "This companion already has a Telegram bot.");
      const bot = fx.telegramBot(t.nextId("tg"), { helper_id: b.helper_id, bot_token: b.bot_token, chat_id: typeof b.chat_id === "string" ? b.chat_id : null }, nowIso()) as Rec;
      secrets.set(bot, b.bot_token);
      t.insert("telegram_bots", bot);
      return ok(bot, 201);
    }),
    route("DELETE", `${base}/:id`, (ctx) => (tenant(ctx).remove("telegram_bots", ctx.params.id ?? "") ? noContent() : notFound("Bot"))),
    route("PATCH", `${base}/:id`, (ctx) => {
      const bot = tenant(ctx).find("telegram_bots", ctx.params.id ?? "");
      if (!bot) return notFound("Bot");
      const status = ctx.query.get("status");
      if (status !== null) {
        if (!["active", "paused"].includes(status)) return fail(422, 'Status is "active" or "paused".');
        bot.status = status;
      }
      const chat = ctx.query.get("chat_id");
      if (chat !== null) bot.chat_id = chat;
      return ok(bot);
    }),
    route("POST", `${base}/:id/test`, (ctx) => {
      const bot = tenant(ctx).find("telegram_bots", ctx.params.id ?? "");
      if (!bot) return notFound("Bot");
      if (!bot.chat_id) return ok({ status: "waiting", message: "Send /start to your bot in Telegram first." });
      return ok({ status: "sent", message: "Test message sent." });
    }),
    route("POST", `${base}/:id/rotate-token`, (ctx) => {
      const bot = tenant(ctx).find("telegram_bots", ctx.params.id ?? "");
      if (!bot) return notFound("Bot");
      const next = q(ctx, "new_token");
      if (!looksLikeToken(next)) return fail(422, "That bot token doesn't look right. Copy it again from BotFather.");
      secrets.set(bot, next);
      bot.token_masked = fx.maskSecret(next);
      return ok(bot);
    }),
  ];
}

// ------------------------------------------------------------------ functions and webhooks

function functionRoutes(): Route[] {
  const status = (s: string) => (ctx: RequestContext) => {
    const f = tenant(ctx).find("functions", ctx.params.id ?? "");
    if (!f) return notFound("Function");
    f.status = s;
    return ok(f);
  };
  return [
    route("POST", "/api/functions/:id/run", (ctx) => {
      const input = bodyRecord(ctx);
      if (!input) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const f = t.find("functions", ctx.params.id ?? "");
      if (!f) return notFound("Function");
      f.run_count = (typeof f.run_count === "number" ? f.run_count : 0) + 1;
      const run = t.insert(`executions:${f.id}`, fx.functionExecution(t.nextId("exec"), f.id, { input, output: { echo: input } }, nowIso()) as Rec);
      t.insert("tool_audit", fx.auditEntry(t.nextId("audit"), { tool_name: String(f.name), tool_source: "custom_function", helper_name: "You" }, nowIso()) as Rec);
      return ok(run);
    }),
    route("GET", "/api/functions/:id/executions", (ctx) => {
      const t = tenant(ctx);
      if (!t.find("functions", ctx.params.id ?? "")) return notFound("Function");
      return ok([...t.all(`executions:${ctx.params.id}`)].reverse());
    }),
    route("POST", "/api/functions/:id/activate", status("active")),
    route("POST", "/api/functions/:id/pause", status("paused")),
  ];
}

function webhookRoutes(): Route[] {
  return [
    route("POST", "/api/webhook-integrations/:id/test", (ctx) => {
      const t = tenant(ctx);
      const w = t.find("webhooks", ctx.params.id ?? "");
      if (!w) return notFound("Webhook");
      const run = t.insert(`executions:${w.id}`, { id: t.nextId("wexec"), webhook_id: w.id, status: "success", is_test: true, received_at: nowIso() });
      return ok({ status: "success", execution: run });
    }),
    route("GET", "/api/webhook-integrations/:id/executions", (ctx) => {
      const t = tenant(ctx);
      if (!t.find("webhooks", ctx.params.id ?? "")) return notFound("Webhook");
      return ok([...t.all(`executions:${ctx.params.id}`)].reverse());
    }),
  ];
}

// ------------------------------------------------------------------ skill packs

function packChanged(t: Tenant, action: string, pack: Rec, extra: Record<string, unknown> = {}): void {
  emit(t.userId, "skill_packs_changed", { action, skill_pack_id: pack.id, pack_id: pack.id, slug: pack.slug, name: pack.name, ...extra });
}

function skillPackRoutes(): Route[] {
  const base = "/api/skill-packs";
  const pack = (ctx: RequestContext) => tenant(ctx).find("skill_packs", ctx.params.id ?? "");
  const refresh = (p: Rec) => {
    p.document_count = childList(p, "documents").length;
    p.updated_at = nowIso();
  };
  const child = (key: "documents" | "tools", noun: string, make: (id: string, f: Record<string, unknown>) => Rec) => {
    const idKey = key === "documents" ? "documentId" : "toolId";
    const path = `${base}/:id/${key}/:${idKey}`;
    return [
      route("GET", `${base}/:id/${key}`, (ctx) => {
        const p = pack(ctx);
        return p ? ok(childList(p, key)) : notFound("Skill pack");
      }),
      route("POST", `${base}/:id/${key}`, (ctx) => {
        const b = bodyRecord(ctx);
        if (!b) return fail(400, NEEDS_OBJECT);
        const t = tenant(ctx);
        const p = pack(ctx);
        if (!p) return notFound("Skill pack");
        const rec = make(t.nextId(key === "documents" ? "doc" : "tool"), b);
        childList(p, key).push(rec);
        refresh(p);
        packChanged(t, "updated", p);
        return ok(rec, 201);
      }),
      route("GET", path, (ctx) => {
        const p = pack(ctx);
        const rec = p ? childList(p, key).find((d) => d.id === ctx.params[idKey]) : undefined;
        return rec ? ok(rec) : notFound(p ? noun : "Skill pack");
      }),
      route("PATCH", path, (ctx) => {
        const b = bodyRecord(ctx);
        if (!b) return fail(400, NEEDS_OBJECT);
        const t = tenant(ctx);
        const p = pack(ctx);
        const list = p ? childList(p, key) : [];
        const at = list.findIndex((d) => d.id === ctx.params[idKey]);
        if (!p || at < 0) return notFound(p ? noun : "Skill pack");
        const { id: _id, ...fields } = b;
        list[at] = make(list[at]!.id, { ...list[at], ...fields });
        refresh(p);
        packChanged(t, "updated", p);
        return ok(list[at]);
      }),
      route("DELETE", path, (ctx) => {
        const t = tenant(ctx);
        const p = pack(ctx);
        const list = p ? childList(p, key) : [];
        const at = list.findIndex((d) => d.id === ctx.params[idKey]);
        if (!p || at < 0) return notFound(p ? noun : "Skill pack");
        list.splice(at, 1);
        refresh(p);
        packChanged(t, "updated", p);
        return noContent();
      }),
    ];
  };
  const assignment = (method: "POST" | "DELETE" | "PATCH") =>
    route(method, `${base}/:id/assign/:helperId`, (ctx) => {
      const t = tenant(ctx);
      const p = pack(ctx);
      if (!p) return notFound("Skill pack");
      const helperId = ctx.params.helperId ?? "";
      const h = t.find("helpers", helperId);
      if (!h) return notFound("Companion");
      const list = childList(p, "assignments");
      const existing = list.find((a) => a.helper_id === helperId);
      if (method === "DELETE") {
        if (!existing) return notFound("Assignment");
        list.splice(list.indexOf(existing), 1);
        packChanged(t, "unassigned", p, { helper_id: helperId, helper_name: h.name });
        return noContent();
      }
      if (method === "PATCH") {
        const b = bodyRecord(ctx);
        if (!b) return fail(400, NEEDS_OBJECT);
        if (!existing) return notFound("Assignment");
        if (typeof b.enabled === "boolean") existing.enabled = b.enabled;
        packChanged(t, "assignment_changed", p, { helper_id: helperId, helper_name: h.name });
        return ok(existing);
      }
      if (existing) return ok(existing);
      const a = { id: `${p.id}:${helperId}`, agent_id: helperId, helper_id: helperId, helper_name: h.name, enabled: true, assigned_at: nowIso() };
      list.push(a);
      packChanged(t, "assigned", p, { helper_id: helperId, helper_name: h.name });
      return ok(a, 201);
    });
  return [
    route("POST", `${base}/import`, (ctx) => {
      const url = ctx.query.get("url") ?? "";
      const m = /^https:\/\/github\.com\/([A-Za-z0-9_.-]+)\/([A-Za-z0-9_.-]+?)(?:\.git)?(?:[/?#].*)?$/.exec(url);
      if (!m) return fail(422, "Give the address of a GitHub repository (https://github.com/owner/name).");
      const t = tenant(ctx);
      const p = t.insert("skill_packs", fx.skillPack(t.nextId("sp"), { name: m[2]!, description: `Imported from ${m[1]}/${m[2]}.`, source_url: url }, nowIso()) as Rec);
      packChanged(t, "created", p);
      return ok(p, 201);
    }),
    ...child("documents", "Document", (id, f) => fx.skillDocument(id, f, nowIso()) as Rec),
    ...child("tools", "Tool", (id, f) => fx.skillTool(id, f) as Rec),
    assignment("POST"),
    assignment("DELETE"),
    assignment("PATCH"),
    route("GET", `${base}/:id/integrations`, (ctx) => {
      const p = pack(ctx);
      return p ? ok(childList(p, "integrations")) : notFound("Skill pack");
    }),
    route("PUT", `${base}/:id/integrations`, (ctx) => {
      const links = Array.isArray(ctx.body) ? ctx.body : (bodyRecord(ctx)?.integrations as unknown);
      if (!Array.isArray(links)) return fail(400, "Send the complete list of integration links.");
      const t = tenant(ctx);
      const p = pack(ctx);
      if (!p) return notFound("Skill pack");
      p.integrations = links.filter((l) => l && typeof l === "object").map((l) => {
        const r = l as Record<string, unknown>;
        return { integration_type: r.integration_type ?? "composio", composio_toolkit: r.composio_toolkit ?? null, custom_integration_id: r.custom_integration_id ?? null };
      });
      refresh(p);
      packChanged(t, "updated", p);
      return ok(p.integrations);
    }),
  ];
}

// ------------------------------------------------------------------ recurring tasks

function recurringRoutes(): Route[] {
  const base = "/api/recurring-tasks";
  const one = (ctx: RequestContext) => tenant(ctx).find("recurring_tasks", ctx.params.id ?? "");
  const status = (s: string) => (ctx: RequestContext) => {
    const r = one(ctx);
    if (!r) return notFound("Automation");
    r.status = s;
    r.updated_at = nowIso();
    return ok(r);
  };
  return [
    route("GET", base, (ctx) => ok({ tasks: filterList({ filters: ["status", "trigger_type"], searchFields: ["name", "prompt"] }, ordered(tenant(ctx).all("recurring_tasks")), ctx.query) })),
    route("POST", `${base}/:id/pause`, status("paused")),
    route("POST", `${base}/:id/resume`, status("active")),
    route("POST", `${base}/:id/run-now`, (ctx) => {
      const t = tenant(ctx);
      const task = one(ctx);
      if (!task) return notFound("Automation");
      const run = t.insert(`runs:${task.id}`, fx.recurringRun(t.nextId("run"), task.id, {}, nowIso()) as Rec);
      task.run_count = (typeof task.run_count === "number" ? task.run_count : 0) + 1;
      task.last_run_at = nowIso();
      const about = { task_id: task.id, run_id: run.id, task_name: task.name, title: task.name };
      emit(t.userId, "recurring_task_started", about);
      // The run finishes on the next turn of the loop, after the page has its reply.
      // A run whose companion is gone fails, as it would in the cloud; any other run completes.
      const companion = typeof task.target_companion_id === "string" && task.target_companion_id !== "" ? task.target_companion_id : null;
      const orphaned = companion !== null && !t.all("helpers").some((h) => h.id === companion);
      setImmediate(() => {
        if (orphaned) {
          const error = "The companion this automation runs with no longer exists.";
          Object.assign(run, { status: "failed", completed_at: nowIso(), error });
          emit(t.userId, "recurring_task_failed", { ...about, status: "failed", error });
          return;
        }
        Object.assign(run, { status: "completed", completed_at: nowIso(), result_summary: `Ran "${String(task.name)}".` });
        emit(t.userId, "recurring_task_completed", { ...about, status: "completed", result_summary: run.result_summary });
      });
      return ok({ status: "started", run_id: run.id, task_id: task.id }, 202);
    }),
    route("GET", `${base}/:id/runs`, (ctx) => {
      const t = tenant(ctx);
      const task = one(ctx);
      if (!task) return notFound("Automation");
      return ok({ runs: [...t.all(`runs:${task.id}`)].reverse().slice(0, intParam(ctx.query, "limit", 20, 200)) });
    }),
    route("GET", `${base}/:id/runs/:runId`, (ctx) => {
      const task = one(ctx);
      const run = task ? tenant(ctx).find(`runs:${task.id}`, ctx.params.runId ?? "") : undefined;
      return run ? ok(run) : notFound(task ? "Run" : "Automation");
    }),
  ];
}

// ------------------------------------------------------------------ custom integrations

function customIntegrationRoutes(): Route[] {
  return [
    route("POST", "/api/custom-integrations/:id/test", (ctx) => {
      const c = tenant(ctx).find("custom_integrations", ctx.params.id ?? "");
      if (!c) return notFound("Integration");
      const ok_ = typeof c.base_url === "string" && /^https?:\/\//.test(c.base_url);
      c.validation_status = ok_ ? "valid" : "invalid";
      emit(tenant(ctx).userId, "integrations_changed", { integration_id: c.id, validation_status: c.validation_status });
      return ok({ success: ok_, validation_status: c.validation_status, message: ok_ ? "The service answered." : "Set a base address starting with https://." });
    }),
  ];
}

// ------------------------------------------------------------------ tools audit, local index

function toolsRoutes(): Route[] {
  return [
    route("GET", "/api/tools/audit-log", (ctx) => {
      const source = ctx.query.get("source");
      const all = [...tenant(ctx).all("tool_audit")].reverse().filter((e) => !source || e.tool_source === source);
      const offset = intParam(ctx.query, "offset", 0);
      const limit = intParam(ctx.query, "limit", 100, 500);
      return ok({ entries: all.slice(offset, offset + limit), total: all.length });
    }),
  ];
}

function localIndexRoutes(): Route[] {
  const base = "/api/local-index";
  return [
    route("GET", `${base}/folders`, (ctx) => ok({ folders: tenant(ctx).all("local_folders") })),
    route("POST", `${base}/folders`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const path = typeof b.path === "string" ? b.path.trim() : "";
      if (!path.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(path)) return fail(422, "Give the folder's full path.");
      const t = tenant(ctx);
      if (t.all("local_folders").some((f) => f.path === path)) return fail(409, "That folder is already indexed.");
      const label = typeof b.label === "string" && b.label.trim() ? b.label.trim() : path.split(/[\\/]/).filter(Boolean).pop() ?? path;
      return ok(t.insert("local_folders", fx.localFolder(t.nextId("lf"), { path, label }, nowIso()) as Rec), 201);
    }),
    route("DELETE", `${base}/folders/:id`, (ctx) => {
      const t = tenant(ctx);
      const gone = t.remove("local_folders", ctx.params.id ?? "");
      if (!gone) return notFound("Folder");
      t.removeWhere(`local_files:${gone.id}`, () => true);
      return noContent();
    }),
    route("GET", `${base}/folders/:id/files`, (ctx) => {
      const t = tenant(ctx);
      if (!t.find("local_folders", ctx.params.id ?? "")) return notFound("Folder");
      return ok({ files: t.all(`local_files:${ctx.params.id}`) });
    }),
    route("POST", `${base}/folders/:id/sync-delta`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const folder = t.find("local_folders", ctx.params.id ?? "");
      if (!folder) return notFound("Folder");
      const key = `local_files:${folder.id}`;
      // The watcher names a file by its path below the folder (`relative_path`); `path` also serves.
      const upsert = (x: unknown) => {
        const r = (x ?? {}) as Record<string, unknown>;
        const path = typeof r.relative_path === "string" ? r.relative_path : r.path;
        if (typeof path !== "string") return;
        const existing = t.all(key).find((f) => f.path === path);
        if (existing) Object.assign(existing, r, { path, updated_at: nowIso() });
        else t.insert(key, { ...r, id: t.nextId("lfile"), path, updated_at: nowIso() });
      };
      for (const x of Array.isArray(b.added) ? b.added : []) upsert(x);
      for (const x of Array.isArray(b.changed) ? b.changed : []) upsert(x);
      const deleted = new Set(Array.isArray(b.deleted_paths) ? b.deleted_paths.map(String) : []);
      t.removeWhere(key, (f) => deleted.has(String(f.path)));
      folder.file_count = t.all(key).length;
      folder.last_synced_at = nowIso();
      return ok({ file_count: folder.file_count });
    }),
    route("POST", `${base}/sync`, (ctx) => {
      if (!bodyRecord(ctx)) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      for (const f of t.all("local_folders")) f.last_synced_at = nowIso();
      return ok({ status: "synced", folders: t.all("local_folders").length });
    }),
    route("POST", `${base}/heartbeat`, (ctx) => {
      tenant(ctx).doc("local_index", () => ({})).last_heartbeat_at = nowIso();
      return ok({ ok: true });
    }),
  ];
}

export function connectionRoutes(): Route[] {
  return [
    ...portalRoutes(),
    ...integrationRoutes(),
    ...functionRoutes(),
    ...webhookRoutes(),
    ...skillPackRoutes(),
    ...customIntegrationRoutes(),
    ...recurringRoutes(),
    ...toolsRoutes(),
    ...localIndexRoutes(),
  ];
}

// ------------------------------------------------------------------ generic collections (mounted by collections.ts)

export const portalsCollection: CollectionSpec = { base: "/api/portals", name: "portals", noun: "Portal", idPrefix: "portal", make: (id, f, at) => fx.portal(id, f, at) as Rec, without: ["create", "update", "delete"] };

export const functionsCollection: CollectionSpec = { base: "/api/functions", name: "functions", noun: "Function", idPrefix: "fn", required: ["name"], make: (id, f, at) => fx.customFunction(id, f, at) as Rec };

export const webhooksCollection: CollectionSpec = { base: "/api/webhook-integrations", name: "webhooks", noun: "Webhook", idPrefix: "wh", required: ["name"], listKey: "webhooks", filters: ["direction"], make: (id, f, at) => fx.webhook(id, f, at) as Rec };

export const skillPacksCollection: CollectionSpec = {
  base: "/api/skill-packs",
  name: "skill_packs",
  noun: "Skill pack",
  idPrefix: "sp",
  required: ["name"],
  make: (id, f, at) => fx.skillPack(id, f, at) as Rec,
  onChange: (t, action, p) => {
    if (p) packChanged(t, action, p);
  },
};

export const recurringTasksCollection: CollectionSpec = {
  base: "/api/recurring-tasks",
  name: "recurring_tasks",
  noun: "Automation",
  idPrefix: "rt",
  required: ["name", "prompt"],
  make: (id, f, at) => fx.recurringTask(id, f, at) as Rec,
  without: ["list"],
};

export const customIntegrationsCollection: CollectionSpec = {
  base: "/api/custom-integrations",
  name: "custom_integrations",
  noun: "Integration",
  idPrefix: "ci",
  // The page reads these through the list only.
  without: ["get"],
  required: ["service_name"],
  make: (id, f, at) => fx.customIntegration(id, f, at) as Rec,
  onChange: (t, action, c) => emit(t.userId, "integrations_changed", { action, integration_id: c?.id ?? null }),
};
