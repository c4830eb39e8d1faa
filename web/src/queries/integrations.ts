// The integrations view's cloud calls: connections, the catalogue, organisation data sources and
// custom integrations, each reply checked before a view reads it.
import { activeContext, customIntegrations, integrations } from "../api/catalogue";
import { ApiError, apiFetch, apiPath } from "../api/client";
import { anything, boolean, dictionary, either, list, nullable, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { tolerantList } from "./companions";
import { catalogueQuery } from "./define";

const maybeText = optional(nullable(text));

export const connection = record({
  id: text,
  composio_toolkit: maybeText,
  provider: maybeText,
  status: maybeText,
  connected_at: maybeText,
});
export type Connection = ShapeOf<typeof connection>;

export const integrationsQuery = catalogueQuery({
  key: () => ["integrations"],
  call: async () => {
    const reply = parse(
      either(list(anything), record({ integrations: optional(nullable(list(anything))) })),
      await integrations.list(),
      "integrations",
    );
    return Array.isArray(reply) ? reply : (reply.integrations ?? []);
  },
  shape: list(connection),
  root: "integrations",
});

/** Straight from the cloud, past the cache: the sign-in poll must see the newest state. */
export const fetchConnections = () => integrationsQuery.fetch();

export const toolkit = record({
  id: text,
  name: text,
  description: maybeText,
  logo: maybeText,
  categories: optional(nullable(list(text))),
  auth_schemes: optional(nullable(list(text))),
});
export type ToolkitRecord = ShapeOf<typeof toolkit>;

export const catalogQuery = catalogueQuery({
  key: () => ["integrations-catalog"],
  call: async () => {
    const reply = parse(
      either(list(anything), record({ toolkits: optional(nullable(list(anything))) })),
      await integrations.catalog(),
      "catalog",
    );
    return Array.isArray(reply) ? reply : (reply.toolkits ?? []);
  },
  // A toolkit without a name is left out rather than failing the catalogue.
  shape: tolerantList(toolkit),
});

export const connectReply = record({ needs_api_key: optional(nullable(boolean)), auth_url: maybeText });

export async function startConnect(toolkitId: string): Promise<ShapeOf<typeof connectReply>> {
  return parse(connectReply, await integrations.connect(toolkitId), "connect");
}

export const connectWithApiKey = (toolkitId: string, key: string) => integrations.connectWithApiKey(toolkitId, key);
export const disconnectIntegration = (toolkitId: string) => integrations.disconnect(toolkitId);

export const dataSource = record({
  id: text,
  label: maybeText,
  source_type: text,
  sync_status: maybeText,
  sync_error: maybeText,
  last_synced_at: maybeText,
  credentials_masked: optional(nullable(dictionary(anything))),
});
export type DataSource = ShapeOf<typeof dataSource>;

export const dataSourcesQuery = catalogueQuery({
  key: () => ["data-sources"],
  call: () => apiFetch<unknown>("/org-data/sources"),
  shape: record({ sources: optional(nullable(list(dataSource))) }),
});

export const syncDataSource = (id: string) => apiFetch<unknown>(apiPath`/org-data/sources/${id}/sync`, { method: "POST" });
export const deleteDataSource = (id: string) => apiFetch<unknown>(apiPath`/org-data/sources/${id}`, { method: "DELETE" });

export const customIntegration = record({
  id: text,
  service_name: text,
  base_url: maybeText,
  docs_url: maybeText,
  endpoint_documentation: maybeText,
  integration_type: maybeText,
  validation_status: maybeText,
  auth_type: maybeText,
  auth_config: optional(nullable(record({}))),
  credentials: optional(nullable(list(record({ key: text, label: maybeText, value_masked: maybeText })))),
});
export type CustomIntegration = ShapeOf<typeof customIntegration>;

export const customIntegrationsQuery = catalogueQuery({
  key: () => ["custom-integrations"],
  call: () => customIntegrations.list(),
  shape: list(customIntegration),
  root: "custom-integrations",
});

export const updateCustomIntegration = (id: string, body: Record<string, unknown>) => customIntegrations.update(id, body);
export const removeCustomIntegration = (id: string) => customIntegrations.remove(id);

/** The reply body of a refused request, for views that show it; null for other failures. */
export const failureBody = (e: unknown): string | null => (e instanceof ApiError ? e.body : null);
export const failureMessage = (e: unknown): string | null => (e instanceof Error && e.message ? e.message : null);

/** A focus report of the workspace views; the caller ignores failures. */
export const reportViewFocus = (body: { focus_type: string; focus_path: string; focus_id?: string }) => activeContext.update(body);
