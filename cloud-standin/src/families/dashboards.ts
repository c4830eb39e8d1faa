// Data collections as the dashboards' blocks read them: the list of collections and record
// writes that a record's own lock refuses (so a board's optimistic move has something to undo).
import { route, type Route } from "../router.js";
import { bodyRecord, fail, notFound, nowIso, ok, tenant } from "./store.js";

export function dashboardFamilyRoutes(): Route[] {
  return [
    route("GET", "/api/data-collections", (ctx) => {
      const counts = new Map<string, number>();
      for (const r of tenant(ctx).all("data_records")) counts.set(String(r.collection_id), (counts.get(String(r.collection_id)) ?? 0) + 1);
      return ok({ collections: [...counts].map(([id, record_count]) => ({ id, name: id, record_count })) });
    }),
    route("PATCH", "/api/data-records/:id", (ctx) => {
      const data = bodyRecord(ctx)?.data;
      if (!data || typeof data !== "object" || Array.isArray(data)) return fail(422, '"data" must hold the fields to change.');
      const r = tenant(ctx).find("data_records", ctx.params.id ?? "");
      if (!r) return notFound("Record");
      const current = r.data as Record<string, unknown>;
      if (current.locked === true) return fail(409, "This record is locked and can't be changed.");
      r.data = { ...current, ...(data as Record<string, unknown>) };
      r.updated_at = nowIso();
      return ok(r);
    }),
  ];
}
