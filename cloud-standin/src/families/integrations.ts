// Automations' schedules and custom integrations' secrets, ahead of the generic collections:
// a recurring task's cron text is checked (and its next run worked out) before it is kept, and a
// custom-integration save keeps each stored secret whose credential comes back with an empty value.
import * as fx from "../fixtures/index.js";
import { maskSecret } from "../fixtures/records.js";
import { route, type RequestContext, type Route } from "../router.js";
import { bodyRecord, emit, fail, mergeFields, NEEDS_OBJECT, notFound, nowIso, nowMs, ok, tenant, type Rec } from "./store.js";

const RANGES: ReadonlyArray<[string, number, number]> = [
  ["minute", 0, 59],
  ["hour", 0, 23],
  ["day of the month", 1, 31],
  ["month", 1, 12],
  ["day of the week", 0, 7],
];

/** The values a cron field allows, or a sentence saying why it is not a field. */
function fieldValues(part: string, min: number, max: number): Set<number> | null {
  const out = new Set<number>();
  for (const item of part.split(",")) {
    const m = /^(\*|(\d+)(?:-(\d+))?)(?:\/(\d+))?$/.exec(item);
    if (!m) return null;
    const step = m[4] !== undefined ? Number(m[4]) : 1;
    if (step < 1) return null;
    const lo = m[1] === "*" ? min : Number(m[2]);
    const hi = m[1] === "*" ? max : m[3] !== undefined ? Number(m[3]) : m[4] !== undefined ? max : lo;
    if (lo < min || hi > max || lo > hi) return null;
    for (let v = lo; v <= hi; v += step) out.add(v);
  }
  return out;
}

export interface ParsedCron {
  fields: Set<number>[];
}

/** Five fields, or the sentence the page shows. */
export function parseCron(text: string): ParsedCron | string {
  const parts = text.trim().split(/\s+/).filter((p) => p !== "");
  if (parts.length !== 5) return `"${text}" isn't a five-part cron expression (minute hour day month weekday).`;
  const fields: Set<number>[] = [];
  for (const [i, [name, min, max]] of RANGES.entries()) {
    const values = fieldValues(parts[i]!, min, max);
    if (!values) return `"${text}" has an invalid ${name} ("${parts[i]}").`;
    fields.push(values);
  }
  if (fields[4]!.has(7)) fields[4]!.add(0);
  return { fields };
}

/** The first minute after `fromMs` (UTC) that the expression names, within a year. */
export function nextRun(cron: ParsedCron, fromMs: number): string | null {
  const [min, hour, dom, mon, dow] = cron.fields as [Set<number>, Set<number>, Set<number>, Set<number>, Set<number>];
  const t = new Date(Math.floor(fromMs / 60_000) * 60_000 + 60_000);
  for (let i = 0; i < 366 * 24 * 60; i++) {
    if (mon.has(t.getUTCMonth() + 1) && dom.has(t.getUTCDate()) && dow.has(t.getUTCDay()) && hour.has(t.getUTCHours()) && min.has(t.getUTCMinutes())) return t.toISOString();
    t.setUTCMinutes(t.getUTCMinutes() + 1);
  }
  return null;
}

function scheduleOf(fields: Record<string, unknown>): { next_run_at?: string | null } | string {
  if (fields.trigger_type === "webhook" || fields.schedule_cron === undefined) return {};
  if (typeof fields.schedule_cron !== "string") return '"schedule_cron" must be a cron expression.';
  const parsed = parseCron(fields.schedule_cron);
  if (typeof parsed === "string") return parsed;
  return { next_run_at: nextRun(parsed, nowMs()) };
}

function recurringRoutes(): Route[] {
  const base = "/api/recurring-tasks";
  return [
    route("POST", base, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      for (const key of ["name", "prompt"]) if (typeof b[key] !== "string" || (b[key] as string).trim() === "") return fail(422, `"${key}" is required.`);
      const schedule = scheduleOf(b);
      if (typeof schedule === "string") return fail(422, schedule);
      const t = tenant(ctx);
      const task = t.insert("recurring_tasks", fx.recurringTask(t.nextId("rt"), { ...b, ...schedule }, nowIso()) as Rec);
      return ok(task, 201);
    }),
    route("PATCH", `${base}/:id`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const task = t.find("recurring_tasks", ctx.params.id ?? "");
      if (!task) return notFound("Automation");
      const schedule = scheduleOf({ trigger_type: task.trigger_type, ...b });
      if (typeof schedule === "string") return fail(422, schedule);
      const merged = fx.recurringTask(task.id, mergeFields({ ...task }, { ...b, ...schedule }), nowIso()) as Rec;
      Object.assign(task, merged, { created_at: task.created_at, updated_at: nowIso() });
      return ok(task);
    }),
  ];
}

interface StoredCredential {
  key: string;
  label: string;
  value_masked: string;
}

/**
 * The credentials to keep after a save: a typed value replaces the secret (only its mask is
 * kept here); an empty value keeps the stored one, found by key or, when the key was renamed
 * (a change of auth kind), by its mask.
 */
export function mergeCredentials(stored: readonly StoredCredential[], incoming: unknown): StoredCredential[] {
  if (!Array.isArray(incoming)) return [...stored];
  return incoming
    .filter((c): c is Record<string, unknown> => !!c && typeof c === "object" && typeof (c as Record<string, unknown>).key === "string")
    .map((c) => {
      const key = String(c.key);
      const label = typeof c.label === "string" && c.label !== "" ? c.label : key;
      const value = typeof c.value === "string" ? c.value : "";
      if (value !== "") return { key, label, value_masked: maskSecret(value) };
      const kept = stored.find((s) => s.key === key) ?? stored.find((s) => typeof c.masked === "string" && c.masked !== "" && s.value_masked === c.masked);
      return kept ? { key, label, value_masked: kept.value_masked } : { key, label, value_masked: "" };
    })
    .filter((c) => c.value_masked !== "");
}

function customIntegrationRoutes(): Route[] {
  return [
    route("PATCH", "/api/custom-integrations/:id", (ctx: RequestContext) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if ("service_name" in b && (typeof b.service_name !== "string" || b.service_name.trim() === "")) return fail(422, "Service name is required.");
      if ("base_url" in b && (typeof b.base_url !== "string" || !/^https?:\/\//.test(b.base_url))) return fail(422, "Base URL must start with https:// or http://.");
      const t = tenant(ctx);
      const c = t.find("custom_integrations", ctx.params.id ?? "");
      if (!c) return notFound("Integration");
      const credentials = mergeCredentials((c.credentials as StoredCredential[]) ?? [], b.credentials);
      const { credentials: _sent, ...rest } = b;
      void _sent;
      const merged = fx.customIntegration(c.id, { ...mergeFields({ ...c }, rest), credentials: [] }, nowIso()) as Rec;
      Object.assign(c, merged, { credentials, created_at: c.created_at, updated_at: nowIso() });
      emit(t.userId, "integrations_changed", { action: "updated", integration_id: c.id });
      return ok(c);
    }),
  ];
}

export function integrationFamilyRoutes(): Route[] {
  return [...recurringRoutes(), ...customIntegrationRoutes()];
}
