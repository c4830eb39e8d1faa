// The getting-started checklist and the first-task suggestions, each reply checked.
import { apiFetch, apiPath } from "../api/client";
import { boolean, list, nullable, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const item = record({
  id: text,
  title: optional(nullable(text)),
  description: optional(nullable(text)),
  completed_at: optional(nullable(text)),
  dismissed_at: optional(nullable(text)),
  auto: optional(nullable(boolean)),
});

export const checklistRecord = record({
  items: list(item),
  collapsed: optional(nullable(boolean)),
  dismissed_at: optional(nullable(text)),
});

export type Checklist = ShapeOf<typeof checklistRecord>;
export type ChecklistItem = ShapeOf<typeof item>;

export const CHECKLIST_KEY = ["onboarding", "checklist"] as const;
export const SUGGESTIONS_KEY = ["onboarding", "first-task-suggestions"] as const;

const C = "/onboarding/checklist";
const send = async (path: string, body?: unknown): Promise<Checklist> =>
  parse(
    checklistRecord,
    await apiFetch<unknown>(path, { method: "POST", ...(body === undefined ? {} : { body: JSON.stringify(body) }) }),
    "checklist",
  );

export const checklistQuery = catalogueQuery({
  key: () => [...CHECKLIST_KEY],
  call: () => apiFetch<unknown>(C),
  shape: checklistRecord,
  root: "checklist",
});

export const checklistChanges = {
  complete: (id: string) => send(apiPath`/onboarding/checklist/${id}/complete`),
  dismiss: () => send(`${C}/dismiss`),
  collapse: (collapsed: boolean) => send(`${C}/collapse`, { collapsed }),
  reset: () => send(`${C}/reset`),
};

const suggestion = record({
  id: text,
  title: text,
  kind: optional(nullable(text)),
  requires: optional(nullable(text)),
  prompt: text,
});

export type Suggestion = ShapeOf<typeof suggestion>;

export const suggestionsQuery = catalogueQuery({
  key: () => [...SUGGESTIONS_KEY],
  call: () => apiFetch<unknown>("/onboarding/first-task-suggestions"),
  shape: record({ suggestions: list(suggestion) }),
  root: "first_task_suggestions",
});

/** Starts a suggestion; the prompt to send is the reply's when it has one. */
export async function startSuggestion(id: string): Promise<string | null> {
  const reply = await apiFetch<unknown>(apiPath`/onboarding/first-task-suggestions/${id}/start`, { method: "POST" });
  const p = reply && typeof reply === "object" ? (reply as { prompt?: unknown }).prompt : undefined;
  return typeof p === "string" && p !== "" ? p : null;
}
