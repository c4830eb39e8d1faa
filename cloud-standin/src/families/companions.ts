// Companions and their skills, prompts and access; memory and the memory graph; goals, search,
// machine access, focus, permissions and the world's regions.
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { ordered, type CollectionSpec } from "./crud.js";
import { bodyRecord, emit, fail, intParam, mergeFields, NEEDS_OBJECT, noContent, notFound, nowIso, ok, tenant, type Rec, type Tenant } from "./store.js";

function helperRoutes(): Route[] {
  const base = "/api/helpers";
  const one = (ctx: RequestContext) => tenant(ctx).find("helpers", ctx.params.id ?? "");
  const sub = (name: string, initial: (h: Rec) => Record<string, unknown>) => [
    route("GET", `${base}/:id/${name}`, (ctx) => {
      const h = one(ctx);
      return h ? ok(tenant(ctx).doc(`${name}:${h.id}`, () => initial(h))) : notFound("Companion");
    }),
    route("PATCH", `${base}/:id/${name}`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const h = one(ctx);
      if (!h) return notFound("Companion");
      const d = tenant(ctx).doc(`${name}:${h.id}`, () => initial(h));
      Object.assign(d, b, { updated_at: nowIso() });
      return ok(d);
    }),
  ];
  const prompt = (t: Tenant, h: Rec) =>
    t.doc(`prompt:${h.id}`, () => ({ active_state: "default", default_prompt: `You are ${String(h.name)}.`, custom_instructions: "", style_overrides: "", user_rewritten: null }));
  const skills = (ctx: RequestContext) => `skills:${ctx.params.id ?? ""}`;
  return [
    route("GET", base, (ctx) => {
      const archived = ctx.query.get("archived") === "true";
      return ok(ordered(tenant(ctx).all("helpers")).filter((h) => (h.archived === true) === archived));
    }),
    route("POST", base, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const name = typeof b.name === "string" ? b.name.trim() : "";
      if (!name) return fail(422, "A companion needs a name.");
      const t = tenant(ctx);
      if (t.all("helpers").some((h) => String(h.name).toLowerCase() === name.toLowerCase() && h.archived !== true)) {
        return fail(409, `You already have a companion called ${name}.`);
      }
      // A companion made by hand (role "custom") gets the custom configuration tabs.
      const custom = b.is_custom === true || (b.role === "custom" && b.agent_type !== "bot");
      const h = t.insert("helpers", fx.helper(t.nextCompanionId(), { ...b, name, is_custom: custom }, nowIso()) as Rec);
      emit(t.userId, "helper_created", { helper_id: h.id, helper_name: h.name });
      return ok(h, 201);
    }),
    route("GET", `${base}/:id`, (ctx) => {
      const h = one(ctx);
      return h ? ok(h) : notFound("Companion");
    }),
    route("PATCH", `${base}/:id`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const h = one(ctx);
      if (!h) return notFound("Companion");
      const { slug: _s, is_orchestrator: _o, ...fields } = b;
      mergeFields(h, fields);
      h.slug = String(h.name).toLowerCase();
      return ok(h);
    }),
    route("DELETE", `${base}/:id`, (ctx) => {
      const h = one(ctx);
      if (!h) return notFound("Companion");
      if (h.is_orchestrator === true) return fail(409, "The main companion can't be archived.");
      Object.assign(h, { archived: true, status: "archived", archived_at: nowIso() });
      return noContent();
    }),
    route("POST", `${base}/:id/restore`, (ctx) => {
      const h = one(ctx);
      if (!h) return notFound("Companion");
      Object.assign(h, { archived: false, status: "active", archived_at: null });
      return ok(h);
    }),
    route("DELETE", `${base}/:id/permanent`, (ctx) => {
      const t = tenant(ctx);
      const h = one(ctx);
      if (!h) return notFound("Companion");
      if (h.is_orchestrator === true) return fail(409, "The main companion can't be deleted.");
      t.remove("helpers", h.id);
      return noContent();
    }),
    route("PATCH", `${base}/:id/reassign`, (ctx) => {
      const parent = bodyRecord(ctx)?.parent_companion_id;
      const t = tenant(ctx);
      const h = one(ctx);
      if (!h) return notFound("Companion");
      if (typeof parent !== "string" || !t.find("helpers", parent)) return notFound("Parent companion");
      if (parent === h.id) return fail(409, "A bot can't report to itself.");
      h.parent_companion_id = parent;
      return ok(h);
    }),
    ...sub("custom-config", () => ({})),
    ...sub("capabilities", () => ({ web_search: true, code: false, local_machine: false })),
    ...sub("memory-access", () => ({ scope: "own", shared_helper_ids: [] })),
    route("GET", `${base}/:id/prompt`, (ctx) => {
      const h = one(ctx);
      return h ? ok(prompt(tenant(ctx), h)) : notFound("Companion");
    }),
    route("PATCH", `${base}/:id/prompt/customized`, (ctx) => {
      const h = one(ctx);
      if (!h) return notFound("Companion");
      const p = prompt(tenant(ctx), h);
      for (const key of ["custom_instructions", "style_overrides"]) {
        const v = ctx.query.get(key);
        if (v !== null) p[key] = v;
      }
      p.active_state = "customized";
      return ok(p);
    }),
    route("POST", `${base}/:id/prompt-state/switch`, (ctx) => {
      const state = bodyRecord(ctx)?.state ?? bodyRecord(ctx)?.active_state;
      const h = one(ctx);
      if (!h) return notFound("Companion");
      if (!["default", "customized", "user_rewritten"].includes(String(state))) return fail(422, 'State is "default", "customized" or "user_rewritten".');
      const p = prompt(tenant(ctx), h);
      if (state === "user_rewritten" && !p.user_rewritten) return fail(409, "There is no rewritten prompt to switch to.");
      p.active_state = state;
      return ok(p);
    }),
    route("PUT", `${base}/:id/prompt/rewrite`, (ctx) => {
      const text = bodyRecord(ctx)?.prompt ?? bodyRecord(ctx)?.text;
      const h = one(ctx);
      if (!h) return notFound("Companion");
      if (typeof text !== "string" || text.trim() === "") return fail(422, "Write the prompt first.");
      const p = prompt(tenant(ctx), h);
      Object.assign(p, { user_rewritten: text, active_state: "user_rewritten" });
      return ok(p);
    }),
    route("DELETE", `${base}/:id/prompt-state/user-rewritten`, (ctx) => {
      const h = one(ctx);
      if (!h) return notFound("Companion");
      const p = prompt(tenant(ctx), h);
      Object.assign(p, { user_rewritten: null, active_state: p.active_state === "user_rewritten" ? "default" : p.active_state });
      return noContent();
    }),
    route("POST", `${base}/:id/fresh-start`, (ctx) => {
      const h = one(ctx);
      if (!h) return notFound("Companion");
      return ok({ ok: true, helper_id: h.id });
    }),
    route("GET", `${base}/:id/skills`, (ctx) => (one(ctx) ? ok(tenant(ctx).all(skills(ctx))) : notFound("Companion"))),
    route("POST", `${base}/:id/skills`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const h = one(ctx);
      if (!h) return notFound("Companion");
      if (typeof b.name !== "string" || !b.name.trim()) return fail(422, "A skill needs a name.");
      const s = t.insert(skills(ctx), { ...b, id: t.nextId("skill"), helper_id: h.id, created_at: nowIso() });
      emit(t.userId, "skills_changed", { helper_id: h.id, skill_id: s.id, action: "created" });
      return ok(s, 201);
    }),
    route("PATCH", `${base}/:id/skills/:skillId`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const s = one(ctx) ? t.find(skills(ctx), ctx.params.skillId ?? "") : undefined;
      if (!s) return notFound("Skill");
      mergeFields(s, b);
      emit(t.userId, "skills_changed", { helper_id: ctx.params.id, skill_id: s.id, action: "updated" });
      return ok(s);
    }),
    route("DELETE", `${base}/:id/skills/:skillId`, (ctx) => {
      const t = tenant(ctx);
      if (!one(ctx) || !t.remove(skills(ctx), ctx.params.skillId ?? "")) return notFound("Skill");
      emit(t.userId, "skills_changed", { helper_id: ctx.params.id, skill_id: ctx.params.skillId, action: "deleted" });
      return noContent();
    }),
  ];
}

function memoryRoutes(): Route[] {
  return [
    route("GET", "/api/memory", (ctx) => ok([...tenant(ctx).all("memories")].reverse())),
    route("POST", "/api/memory", (ctx) => {
      const q = ctx.query;
      const content = (q.get("content") ?? "").trim();
      const helperId = q.get("helper_id") ?? "";
      if (!content) return fail(422, "There is nothing to remember.");
      const t = tenant(ctx);
      if (!t.find("helpers", helperId)) return notFound("Companion");
      const m = fx.memoryRecord(t.nextId("mem"), { helper_id: helperId, helper_name: q.get("helper_name") ?? "", memory_type: q.get("memory_type") ?? "fact", content, source: q.get("source") ?? "explicit_told" }, nowIso()) as Rec;
      return ok(t.insert("memories", m), 201);
    }),
    route("POST", "/api/memory/forget", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const ids = Array.isArray(b.memory_ids) ? new Set(b.memory_ids.map(String)) : null;
      const helperId = typeof b.helper_id === "string" ? b.helper_id : null;
      if (!ids && !helperId) return fail(422, 'Say what to forget: "memory_ids" or "helper_id".');
      const n = tenant(ctx).removeWhere("memories", (m) => (ids ? ids.has(m.id) : m.helper_id === helperId));
      return ok({ forgotten: n });
    }),
    route("DELETE", "/api/memory/all", (ctx) => {
      tenant(ctx).removeWhere("memories", () => true);
      return noContent();
    }),
    route("DELETE", "/api/memory/:id", (ctx) => (tenant(ctx).remove("memories", ctx.params.id ?? "") ? noContent() : notFound("Memory"))),
    route("GET", "/api/memory-graph", (ctx) => {
      const graph = memoryGraphOf(tenant(ctx));
      const limit = intParam(ctx.query, "limit", 5000, 5000);
      const nodes = graph.nodes.slice(0, limit);
      const ids = new Set(nodes.map((n) => n.id));
      const edges = graph.edges.filter((e) => ids.has(e.src) && ids.has(e.dst));
      return ok({ nodes, edges, bounds: { min: [-500, -500, -500], max: [500, 500, 500] }, counts: { nodes: nodes.length, edges: edges.length } });
    }),
    route("GET", "/api/memory-graph/nodes/:id", (ctx) => {
      const graph = memoryGraphOf(tenant(ctx));
      const id = ctx.params.id ?? "";
      const node = graph.nodes.find((n) => n.id === id);
      if (!node) return notFound("Node");
      const near = new Set(graph.edges.flatMap((e) => (e.src === id ? [e.dst] : e.dst === id ? [e.src] : [])));
      const neighbours = graph.nodes.filter((n) => near.has(n.id)).map((n) => ({ id: n.id, type: n.type, label: n.label, payload_type: n.payload_type, payload_id: n.payload_id }));
      return ok({ id, snippet: node.summary, neighbours });
    }),
  ];
}

interface GraphNode {
  id: string;
  type: string;
  label: string;
  x: number;
  y: number;
  z: number;
  level: number;
  cluster_id: string | null;
  summary: string | null;
  payload_type: string | null;
  payload_id: string | null;
  attrs: Record<string, unknown>;
  created_at: string;
}

/** The memory graph, made afresh from what the account holds: companions, memories, knowledge and their topics. */
export function memoryGraphOf(t: Tenant): { nodes: GraphNode[]; edges: { src: string; dst: string }[] } {
  const nodes: GraphNode[] = [];
  const edges: { src: string; dst: string }[] = [];
  const node = (id: string, type: string, label: string, f: Partial<GraphNode> = {}): GraphNode => {
    const n: GraphNode = { id, type, label, x: 0, y: 0, z: 0, level: 0, cluster_id: null, summary: null, payload_type: null, payload_id: null, attrs: {}, created_at: nowIso(), ...f };
    nodes.push(n);
    return n;
  };
  const topics = new Map<string, string>();
  const topicOf = (name: string) => {
    const key = name.toLowerCase();
    let id = topics.get(key);
    if (!id) {
      id = `cluster:${key.replace(/[^a-z0-9]+/g, "-")}`;
      topics.set(key, id);
      node(id, "cluster", `**Context summary:** ${name}`, { level: 1 });
    }
    return id;
  };
  for (const h of t.all("helpers")) {
    if (h.archived === true) continue;
    node(`helper:${h.id}`, "person", String(h.name), { summary: typeof h.personality_summary === "string" ? h.personality_summary : null, created_at: String(h.created_at ?? nowIso()) });
  }
  for (const m of t.all("memories")) {
    const topic = typeof m.topic === "string" && m.topic ? m.topic : "Everyday";
    const cluster = topicOf(topic);
    node(`memory:${m.id}`, String(m.memory_type) === "fact" ? "fact" : "memory", String(m.content), {
      cluster_id: cluster,
      summary: String(m.content),
      payload_type: "memory",
      payload_id: String(m.id),
      created_at: String(m.learned_at ?? m.created_at ?? nowIso()),
    });
    edges.push({ src: `memory:${m.id}`, dst: cluster });
    if (t.find("helpers", String(m.helper_id))) edges.push({ src: `helper:${String(m.helper_id)}`, dst: `memory:${m.id}` });
  }
  for (const e of t.all("knowledge")) {
    const cluster = topicOf(typeof e.folder_name === "string" && e.folder_name ? e.folder_name : "Notes");
    node(`knowledge:${e.id}`, "knowledge", String(e.title), { cluster_id: cluster, summary: String(e.content ?? "").slice(0, 280), payload_type: "knowledge", payload_id: String(e.id), created_at: String(e.created_at ?? nowIso()) });
    edges.push({ src: `knowledge:${e.id}`, dst: cluster });
  }
  return { nodes, edges };
}

function goalRoutes(): Route[] {
  return [
    route("POST", "/api/goals/:id/suggest", (ctx) => {
      const g = tenant(ctx).find("goals", ctx.params.id ?? "");
      if (!g) return notFound("Goal");
      g.suggestions = [{ task: `Outline the first step of "${String(g.title)}"`, why: "A small start makes the rest easier.", started_at: null }];
      g.suggestions_at = nowIso();
      return ok(g);
    }),
  ];
}

function searchRoutes(): Route[] {
  return [
    route("GET", "/api/search", (ctx) => {
      const q = (ctx.query.get("q") ?? "").trim().toLowerCase();
      const types = (ctx.query.get("types") ?? "").split(",").filter(Boolean);
      const limit = intParam(ctx.query, "limit", 20, 200);
      if (!q) return ok({ results: [] });
      const t = tenant(ctx);
      const want = (type: string) => types.length === 0 || types.includes(type);
      const results = [
        ...(want("knowledge") ? t.all("knowledge").filter((e) => `${e.title} ${e.content}`.toLowerCase().includes(q)).map((e) => ({ type: "knowledge", id: e.id, node_id: `knowledge:${e.id}`, title: e.title })) : []),
        ...(want("memory") ? t.all("memories").filter((m) => String(m.content).toLowerCase().includes(q)).map((m) => ({ type: "memory", id: m.id, node_id: `memory:${m.id}`, title: m.content })) : []),
        ...(want("companion") ? t.all("helpers").filter((h) => String(h.name).toLowerCase().includes(q)).map((h) => ({ type: "companion", id: h.id, node_id: `helper:${h.id}`, title: h.name })) : []),
      ];
      return ok({ results: results.slice(0, limit) });
    }),
  ];
}

const access = (t: Tenant) => t.doc("local_access", () => ({ enabled: false, companions: {} as Record<string, boolean> }));

/** Whether a companion may reach the machine: the workspace-wide switch, and its own switch. */
export function machineAccessOf(t: Tenant, helper: Rec): { enabled: boolean; allowed: boolean } {
  const a = access(t);
  const per = a.companions as Record<string, boolean>;
  const explicit = Object.prototype.hasOwnProperty.call(per, helper.id);
  return { enabled: a.enabled === true, allowed: explicit ? per[helper.id] === true : helper.is_orchestrator === true };
}

function localMachineRoutes(): Route[] {
  return [
    route("GET", "/api/local-actions/access", (ctx) => ok({ enabled: access(tenant(ctx)).enabled })),
    route("POST", "/api/local-actions/access", (ctx) => {
      const enabled = bodyRecord(ctx)?.enabled;
      if (typeof enabled !== "boolean") return fail(422, '"enabled" must be true or false.');
      access(tenant(ctx)).enabled = enabled;
      return ok({ enabled });
    }),
    route("GET", "/api/local-actions/companions", (ctx) => {
      const t = tenant(ctx);
      const per = access(t).companions as Record<string, boolean>;
      // The main companion may reach the machine until the user says otherwise; the rest may not.
      return ok({
        companions: t
          .all("helpers")
          .filter((h) => h.archived !== true)
          .map((h) => ({ id: h.id, name: h.name, allowed: machineAccessOf(t, h).allowed, explicit: Object.prototype.hasOwnProperty.call(per, h.id) })),
      });
    }),
    route("POST", "/api/local-actions/companions/:id/access", (ctx) => {
      const enabled = bodyRecord(ctx)?.enabled;
      if (typeof enabled !== "boolean") return fail(422, '"enabled" must be true or false.');
      const t = tenant(ctx);
      if (!t.find("helpers", ctx.params.id ?? "")) return notFound("Companion");
      (access(t).companions as Record<string, boolean>)[ctx.params.id ?? ""] = enabled;
      return ok({ id: ctx.params.id, allowed: enabled });
    }),
  ];
}

function activeContextRoutes(): Route[] {
  const doc = (t: Tenant) => t.doc("active_context", () => ({ focus_type: null, focus_id: null, focus_path: null, visible: true, updated_at: null }));
  return [
    route("POST", "/api/active-context/update", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.focus_type !== "string" || b.focus_type === "") return fail(422, '"focus_type" is required.');
      const t = tenant(ctx);
      const d = doc(t);
      Object.assign(d, { focus_type: b.focus_type, focus_id: b.focus_id ?? null, focus_path: b.focus_path ?? null, updated_at: nowIso() });
      const recent = t.all("recent_context");
      recent.push({ id: t.nextId("ctx"), ...d });
      if (recent.length > 20) recent.splice(0, recent.length - 20);
      return ok(d);
    }),
    route("GET", "/api/active-context", (ctx) => ok(doc(tenant(ctx)))),
    route("POST", "/api/active-context/clear", (ctx) => {
      Object.assign(doc(tenant(ctx)), { focus_type: null, focus_id: null, focus_path: null, updated_at: nowIso() });
      return ok({ ok: true });
    }),
    route("GET", "/api/active-context/recent", (ctx) => ok({ recent: [...tenant(ctx).all("recent_context")].reverse() })),
    route("PATCH", "/api/active-context/visibility", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const d = doc(tenant(ctx));
      if (typeof b.visible === "boolean") d.visible = b.visible;
      return ok(d);
    }),
  ];
}

function permissionRoutes(): Route[] {
  return [
    route("GET", "/api/permissions/audit", (ctx) => ok({ entries: [...tenant(ctx).all("permission_audit")].reverse() })),
    route("POST", "/api/permissions/grant", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.permission !== "string" && typeof b.scope !== "string") return fail(422, 'Say what to grant: "permission" or "scope".');
      const t = tenant(ctx);
      const p = t.insert("permissions", { ...b, id: t.nextId("perm"), granted_at: nowIso() });
      t.insert("permission_audit", { id: t.nextId("paud"), action: "granted", permission_id: p.id, at: nowIso() });
      return ok(p, 201);
    }),
    route("GET", "/api/permissions", (ctx) => ok(tenant(ctx).all("permissions"))),
    route("DELETE", "/api/permissions/:id", (ctx) => {
      const t = tenant(ctx);
      if (!t.remove("permissions", ctx.params.id ?? "")) return notFound("Permission");
      t.insert("permission_audit", { id: t.nextId("paud"), action: "revoked", permission_id: ctx.params.id, at: nowIso() });
      return noContent();
    }),
  ];
}

function worldRoutes(): Route[] {
  return [
    route("GET", "/api/world/snapshot", (ctx) => {
      const t = tenant(ctx);
      return ok({ regions: t.all("regions"), helpers: t.all("helpers").filter((h) => h.archived !== true).map((h) => ({ id: h.id, name: h.name, color: h.color, status: h.status })), taken_at: nowIso() });
    }),
    route("POST", "/api/world/sync/github", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const repo = typeof b.repo === "string" ? b.repo : typeof b.repo_url === "string" ? b.repo_url : "";
      if (!/^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/.test(repo.replace(/^https:\/\/github\.com\//, ""))) return fail(422, "Name the repository as owner/name.");
      const t = tenant(ctx);
      return ok(t.insert("github_repos", { id: t.nextId("repo"), full_name: repo.replace(/^https:\/\/github\.com\//, ""), connected_at: nowIso(), last_synced_at: null }), 201);
    }),
    route("GET", "/api/world/sync/github/repos", (ctx) => ok({ repos: tenant(ctx).all("github_repos") })),
    route("POST", "/api/world/sync/github/sync", (ctx) => {
      const id = bodyRecord(ctx)?.repo_id;
      const r = typeof id === "string" ? tenant(ctx).find("github_repos", id) : undefined;
      if (!r) return notFound("Repository");
      r.last_synced_at = nowIso();
      return ok(r);
    }),
    route("DELETE", "/api/world/sync/github/repos/:id", (ctx) => (tenant(ctx).remove("github_repos", ctx.params.id ?? "") ? noContent() : notFound("Repository"))),
  ];
}

export function companionRoutes(): Route[] {
  return [...helperRoutes(), ...memoryRoutes(), ...goalRoutes(), ...searchRoutes(), ...localMachineRoutes(), ...activeContextRoutes(), ...permissionRoutes(), ...worldRoutes()];
}

// ------------------------------------------------------------------ generic collections (mounted by collections.ts)

export const goalsCollection: CollectionSpec = { base: "/api/goals", name: "goals", noun: "Goal", idPrefix: "goal", required: ["title"], make: (id, f, at) => fx.goal(id, f, at) as Rec, without: ["get"] };

export const regionsCollection: CollectionSpec = { base: "/api/world/regions", name: "regions", noun: "Region", idPrefix: "region", required: ["name"], make: (id, f, at) => fx.region(id, f, at) as Rec };
