// The user's dashboards (the shell lists them in its navigation).
import { dashboards } from "../api/catalogue/workspace";
import { list, nullable, number, optional, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

export const dashboard = record({
  id: text,
  name: text,
  icon: optional(nullable(text)),
  view_type: optional(text),
  knowledge_entry_id: optional(nullable(text)),
  sort_order: optional(number),
});
export type Dashboard = ShapeOf<typeof dashboard>;

export const dashboardsQuery = catalogueQuery({
  key: () => ["dashboards"],
  call: () => dashboards.list(),
  shape: list(dashboard),
  root: "dashboards",
});
