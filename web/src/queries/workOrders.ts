// A worker's work order: what it was told, may use, has used and what came of it.
import { workers } from "../api/catalogue";

export interface WorkerWorkOrder {
  state: string;
  told: { task: string; instructions: string; rules: string[]; skills: string[] };
  allowed: { tools_mode: string; always_ask: boolean; integrations: string[] };
  used: { tools: Array<{ name: string; count: number }> };
  result: { summary: string; error: string; needs_corvu: string };
}

const rec = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const txt = (v: unknown): string => (typeof v === "string" ? v : "");
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

/** Null when the reply holds nothing that reads as a work order. */
export function readWorkOrder(reply: unknown): WorkerWorkOrder | null {
  if (!reply || typeof reply !== "object" || Array.isArray(reply)) return null;
  const r = rec(reply);
  const told = rec(r.told);
  const allowed = rec(r.allowed);
  const used = rec(r.used);
  const result = rec(r.result);
  return {
    state: txt(r.state),
    told: { task: txt(told.task), instructions: txt(told.instructions), rules: texts(told.rules), skills: texts(told.skills) },
    allowed: {
      tools_mode: txt(allowed.tools_mode) || "all",
      always_ask: allowed.always_ask === true,
      integrations: texts(allowed.integrations),
    },
    used: {
      tools: (Array.isArray(used.tools) ? used.tools : [])
        .map(rec)
        .filter((t) => typeof t.name === "string")
        .map((t) => ({ name: String(t.name), count: typeof t.count === "number" ? t.count : 0 })),
    },
    result: { summary: txt(result.summary), error: txt(result.error), needs_corvu: txt(result.needs_corvu) },
  };
}

export const workOrderQuery = {
  key: (id: string) => ["worker-work-order", id] as const,
  fetch: async (id: string): Promise<WorkerWorkOrder> => {
    const order = readWorkOrder(await workers.workOrder(id));
    if (!order) throw new Error("The work order came back empty.");
    return order;
  },
};
