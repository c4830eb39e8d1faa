// Recurring tasks, the companions that can run them and the inbound webhooks that can trigger them.
import { helpers, recurringTasks, webhooks } from "../api/catalogue";
import { BASE_URL } from "../api/client";
import { anything, boolean, either, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const maybeText = optional(nullable(text));

export const recurringTask = record({
  id: text,
  name: text,
  prompt: maybeText,
  status: maybeText,
  trigger_type: maybeText,
  trigger_webhook_id: maybeText,
  target_agent_type: maybeText,
  target_companion_id: maybeText,
  schedule_cron: maybeText,
  schedule_human_readable: maybeText,
  next_run_at: maybeText,
  run_count: optional(nullable(number)),
  last_run_status: maybeText,
  description: maybeText,
});
export type RecurringTask = ShapeOf<typeof recurringTask>;

export const recurringTasksQuery = catalogueQuery({
  key: () => ["recurring-tasks"],
  call: async () => {
    const reply = parse(
      either(list(recurringTask), record({ tasks: optional(nullable(list(recurringTask))) })),
      await recurringTasks.list(),
      "tasks",
    );
    return Array.isArray(reply) ? reply : (reply.tasks ?? []);
  },
  shape: list(recurringTask),
});

const helperRecord = record({ id: text, name: text, agent_type: maybeText, is_orchestrator: optional(nullable(boolean)) });

export const helpersListQuery = catalogueQuery({
  key: () => ["helpers-list"],
  call: () => helpers.list(),
  shape: list(helperRecord),
  root: "helpers",
});

export const inboundWebhook = record({
  id: text,
  name: maybeText,
  description: maybeText,
  direction: maybeText,
  http_method: maybeText,
  response_mode: maybeText,
  auth_config: optional(anything),
});
export type InboundWebhook = ShapeOf<typeof inboundWebhook>;

export const inboundWebhooksQuery = catalogueQuery({
  key: () => ["webhooks-inbound"],
  // A failing list is an empty one: it only feeds names and the editor's webhook fields.
  call: async () => {
    try {
      const reply = parse(
        either(list(inboundWebhook), record({ webhooks: optional(nullable(list(inboundWebhook))) })),
        await webhooks.list(),
        "webhooks",
      );
      return (Array.isArray(reply) ? reply : (reply.webhooks ?? [])).filter((w) => w.direction === "inbound");
    } catch {
      return [];
    }
  },
  shape: list(inboundWebhook),
});

export const pauseTask = (id: string) => recurringTasks.pause(id);
export const resumeTask = (id: string) => recurringTasks.resume(id);
export const runTaskNow = (id: string) => recurringTasks.runNow(id);
export const removeTask = (id: string) => recurringTasks.remove(id);
export const createTask = async (body: Record<string, unknown>) => parse(recurringTask, await recurringTasks.create(body), "task");
export const updateTask = async (id: string, body: Record<string, unknown>) =>
  parse(recurringTask, await recurringTasks.update(id, body), "task");
export const createWebhook = async (body: Record<string, unknown>) => parse(record({ id: text }), await webhooks.create(body), "webhook");
export const updateWebhook = (id: string, body: Record<string, unknown>) => webhooks.update(id, body);

export const webhookAddress = (id: string) => `${BASE_URL}/api/webhooks/incoming/${id}`;
