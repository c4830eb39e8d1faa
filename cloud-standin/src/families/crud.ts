// The generic stored collection behind most families: create, list with the page's filters,
// read, update, delete and reorder.
import { route, type RequestContext, type Route, type RouteResult } from "../router.js";
import { bodyRecord, fail, intParam, mergeFields, NEEDS_OBJECT, noContent, notFound, nowIso, ok, stringList, tenant, type Rec, type Tenant } from "./store.js";

export type Action = "created" | "updated" | "deleted" | "reordered";

export interface CollectionSpec {
  /** Full path of the collection, e.g. "/api/functions". */
  base: string;
  /** Name of the stored collection. */
  name: string;
  /** Said in failure sentences: "{noun} not found." */
  noun: string;
  /** Prefix of new ids. */
  idPrefix: string;
  /** Builds a stored record from the caller's fields. */
  make: (id: string, fields: Record<string, unknown>, at: string) => Rec;
  /** Fields that must be non-empty texts on create. */
  required?: string[];
  /** Wraps lists in an object under this key; bare arrays otherwise. */
  listKey?: string;
  /** Query keys compared with the record's field of the same name. */
  filters?: string[];
  /** Record fields searched by the query's `search` or `q`. */
  searchFields?: string[];
  /** Body key of the reorder request (e.g. "file_ids"); no reorder route without it. */
  reorderKey?: string;
  /** Called after each change, for events. */
  onChange?: (t: Tenant, action: Action, record: Rec | null, ctx: RequestContext) => void;
  /** Leaves out routes the family defines itself. */
  without?: Array<"list" | "create" | "get" | "update" | "delete">;
}

/** Sorted for lists: by `sort_order` where records have one, creation order otherwise. */
export function ordered(list: Rec[]): Rec[] {
  return list
    .map((r, i) => ({ r, i }))
    .sort((a, b) => {
      const sa = typeof a.r.sort_order === "number" ? a.r.sort_order : 0;
      const sb = typeof b.r.sort_order === "number" ? b.r.sort_order : 0;
      return sa - sb || a.i - b.i;
    })
    .map((x) => x.r);
}

export function filterList(spec: Pick<CollectionSpec, "filters" | "searchFields">, list: Rec[], q: URLSearchParams): Rec[] {
  let out = list;
  for (const key of spec.filters ?? []) {
    const want = q.get(key);
    if (want === null || want === "" || want === "all") continue;
    out = out.filter((r) => String(r[key] ?? "") === want);
  }
  const needle = (q.get("search") ?? q.get("q") ?? "").trim().toLowerCase();
  if (needle && spec.searchFields) {
    out = out.filter((r) => spec.searchFields!.some((f) => String(r[f] ?? "").toLowerCase().includes(needle)));
  }
  const offset = intParam(q, "offset", 0);
  const limit = intParam(q, "limit", 10_000);
  return out.slice(offset, offset + limit);
}

/** Applies a complete id list as the new order; ids not in the list keep their place after it. */
export function applyOrder(list: Rec[], ids: string[]): RouteResult | null {
  const known = new Set(list.map((r) => r.id));
  const missing = ids.find((id) => !known.has(id));
  if (missing !== undefined) return fail(404, `No item with id "${missing}".`);
  ids.forEach((id, i) => {
    const r = list.find((x) => x.id === id)!;
    r.sort_order = i;
  });
  let next = ids.length;
  for (const r of ordered(list)) if (!ids.includes(r.id)) r.sort_order = next++;
  return null;
}

export function collection(spec: CollectionSpec): Route[] {
  const skip = new Set(spec.without ?? []);
  const routes: Route[] = [];
  const wrap = (items: unknown[]) => (spec.listKey ? { [spec.listKey]: items, total: items.length } : items);
  const changed = (ctx: RequestContext, t: Tenant, action: Action, r: Rec | null) => spec.onChange?.(t, action, r, ctx);

  if (spec.reorderKey) {
    const key = spec.reorderKey;
    routes.push(
      route("POST", `${spec.base}/reorder`, (ctx) => {
        const ids = stringList(bodyRecord(ctx)?.[key]);
        if (!ids) return fail(400, `"${key}" must be a list of ids.`);
        const t = tenant(ctx);
        const refused = applyOrder(t.all(spec.name), ids);
        if (refused) return refused;
        changed(ctx, t, "reordered", null);
        return ok({ ok: true });
      }),
    );
  }
  if (!skip.has("list")) {
    routes.push(route("GET", spec.base, (ctx) => ok(wrap(filterList(spec, ordered(tenant(ctx).all(spec.name)), ctx.query)))));
  }
  if (!skip.has("create")) {
    routes.push(
      route("POST", spec.base, (ctx) => {
        const fields = bodyRecord(ctx);
        if (!fields) return fail(400, NEEDS_OBJECT);
        for (const key of spec.required ?? []) {
          const v = fields[key];
          if (typeof v !== "string" || v.trim() === "") return fail(422, `"${key}" is required.`);
        }
        const t = tenant(ctx);
        const list = t.all(spec.name);
        const record = spec.make(t.nextId(spec.idPrefix), fields, nowIso());
        if (typeof fields.sort_order !== "number" && "sort_order" in record) {
          record.sort_order = list.reduce((m, r) => Math.max(m, typeof r.sort_order === "number" ? r.sort_order + 1 : 0), 0);
        }
        t.insert(spec.name, record);
        changed(ctx, t, "created", record);
        return ok(record, 201);
      }),
    );
  }
  if (!skip.has("get")) {
    routes.push(
      route("GET", `${spec.base}/:id`, (ctx) => {
        const r = tenant(ctx).find(spec.name, ctx.params.id ?? "");
        return r ? ok(r) : notFound(spec.noun);
      }),
    );
  }
  if (!skip.has("update")) {
    routes.push(
      route("PATCH", `${spec.base}/:id`, (ctx) => {
        const fields = bodyRecord(ctx);
        if (!fields) return fail(400, NEEDS_OBJECT);
        const t = tenant(ctx);
        const r = t.find(spec.name, ctx.params.id ?? "");
        if (!r) return notFound(spec.noun);
        // Rebuilt through the fixture so derived fields (word counts, links) stay true.
        const merged = spec.make(r.id, mergeFields({ ...r }, fields), nowIso());
        merged.created_at = r.created_at;
        merged.updated_at = nowIso();
        Object.assign(r, merged);
        changed(ctx, t, "updated", r);
        return ok(r);
      }),
    );
  }
  if (!skip.has("delete")) {
    routes.push(
      route("DELETE", `${spec.base}/:id`, (ctx) => {
        const t = tenant(ctx);
        const gone = t.remove(spec.name, ctx.params.id ?? "");
        if (!gone) return notFound(spec.noun);
        changed(ctx, t, "deleted", gone);
        return noContent();
      }),
    );
  }
  return routes;
}

/** A sub-record list under a parent, e.g. a skill pack's documents. */
export function childList(parent: Rec, key: string): Rec[] {
  let list = parent[key];
  if (!Array.isArray(list)) {
    list = [];
    parent[key] = list;
  }
  return list as Rec[];
}
