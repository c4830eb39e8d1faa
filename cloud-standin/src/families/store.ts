// The families' stored data: one set of named collections per signed-in user, ids handed out in
// order, and the clock and event sink the server injects (tests pin both).
import type { RequestContext, RouteResult } from "../router.js";

export type Rec = Record<string, unknown> & { id: string };

/** Where stream events of a user go; the server binds its event push here. */
export type EventSink = (userId: string, event: string, data: Record<string, unknown>) => void;

/** How many tenant streams of a user are open now; the server binds its stream table here. */
export type ListenerCount = (userId: string) => number;

interface Services {
  now: () => number;
  emit: EventSink;
  listeners: ListenerCount;
}

const services: Services = { now: () => Date.now(), emit: () => {}, listeners: () => 0 };

export function setClock(now: () => number): void {
  services.now = now;
}

export function setEventSink(sink: EventSink): void {
  services.emit = sink;
}

export function setListenerCount(count: ListenerCount): void {
  services.listeners = count;
}

/** The user's open tenant streams: a page that hears orders has at least one. */
export function listeners(userId: string): number {
  return services.listeners(userId);
}

export function nowIso(): string {
  return new Date(services.now()).toISOString();
}

export function nowMs(): number {
  return services.now();
}

export function emit(userId: string, event: string, data: Record<string, unknown>): void {
  try {
    services.emit(userId, event, data);
  } catch {
    /* a stream that went away must not fail the request that caused the event */
  }
}

type Seeder = (t: Tenant) => void;
const seeders: Seeder[] = [];

/** Registers demo data laid into every new user's collections. */
export function addSeeder(seed: Seeder): void {
  seeders.push(seed);
}

/** A tenant as kept in the stand-in's state file. */
export interface TenantData {
  collections: Record<string, Rec[]>;
  singletons: Record<string, Record<string, unknown>>;
  counter: number;
}

/** Collections older state files hold that are no longer state (answers of local actions, pictures included). */
const RETIRED_COLLECTIONS = new Set(["local_action_results"]);

export class Tenant {
  private readonly collections = new Map<string, Rec[]>();
  private readonly singletons = new Map<string, Record<string, unknown>>();
  private counter = 0;

  constructor(readonly userId: string) {}

  toData(): TenantData {
    return { collections: Object.fromEntries(this.collections), singletons: Object.fromEntries(this.singletons), counter: this.counter };
  }

  static fromData(userId: string, d: TenantData): Tenant {
    const t = new Tenant(userId);
    for (const [k, v] of Object.entries(d.collections ?? {})) if (Array.isArray(v) && !RETIRED_COLLECTIONS.has(k)) t.collections.set(k, v);
    for (const [k, v] of Object.entries(d.singletons ?? {})) if (v && typeof v === "object") t.singletons.set(k, v);
    t.counter = Number.isInteger(d.counter) ? d.counter : 0;
    return t;
  }

  nextId(prefix: string): string {
    this.counter += 1;
    return `${prefix}_${String(this.counter).padStart(4, "0")}`;
  }

  /** A companion id in the cloud's form: a UUID, counted so the same calls give the same ids. */
  nextCompanionId(): string {
    this.counter += 1;
    return `00000000-0000-4000-8000-${this.counter.toString(16).padStart(12, "0")}`;
  }

  all(name: string): Rec[] {
    let list = this.collections.get(name);
    if (!list) {
      list = [];
      this.collections.set(name, list);
    }
    return list;
  }

  find(name: string, id: string): Rec | undefined {
    return this.all(name).find((r) => r.id === id);
  }

  insert(name: string, record: Rec): Rec {
    this.all(name).push(record);
    return record;
  }

  remove(name: string, id: string): Rec | undefined {
    const list = this.all(name);
    const at = list.findIndex((r) => r.id === id);
    if (at < 0) return undefined;
    const [gone] = list.splice(at, 1);
    return gone;
  }

  removeWhere(name: string, pred: (r: Rec) => boolean): number {
    const list = this.all(name);
    const keep = list.filter((r) => !pred(r));
    const removed = list.length - keep.length;
    this.collections.set(name, keep);
    return removed;
  }

  /** A one-record document (preferences, settings), created from `initial` on first use. */
  doc(name: string, initial: () => Record<string, unknown>): Record<string, unknown> {
    let d = this.singletons.get(name);
    if (!d) {
      d = initial();
      this.singletons.set(name, d);
    }
    return d;
  }
}

const tenants = new Map<string, Tenant>();

export function tenantFor(userId: string): Tenant {
  let t = tenants.get(userId);
  if (!t) {
    t = new Tenant(userId);
    tenants.set(userId, t);
    for (const seed of seeders) seed(t);
  }
  return t;
}

/** Every user's data, for the state file. */
export function exportTenants(): Record<string, TenantData> {
  return Object.fromEntries([...tenants].map(([id, t]) => [id, t.toData()]));
}

/** Puts back what `exportTenants` gave, in place of what is held now. */
export function importTenants(data: Record<string, TenantData>): void {
  tenants.clear();
  for (const [id, d] of Object.entries(data)) tenants.set(id, Tenant.fromData(id, d));
}

const resetHooks: Array<() => void> = [];

/** Registers state kept outside the tenants (pending sign-ins, invitations) to forget on reset. */
export function onReset(hook: () => void): void {
  resetHooks.push(hook);
}

/** Forgets every user's data (the test control routes call this between cases). */
export function resetStore(): void {
  tenants.clear();
  for (const hook of resetHooks) hook();
}

/** The caller's data. Routes without a signed-in user share one anonymous set. */
export function tenant(ctx: RequestContext): Tenant {
  return tenantFor(ctx.userId ?? "anonymous");
}

// ------------------------------------------------------------------ replies

export function ok(body: unknown, status = 200): RouteResult {
  return { status, body };
}

export function noContent(): RouteResult {
  return { status: 204 };
}

export function fail(status: number, detail: string): RouteResult {
  return { status, body: { detail } };
}

export function notFound(what: string): RouteResult {
  return fail(404, `${what} not found.`);
}

/** The JSON object body, or null when the body is missing or not an object. */
export function bodyRecord(ctx: RequestContext): Record<string, unknown> | null {
  const b = ctx.body;
  return b !== null && typeof b === "object" && !Array.isArray(b) ? (b as Record<string, unknown>) : null;
}

export const NEEDS_OBJECT = "The request body must be a JSON object.";

export function text(v: unknown): string | null {
  return typeof v === "string" ? v : null;
}

export function stringList(v: unknown): string[] | null {
  return Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : null;
}

/** A positive integer from the query, else the fallback; at most `max`. */
export function intParam(q: URLSearchParams, key: string, fallback: number, max = 10_000): number {
  const raw = q.get(key);
  if (raw === null || !/^\d+$/.test(raw)) return fallback;
  return Math.min(Number(raw), max);
}

/** Keys a caller may never set through an update. */
const FIXED_KEYS = new Set(["id", "created_at", "user_id"]);

export function mergeFields(target: Rec, fields: Record<string, unknown>): Rec {
  for (const [k, v] of Object.entries(fields)) if (!FIXED_KEYS.has(k)) target[k] = v;
  target.updated_at = nowIso();
  return target;
}
