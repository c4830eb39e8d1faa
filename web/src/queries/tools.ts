// The tools page's records: the approval tiers, scripts, webhook integrations and the audit log.
import { customFunctions, toolsApi, user, webhooks } from "../api/catalogue";
import { anything, boolean, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const optText = optional(nullable(text));

export const approvalConfig = record({
  tier1_auto: optional(nullable(boolean)),
  tier2_auto: optional(nullable(boolean)),
  tier3_auto: optional(nullable(boolean)),
  timeout_seconds: optional(nullable(number)),
});
export const customScript = record({
  id: text,
  name: optText,
  description: optText,
  code_language: optText,
  code_source: optText,
  status: optText,
  run_count: optional(nullable(number)),
});
export const webhookIntegration = record({
  id: text,
  name: optText,
  description: optText,
  direction: optText,
  http_method: optText,
  status: optText,
  response_mode: optText,
  auth_config: optional(anything),
  url_pattern: optText,
  headers: optional(anything),
  query_params: optional(anything),
  body_template: optional(anything),
});
export const auditEntry = record({
  id: text,
  executed_at: optText,
  helper_name: optText,
  tool_name: optText,
  success: optional(nullable(boolean)),
  tool_source: optText,
  duration_ms: optional(nullable(number)),
});
export type CustomScript = ShapeOf<typeof customScript>;
export type WebhookIntegration = ShapeOf<typeof webhookIntegration>;

export const toolApprovalQuery = catalogueQuery({
  key: () => ["tool-approval-config"],
  call: () => user.getToolApprovalConfig(),
  shape: approvalConfig,
});

/** A failed list reads as empty. */
export const customFunctionsQuery = catalogueQuery({
  key: () => ["custom-functions"],
  call: () => customFunctions.list().catch(() => []),
  shape: list(customScript),
  root: "functions",
});

/** A list, or an object whose `webhooks` is one; anything else, or a failure, reads as empty. */
export const webhooksQuery = catalogueQuery({
  key: () => ["webhooks"],
  call: async () => {
    try {
      const r = await webhooks.list<unknown>();
      if (Array.isArray(r)) return r;
      const inner = (r as { webhooks?: unknown } | null)?.webhooks;
      return Array.isArray(inner) ? inner : [];
    } catch {
      return [];
    }
  },
  shape: list(webhookIntegration),
  root: "webhooks",
});

export const auditLogQuery = catalogueQuery({
  key: () => ["tool-audit-log"],
  call: async () => parse(record({ entries: optional(list(auditEntry)) }), await toolsApi.auditLog(200, 0)).entries ?? [],
  shape: list(auditEntry),
  root: "audit log",
});

export const toolsCloud = {
  updateApproval: (body: Record<string, boolean>) => user.updateToolApprovalConfig(body),
  createScript: (body: Record<string, unknown>) => customFunctions.create(body),
  updateScript: (id: string, body: Record<string, unknown>) => customFunctions.update(id, body),
  removeScript: (id: string) => customFunctions.remove(id),
  activateScript: (id: string) => customFunctions.activate(id),
  pauseScript: (id: string) => customFunctions.pause(id),
  createWebhook: (body: Record<string, unknown>) => webhooks.create(body),
  updateWebhook: (id: string, body: Record<string, unknown>) => webhooks.update(id, body),
  removeWebhook: (id: string) => webhooks.remove(id),
};
