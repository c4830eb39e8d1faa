// Files, uploads, knowledge entries and folders, the library and its sharing, dashboards and
// work reports.
import { randomBytes } from "node:crypto";
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { applyOrder, filterList, ordered, type CollectionSpec } from "./crud.js";
import { field, MAX_UPLOAD_BYTES, parseMultipart } from "./multipart.js";
import { bodyRecord, emit, fail, NEEDS_OBJECT, noContent, notFound, nowIso, nowMs, ok, stringList, tenant, type Rec, type Tenant } from "./store.js";

const CONTENT_URL_TTL_MS = 15 * 60 * 1000;

/** The origin the page reached us on, for addresses we hand back; only loopback names count. */
export function originOf(ctx: RequestContext): string {
  const host = ctx.headers.host ?? "";
  return /^(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/.test(host) ? `http://${host}` : "http://localhost:8420";
}

// ------------------------------------------------------------------ files

// Bytes and download signatures live beside the records, never in a reply.
const blobs = new WeakMap<Tenant, Map<string, { data: Buffer; sig: string }>>();
function blobsOf(t: Tenant) {
  let m = blobs.get(t);
  if (!m) {
    m = new Map();
    blobs.set(t, m);
  }
  return m;
}

/** A stored file's bytes and download signature, for routes of other families. */
export function fileBlob(t: Tenant, id: string): { data: Buffer; sig: string } | undefined {
  return blobsOf(t).get(id);
}

function storeFile(t: Tenant, fields: Record<string, unknown>, data: Buffer): Rec {
  const id = t.nextId("file");
  const list = t.all("files");
  const record = fx.fileRecord(id, { ...fields, size_bytes: data.length, sort_order: list.length }, nowIso()) as Rec;
  t.insert("files", record);
  blobsOf(t).set(id, { data, sig: randomBytes(16).toString("hex") });
  return record;
}

function fileRoutes(): Route[] {
  return [
    route("POST", "/api/files/upload", (ctx) => {
      const parts = parseMultipart(ctx.headers["content-type"], ctx.rawBody);
      if (!parts) return fail(400, "Send the file as a multipart form.");
      const file = parts.find((p) => p.name === "file" && p.filename !== null);
      if (!file) return fail(422, 'The form needs a "file" field.');
      if (file.data.length > MAX_UPLOAD_BYTES) return fail(413, "That file is larger than 50 MB.");
      const tags = field(parts, "tags");
      const record = storeFile(tenant(ctx), {
        name: file.filename || "upload",
        mime_type: file.contentType ?? "application/octet-stream",
        region_id: field(parts, "region_id") ?? null,
        tags: tags ? tags.split(",").map((s) => s.trim()).filter(Boolean) : [],
      }, file.data);
      return ok(record, 201);
    }),
    route("POST", "/api/uploads/image", (ctx) => {
      const parts = parseMultipart(ctx.headers["content-type"], ctx.rawBody);
      const image = parts?.find((p) => p.name === "image" && p.filename !== null);
      if (!image) return fail(422, 'The form needs an "image" field.');
      if (!(image.contentType ?? "").startsWith("image/")) return fail(415, "That file is not an image.");
      const t = tenant(ctx);
      const record = storeFile(t, { name: image.filename || "image", mime_type: image.contentType, source: "image_upload" }, image.data);
      const sig = blobsOf(t).get(record.id)!.sig;
      return ok({ id: record.id, url: `${originOf(ctx)}/api/files/${record.id}/download?u=${encodeURIComponent(t.userId)}&sig=${sig}` }, 201);
    }),
    route("GET", "/api/storage/usage", (ctx) => {
      const list = tenant(ctx).all("files");
      const used = list.reduce((s, f) => s + (typeof f.size_bytes === "number" ? f.size_bytes : 0), 0);
      return ok({ used_bytes: used, limit_bytes: 5 * 1024 * 1024 * 1024, file_count: list.length });
    }),
    route("GET", "/api/files/resolve", (ctx) => {
      const t = tenant(ctx);
      const path = ctx.query.get("local_path") ?? ctx.query.get("path");
      const name = ctx.query.get("name");
      const hit = t.all("files").find((f) => (path !== null && f.local_path === path) || (name !== null && f.name === name));
      return hit ? ok(hit) : notFound("File");
    }),
    route("POST", "/api/files/sync-local/complete", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const f = typeof b.file_id === "string" ? t.find("files", b.file_id) : undefined;
      if (!f) return notFound("File");
      f.sync_status = "synced";
      f.updated_at = nowIso();
      return ok(f);
    }),
    route("POST", "/api/files/sync-local", (ctx) => {
      const localId = bodyRecord(ctx)?.local_file_id;
      if (typeof localId !== "string" || localId === "") return fail(422, '"local_file_id" is required.');
      const t = tenant(ctx);
      const existing = t.all("files").find((f) => f.local_file_id === localId);
      const record = existing ?? storeFile(t, { name: localId, source: "local", local_file_id: localId, sync_status: "pending" }, Buffer.alloc(0));
      return ok({ file_id: record.id, status: record.sync_status ?? "pending" });
    }),
    route("GET", "/api/files/:id/download", (ctx) => {
      // The address handed out by /content: good without a bearer token, like a signed link.
      const owner = ctx.query.get("u") ?? ctx.userId ?? "";
      const t = tenant({ ...ctx, userId: owner });
      const blob = blobsOf(t).get(ctx.params.id ?? "");
      if (!blob || ctx.query.get("sig") !== blob.sig) return fail(404, "That link has expired or was never valid.");
      const f = t.find("files", ctx.params.id ?? "");
      ctx.res.writeHead(200, { "Content-Type": String(f?.mime_type ?? "application/octet-stream"), "Content-Length": blob.data.length });
      ctx.res.end(blob.data);
      return undefined;
    }, { public: true }),
    route("GET", "/api/files/:id/content", (ctx) => {
      const t = tenant(ctx);
      const f = t.find("files", ctx.params.id ?? "");
      const blob = blobsOf(t).get(ctx.params.id ?? "");
      if (!f || !blob) return notFound("File");
      const expires = new Date(nowMs() + CONTENT_URL_TTL_MS).toISOString();
      return ok({
        download_url: `${originOf(ctx)}/api/files/${encodeURIComponent(f.id)}/download?u=${encodeURIComponent(t.userId)}&sig=${blob.sig}`,
        expires_at: expires,
      });
    }),
    route("PATCH", "/api/files/:id/content", (ctx) => {
      const content = bodyRecord(ctx)?.content;
      if (typeof content !== "string") return fail(422, '"content" must be text.');
      const t = tenant(ctx);
      const f = t.find("files", ctx.params.id ?? "");
      const blob = blobsOf(t).get(ctx.params.id ?? "");
      if (!f || !blob) return notFound("File");
      const versions = t.all(`versions:${f.id}`);
      versions.push({ id: t.nextId("ver"), file_id: f.id, size_bytes: blob.data.length, created_at: nowIso(), data: blob.data.toString("base64") });
      blob.data = Buffer.from(content, "utf8");
      f.size_bytes = blob.data.length;
      f.updated_at = nowIso();
      return ok(f);
    }),
    route("GET", "/api/files/:id/versions", (ctx) => {
      const t = tenant(ctx);
      const f = t.find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      return ok({ versions: t.all(`versions:${f.id}`).map(({ data: _d, ...v }) => v).reverse() });
    }),
    route("POST", "/api/files/:id/versions/:versionId/restore", (ctx) => {
      const t = tenant(ctx);
      const f = t.find("files", ctx.params.id ?? "");
      const blob = blobsOf(t).get(ctx.params.id ?? "");
      const v = f ? t.find(`versions:${f.id}`, ctx.params.versionId ?? "") : undefined;
      if (!f || !blob) return notFound("File");
      if (!v) return notFound("Version");
      blob.data = Buffer.from(String(v.data), "base64");
      f.size_bytes = blob.data.length;
      f.updated_at = nowIso();
      return ok(f);
    }),
    route("GET", "/api/files/:id/open-action", (ctx) => {
      const f = tenant(ctx).find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      const mime = String(f.mime_type);
      const viewable = mime.startsWith("text/") || mime.startsWith("image/") || mime === "application/pdf";
      return ok({ action: viewable ? "preview" : "download", mime_type: mime });
    }),
    route("POST", "/api/files/:id/assign-agent", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const f = tenant(ctx).find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      f.assigned_agent = { ...b, assigned_at: nowIso() };
      return ok(f);
    }),
    route("DELETE", "/api/files/:id/assigned-agent", (ctx) => {
      const f = tenant(ctx).find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      f.assigned_agent = null;
      return noContent();
    }),
    route("GET", "/api/files/:id/active-agents", (ctx) => {
      const f = tenant(ctx).find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      return ok({ agents: f.assigned_agent ? [f.assigned_agent] : [] });
    }),
    route("POST", "/api/files/:id/ping", (ctx) => {
      const f = tenant(ctx).find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      f.last_opened_at = nowIso();
      return ok({ ok: true });
    }),
    route("POST", "/api/files/:id/move-to-folder", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || !("folder_id" in b)) return fail(422, '"folder_id" is required (null takes the file out of its folder).');
      const t = tenant(ctx);
      const f = t.find("files", ctx.params.id ?? "");
      if (!f) return notFound("File");
      const folderId = b.folder_id;
      if (folderId !== null && (typeof folderId !== "string" || !t.find("knowledge_folders", folderId))) return notFound("Folder");
      f.knowledge_folder_id = folderId;
      f.updated_at = nowIso();
      return ok(f);
    }),
  ];
}

// Removing a file drops its bytes too.
// ------------------------------------------------------------------ knowledge

function knowledgeChanged(t: Tenant, data: Record<string, unknown>): void {
  emit(t.userId, "knowledge_changed", data);
}

function folderName(t: Tenant, id: unknown): string | null {
  if (typeof id !== "string") return null;
  const f = t.find("knowledge_folders", id);
  return f ? String(f.name) : null;
}

function withFolderName(t: Tenant, e: Rec): Rec {
  e.folder_name = folderName(t, e.folder_id);
  return e;
}

function knowledgeRoutes(): Route[] {
  const folders = "/api/knowledge/folders";
  return [
    route("GET", "/api/knowledge/search", (ctx) => {
      const needle = (ctx.query.get("q") ?? "").trim().toLowerCase();
      const list = tenant(ctx).all("knowledge");
      if (!needle) return ok([]);
      return ok(list.filter((e) => `${e.title} ${e.content}`.toLowerCase().includes(needle)));
    }),
    route("GET", "/api/knowledge/graph", (ctx) => {
      const list = tenant(ctx).all("knowledge");
      const byTitle = new Map(list.map((e) => [String(e.title).toLowerCase(), e.id]));
      const edges: Array<{ source: string; target: string }> = [];
      for (const e of list) {
        for (const link of (e.wikilinks as string[]) ?? []) {
          const target = byTitle.get(link.toLowerCase());
          if (target) edges.push({ source: e.id, target });
        }
      }
      return ok({ nodes: list.map((e) => ({ id: e.id, title: e.title, folder_id: e.folder_id })), edges });
    }),
    route("POST", "/api/knowledge/reorder", (ctx) => {
      const ids = stringList(bodyRecord(ctx)?.entry_ids);
      if (!ids) return fail(400, '"entry_ids" must be a list of ids.');
      const refused = applyOrder(tenant(ctx).all("knowledge"), ids);
      return refused ?? ok({ ok: true });
    }),
    route("GET", folders, (ctx) => {
      const t = tenant(ctx);
      const entries = t.all("knowledge");
      return ok(ordered(t.all("knowledge_folders")).map((f) => ({ ...f, entry_count: entries.filter((e) => e.folder_id === f.id).length })));
    }),
    route("POST", folders, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const name = typeof b.name === "string" ? b.name.trim() : "";
      if (!name) return fail(422, "A folder needs a name.");
      const t = tenant(ctx);
      const parent = b.parent_folder_id ?? null;
      if (parent !== null && (typeof parent !== "string" || !t.find("knowledge_folders", parent))) return notFound("Parent folder");
      if (t.all("knowledge_folders").some((f) => f.name === name && f.parent_folder_id === parent)) {
        return fail(409, `A folder named "${name}" already exists here.`);
      }
      const f = fx.knowledgeFolder(t.nextId("kf"), { ...b, name, parent_folder_id: parent, sort_order: t.all("knowledge_folders").length }, nowIso()) as Rec;
      t.insert("knowledge_folders", f);
      knowledgeChanged(t, { action: "folder_created", folder_id: f.id, folder_name: f.name });
      return ok(f, 201);
    }),
    route("POST", `${folders}/reorder`, (ctx) => {
      const ids = stringList(bodyRecord(ctx)?.folder_ids);
      if (!ids) return fail(400, '"folder_ids" must be a list of ids.');
      const refused = applyOrder(tenant(ctx).all("knowledge_folders"), ids);
      return refused ?? ok({ ok: true });
    }),
    route("POST", `${folders}/:folderId/move-entries`, (ctx) => {
      const body = ctx.body;
      const ids = stringList(body) ?? stringList(bodyRecord(ctx)?.entry_ids);
      if (!ids) return fail(400, "Send the list of entry ids to move.");
      const t = tenant(ctx);
      const folder = t.find("knowledge_folders", ctx.params.folderId ?? "");
      if (!folder) return notFound("Folder");
      const entries = ids.map((id) => t.find("knowledge", id));
      const missing = ids.find((_, i) => !entries[i]);
      if (missing !== undefined) return fail(404, `No entry with id "${missing}".`);
      for (const e of entries as Rec[]) {
        e.folder_id = folder.id;
        e.folder_name = folder.name;
        e.updated_at = nowIso();
      }
      knowledgeChanged(t, { action: "entries_moved", entry_ids: ids, folder_id: folder.id, folder_name: folder.name });
      return ok({ moved: ids.length });
    }),
    route("PATCH", `${folders}/:id`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const f = t.find("knowledge_folders", ctx.params.id ?? "");
      if (!f) return notFound("Folder");
      const oldName = String(f.name);
      // The name must be free in the folder it ends up in, so the parent is settled first.
      let parent = f.parent_folder_id ?? null;
      if ("parent_folder_id" in b) {
        parent = b.parent_folder_id ?? null;
        if (parent !== null && (typeof parent !== "string" || !t.find("knowledge_folders", parent))) return notFound("Parent folder");
        // Walking up from the new parent must not meet this folder, or the tree would loop.
        for (let p: unknown = parent; typeof p === "string"; p = t.find("knowledge_folders", p)?.parent_folder_id) {
          if (p === f.id) return fail(409, "A folder cannot move into itself or one of its subfolders.");
        }
      }
      let name = oldName;
      if ("name" in b) {
        name = typeof b.name === "string" ? b.name.trim() : "";
        if (!name) return fail(422, "A folder needs a name.");
      }
      if (t.all("knowledge_folders").some((o) => o.id !== f.id && o.name === name && (o.parent_folder_id ?? null) === parent)) {
        return fail(409, `A folder named "${name}" already exists here.`);
      }
      f.name = name;
      f.parent_folder_id = parent;
      if ("color" in b) f.color = b.color;
      f.updated_at = nowIso();
      for (const e of t.all("knowledge")) if (e.folder_id === f.id) e.folder_name = f.name;
      if (f.name !== oldName) knowledgeChanged(t, { action: "folder_renamed", folder_id: f.id, folder_name: f.name, old_name: oldName });
      return ok(f);
    }),
    route("DELETE", `${folders}/:id`, (ctx) => {
      const t = tenant(ctx);
      const f = t.remove("knowledge_folders", ctx.params.id ?? "");
      if (!f) return notFound("Folder");
      // Entries go to unfiled; subfolders move up to the deleted folder's parent.
      for (const e of t.all("knowledge")) if (e.folder_id === f.id) Object.assign(e, { folder_id: null, folder_name: null });
      for (const s of t.all("knowledge_folders")) if (s.parent_folder_id === f.id) s.parent_folder_id = f.parent_folder_id;
      for (const file of t.all("files")) if (file.knowledge_folder_id === f.id) file.knowledge_folder_id = null;
      knowledgeChanged(t, { action: "folder_deleted", folder_id: f.id, folder_name: f.name });
      return noContent();
    }),
    route("GET", "/api/knowledge", (ctx) => {
      const t = tenant(ctx);
      let list = ordered(t.all("knowledge"));
      if (ctx.query.get("sort") === "newest") list = [...list].sort((a, b) => String(b.updated_at).localeCompare(String(a.updated_at)));
      return ok(filterList({ filters: ["folder_id", "entry_type"], searchFields: ["title", "content"] }, list, ctx.query).map((e) => withFolderName(t, e)));
    }),
  ];
}

// ------------------------------------------------------------------ library and sharing

function libraryRoutes(): Route[] {
  const page = (ctx: RequestContext, kind: string, filters: string[]) =>
    ok(filterList({ filters }, ordered(tenant(ctx).all(kind)).reverse(), ctx.query));
  const uploads = (t: Tenant) => t.all("files").map((f) => ({ id: f.id, name: f.name, source: f.source, size_bytes: f.size_bytes, scan_status: "clean", updated_at: f.updated_at, created_at: f.created_at }));
  const knowledgeArtifacts = (t: Tenant) =>
    t.all("knowledge").map((e) => ({ id: e.id, title: e.title, artifact_type: "knowledge_entry", word_count: e.word_count, size_bytes: null, content: e.content, updated_at: e.updated_at, created_at: e.created_at, report_ids: [] }));
  const artifactsOf = (t: Tenant): Rec[] => [...t.all("artifacts"), ...(knowledgeArtifacts(t) as Rec[])];
  const sharingOf = (t: Tenant, id: string) => t.doc(`sharing:${id}`, () => ({ link: undefined, people: [] as unknown[] }));
  const findArtifact = (t: Tenant, id: string) => artifactsOf(t).find((a) => a.id === id);

  return [
    route("GET", "/api/library/overview", (ctx) => {
      const t = tenant(ctx);
      return ok({ artifacts: { total: artifactsOf(t).length }, reports: { total: t.all("reports").length }, uploads: { total: t.all("files").length } });
    }),
    route("GET", "/api/library/reports", (ctx) => page(ctx, "reports", ["helper_id"])),
    route("GET", "/api/library/reports/:id", (ctx) => {
      const r = tenant(ctx).find("reports", ctx.params.id ?? "");
      return r ? ok(r) : notFound("Report");
    }),
    route("GET", "/api/library/artifacts", (ctx) => ok(filterList({}, artifactsOf(tenant(ctx)) as Rec[], ctx.query))),
    route("GET", "/api/library/knowledge", (ctx) => ok(filterList({ filters: ["folder_id"] }, tenant(ctx).all("knowledge"), ctx.query))),
    route("GET", "/api/library/uploads", (ctx) => ok(filterList({ filters: ["source"] }, uploads(tenant(ctx)) as Rec[], ctx.query))),
    route("GET", "/api/library/graph", (ctx) => {
      const t = tenant(ctx);
      return ok({ nodes: [...artifactsOf(t), ...t.all("reports")].map((x) => ({ id: x.id, title: x.title ?? x.what_was_asked })), edges: [] });
    }),
    route("GET", "/api/library/artifacts/:id/sharing", (ctx) => {
      const t = tenant(ctx);
      const id = ctx.params.id ?? "";
      if (!findArtifact(t, id)) return notFound("Artifact");
      const s = sharingOf(t, id);
      const shared = new Set((s.people as Array<{ user_id: string }>).map((p) => p.user_id));
      const members = t.all("team_members").filter((m) => !m.is_current_user);
      return ok({ ...(s.link ? { link: s.link } : {}), people: s.people, addable_people: members.filter((m) => !shared.has(m.id)).map((m) => ({ user_id: m.id, name: m.name })) });
    }),
    route("POST", "/api/library/artifacts/:id/sharing/link", (ctx) => {
      const t = tenant(ctx);
      const id = ctx.params.id ?? "";
      if (!findArtifact(t, id)) return notFound("Artifact");
      const s = sharingOf(t, id);
      if (!s.link) s.link = { active: true, created_at: nowIso(), token: randomBytes(12).toString("hex") };
      const link = s.link as { token: string };
      return ok({ url: `${originOf(ctx)}/shared/${link.token}` });
    }),
    route("DELETE", "/api/library/artifacts/:id/sharing/link", (ctx) => {
      const t = tenant(ctx);
      const id = ctx.params.id ?? "";
      if (!findArtifact(t, id)) return notFound("Artifact");
      sharingOf(t, id).link = undefined;
      return noContent();
    }),
    route("POST", "/api/library/artifacts/:id/sharing/people", (ctx) => {
      const userId = bodyRecord(ctx)?.user_id;
      if (typeof userId !== "string" || userId === "") return fail(422, '"user_id" is required.');
      const t = tenant(ctx);
      const id = ctx.params.id ?? "";
      if (!findArtifact(t, id)) return notFound("Artifact");
      const member = t.find("team_members", userId);
      if (!member) return notFound("Person");
      const people = sharingOf(t, id).people as Array<Record<string, unknown>>;
      if (!people.some((p) => p.user_id === userId)) people.push({ user_id: userId, name: member.name, granted_at: nowIso() });
      return ok({ people });
    }),
    route("DELETE", "/api/library/artifacts/:id/sharing/people/:userId", (ctx) => {
      const t = tenant(ctx);
      const s = sharingOf(t, ctx.params.id ?? "");
      s.people = (s.people as Array<{ user_id: string }>).filter((p) => p.user_id !== ctx.params.userId);
      return noContent();
    }),
    route("GET", "/api/library/artifacts/:id", (ctx) => {
      const a = findArtifact(tenant(ctx), ctx.params.id ?? "");
      return a ? ok(a) : notFound("Artifact");
    }),
  ];
}

// ------------------------------------------------------------------ dashboards

function dashboardChanged(t: Tenant, d: Rec, action: string): void {
  emit(t.userId, d.view_type === "canvas" ? "canvas_changed" : "dashboard_changed", { action, dashboard_id: d.id, name: d.name });
}

function dashboardRoutes(): Route[] {
  const one = (ctx: RequestContext) => tenant(ctx).find("dashboards", ctx.params.id ?? "");
  return [
    route("PATCH", "/api/dashboards/:id/cards", (ctx) => {
      const cards = bodyRecord(ctx)?.cards;
      if (!Array.isArray(cards)) return fail(422, '"cards" must be the complete list of cards.');
      const d = one(ctx);
      if (!d) return notFound("Dashboard");
      Object.assign(d, { cards, updated_at: nowIso() });
      dashboardChanged(tenant(ctx), d, "cards_updated");
      return ok(d);
    }),
    route("PATCH", "/api/dashboards/:id/canvas", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || !Array.isArray(b.nodes) || !Array.isArray(b.edges)) return fail(422, "A canvas needs lists of nodes and edges.");
      const d = one(ctx);
      if (!d) return notFound("Dashboard");
      Object.assign(d, { cards: { ...b }, updated_at: nowIso() });
      dashboardChanged(tenant(ctx), d, "canvas_updated");
      return ok(d);
    }),
  ];
}

function workReportRoutes(): Route[] {
  return [
    route("GET", "/api/work-reports/tile-summary", (ctx) => {
      const helperId = ctx.query.get("helper_id");
      const period = ctx.query.get("period") ?? "week";
      const reports = tenant(ctx).all("reports").filter((r) => !helperId || r.helper_id === helperId);
      return ok({
        helper_id: helperId,
        period,
        report_count: reports.length,
        open_count: reports.filter((r) => r.is_open === true).length,
        cost_credits: reports.reduce((s, r) => s + (typeof r.cost_credits === "number" ? r.cost_credits : 0), 0),
        time_saved_seconds: reports.reduce((s, r) => s + (typeof r.time_saved_seconds === "number" ? r.time_saved_seconds : 0), 0),
      });
    }),
  ];
}

export function workspaceRoutes(): Route[] {
  return [...fileRoutes(), ...knowledgeRoutes(), ...libraryRoutes(), ...dashboardRoutes(), ...workReportRoutes()];
}

// ------------------------------------------------------------------ generic collections (mounted by collections.ts)

export const filesCollection: CollectionSpec = {
  base: "/api/files",
  name: "files",
  noun: "File",
  idPrefix: "file",
  make: (id, f, at) => fx.fileRecord(id, f, at) as Rec,
  filters: ["source", "knowledge_folder_id", "region_id", "mime_type"],
  searchFields: ["name"],
  reorderKey: "file_ids",
  without: ["create"],
  onChange: (t, action, r) => {
    // The stored bytes go with their record.
    if (action === "deleted" && r) blobsOf(t).delete(r.id);
  },
};

export const knowledgeCollection: CollectionSpec = {
  base: "/api/knowledge",
  name: "knowledge",
  noun: "Entry",
  idPrefix: "ke",
  required: ["title"],
  make: (id, f, at) => fx.knowledgeEntry(id, f, at) as Rec,
  without: ["list"],
  onChange: (t, action, e, ctx) => {
    if (!e) return;
    if (action === "created" || action === "updated") {
      const fid = e.folder_id;
      if (fid !== null && fid !== undefined && (typeof fid !== "string" || !t.find("knowledge_folders", fid))) e.folder_id = null;
      withFolderName(t, e);
      if (action === "updated") e.version = (typeof e.version === "number" ? e.version : 1) + 1;
    }
    // The title and the companion's name come only with a companion's change: the page announces
    // those, while the user's own edits are already on the user's screen.
    const helperName = bodyRecord(ctx)?.helper_name;
    knowledgeChanged(t, {
      action,
      entry_id: e.id,
      folder_id: e.folder_id ?? null,
      folder_name: e.folder_name ?? null,
      ...(typeof helperName === "string" && helperName !== "" ? { title: e.title, helper_name: helperName } : {}),
    });
  },
};

export const dashboardsCollection: CollectionSpec = {
  base: "/api/dashboards",
  name: "dashboards",
  noun: "Dashboard",
  idPrefix: "dash",
  required: ["name"],
  make: (id, f, at) => fx.dashboard(id, f, at) as Rec,
  reorderKey: "dashboard_ids",
  onChange: (t, action, d) => {
    if (d) dashboardChanged(t, d, action);
  },
};
