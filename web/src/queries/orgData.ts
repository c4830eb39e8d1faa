// Organisation data imported by the cloud from outside business systems. A failed read counts
// as an empty list; adding a source reports its failure so the form can keep what was typed.
import { apiFetch } from "../api/client";

export interface OrgDataSource {
  id: string;
  label: string;
  source_type: string;
}

export interface RecordTypeCount {
  type: string;
  count: number;
}

export interface OrgDataRecord {
  id: string;
  record_type: string;
  display_name: string | null;
  external_id: string | null;
  data: Record<string, unknown>;
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

function listOf<T>(reply: unknown, key: string, read: (v: Record<string, unknown>) => T | null): T[] {
  const list = isRecord(reply) ? reply[key] : null;
  return Array.isArray(list)
    ? list
        .filter(isRecord)
        .map(read)
        .filter((x): x is T => x !== null)
    : [];
}

async function orEmpty<T>(read: () => Promise<T[]>): Promise<T[]> {
  try {
    return await read();
  } catch {
    return [];
  }
}

export const orgData = {
  sources: () =>
    orEmpty(async () =>
      listOf(await apiFetch("/org-data/sources"), "sources", (s) =>
        typeof s.id === "string" ? { id: s.id, label: str(s.label) ?? s.id, source_type: str(s.source_type) ?? "" } : null,
      ),
    ),
  recordTypes: () =>
    orEmpty(async () =>
      listOf(await apiFetch("/org-data/record-types"), "types", (t) =>
        typeof t.type === "string" ? { type: t.type, count: typeof t.count === "number" ? t.count : 0 } : null,
      ),
    ),
  records: (type: string | null, search: string) => {
    const q = new URLSearchParams({ limit: "100" });
    if (type) q.set("record_type", type);
    if (search) q.set("search", search);
    return orEmpty(async () =>
      listOf(await apiFetch(`/org-data/records?${q.toString()}`), "records", (r) =>
        typeof r.id === "string"
          ? {
              id: r.id,
              record_type: str(r.record_type) ?? "",
              display_name: str(r.display_name),
              external_id: str(r.external_id),
              data: isRecord(r.data) ? r.data : {},
            }
          : null,
      ),
    );
  },
  sync: (id: string) => apiFetch(`/org-data/sources/${encodeURIComponent(id)}/sync`, { method: "POST" }).catch(() => undefined),
  addSource: (body: { source_type: string; label: string; credentials: { api_key: string; password: string } }) =>
    apiFetch("/org-data/sources", { method: "POST", body: JSON.stringify(body) }),
};
