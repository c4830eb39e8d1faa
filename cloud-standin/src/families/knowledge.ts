// What the knowledge, skills, tools and library views need beyond the stored collections: a
// file's content answered both as a download address and as text, scripts created with the
// language the page names, and webhook integrations saved in the keys the page writes (inbound
// webhooks with their authentication, HTTP request tools with their templates) and read back in
// the keys it reads. These come before the collections, whose create and update they replace.
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { bodyRecord, fail, mergeFields, NEEDS_OBJECT, notFound, nowIso, nowMs, ok, tenant, type Rec } from "./store.js";
import { fileBlob, originOf } from "./workspace.js";

const CONTENT_URL_TTL_MS = 15 * 60 * 1000;
const TEXT_MIME = /^text\/|markdown|json|yaml|xml/;

/** A JSON text the page sent, as the object it holds; anything else is kept as sent. */
function parsedJson(v: unknown): unknown {
  if (typeof v !== "string") return v;
  try {
    return JSON.parse(v);
  } catch {
    return v;
  }
}

/** The page's write keys turned into the keys it reads. */
function webhookFields(b: Record<string, unknown>, creating: boolean): Record<string, unknown> {
  const { webhook_auth_type, webhook_auth_config, headers_template, query_template, language: _l, ...rest } = b;
  const out: Record<string, unknown> = { ...rest };
  if (creating && typeof out.direction !== "string") out.direction = "outbound";
  if ("webhook_auth_config" in b) out.auth_config = parsedJson(webhook_auth_config) ?? {};
  else if (creating || "webhook_auth_type" in b) out.auth_config = out.auth_config ?? {};
  if (typeof webhook_auth_type === "string") out.auth_type = webhook_auth_type;
  if ("headers_template" in b) out.headers = parsedJson(headers_template);
  if ("query_template" in b) out.query_params = parsedJson(query_template);
  if ("body_template" in b) out.body_template = b.body_template;
  return out;
}

function fileContent(ctx: RequestContext) {
  const t = tenant(ctx);
  const f = t.find("files", ctx.params.id ?? "");
  const blob = fileBlob(t, ctx.params.id ?? "");
  if (!f || !blob) return notFound("File");
  const mime = String(f.mime_type ?? "");
  return ok({
    download_url: `${originOf(ctx)}/api/files/${encodeURIComponent(f.id)}/download?u=${encodeURIComponent(t.userId)}&sig=${blob.sig}`,
    expires_at: new Date(nowMs() + CONTENT_URL_TTL_MS).toISOString(),
    name: f.name,
    ...(TEXT_MIME.test(mime) ? { content: blob.data.toString("utf8") } : {}),
  });
}

export function knowledgeViewRoutes(): Route[] {
  return [
    route("GET", "/api/files/:id/content", fileContent),
    route("POST", "/api/functions", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.name !== "string" || b.name.trim() === "") return fail(422, '"name" is required.');
      const t = tenant(ctx);
      const { language, ...fields } = b;
      const code_language = typeof b.code_language === "string" ? b.code_language : typeof language === "string" ? language : undefined;
      const f = fx.customFunction(t.nextId("fn"), { ...fields, ...(code_language ? { code_language } : {}) }, nowIso()) as Rec;
      return ok(t.insert("functions", f), 201);
    }),
    route("POST", "/api/webhook-integrations", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.name !== "string" || b.name.trim() === "") return fail(422, '"name" is required.');
      const t = tenant(ctx);
      const w = fx.webhook(t.nextId("wh"), { status: "active", ...webhookFields(b, true) }, nowIso()) as Rec;
      return ok(t.insert("webhooks", w), 201);
    }),
    route("PATCH", "/api/webhook-integrations/:id", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const w = tenant(ctx).find("webhooks", ctx.params.id ?? "");
      if (!w) return notFound("Webhook");
      return ok(mergeFields(w, webhookFields(b, false)));
    }),
  ];
}
