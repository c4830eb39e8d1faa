// The property-management module and the communications records the business views read. Each
// list read that fails counts as empty; a record read that fails is null.
import { apiFetch } from "../api/client";

const PM = "/modules/property_management";

export type Rec = Record<string, unknown>;
export const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);

function recs(reply: unknown, key: string): Rec[] {
  const v = isRec(reply) ? reply[key] : null;
  return Array.isArray(v) ? v.filter(isRec) : [];
}

function counts(reply: unknown): Record<string, number> {
  const c = isRec(reply) && isRec(reply.counts) ? reply.counts : {};
  return Object.fromEntries(Object.entries(c).filter((e): e is [string, number] => typeof e[1] === "number"));
}

async function orNull<T>(read: () => Promise<T>): Promise<T | null> {
  try {
    return await read();
  } catch {
    return null;
  }
}

const seg = encodeURIComponent;

export const propertyManagement = {
  properties: async () => {
    const r = await orNull(() => apiFetch(`${PM}/properties?limit=200`));
    return { rows: recs(r, "properties"), counts: counts(r) };
  },
  property: (id: string) =>
    orNull(async () => {
      const r = await apiFetch(`${PM}/properties/${seg(id)}`);
      return isRec(r) ? r : null;
    }),
  leases: async () => recs(await orNull(() => apiFetch(`${PM}/leases?limit=500`)), "leases"),
  workOrders: async () => {
    const r = await orNull(() => apiFetch(`${PM}/work-orders?limit=200`));
    return { rows: recs(r, "work_orders"), counts: counts(r) };
  },
  workOrder: (id: string) =>
    orNull(async () => {
      const r = await apiFetch(`${PM}/work-orders/${seg(id)}`);
      return isRec(r) ? r : null;
    }),
  /** Throws on failure: the contacts view keeps its previous rows then. */
  contacts: async (search: string, type: string) => {
    const q = new URLSearchParams();
    if (search) q.set("search", search);
    if (type !== "all") q.set("type", type);
    q.set("limit", "100");
    const r = await apiFetch(`${PM}/contacts?${q.toString()}`);
    return { rows: recs(r, "contacts"), total: isRec(r) && typeof r.total === "number" ? r.total : 0 };
  },
  contactRecord: (type: string, id: string) =>
    orNull(async () => {
      const r = await apiFetch(`${PM}/contacts/${seg(type)}/${seg(id)}`);
      return isRec(r) ? r : null;
    }),
  /** Throws on failure: the financials view keeps the figures it has. */
  financials: async (month?: string) => {
    const r = await apiFetch(`${PM}/financials${month ? `?month=${seg(month)}` : ""}`);
    if (!isRec(r)) throw new Error("The financials came back empty.");
    return r;
  },
  smsThreads: async () => recs(await orNull(() => apiFetch("/communications/sms/threads")), "threads"),
  recentCalls: async () => recs(await orNull(() => apiFetch("/communications/calls?limit=10")), "calls"),
};
