// The custom-integration editor's form and the body it saves. Stored secrets stay in the cloud:
// the editor shows their mask, and an untouched credential goes back with an empty value and its
// mask, which the cloud reads as "keep what you have". A typed value is the only secret sent.

export type AuthType = "bearer" | "header" | "basic" | "query" | "none";
export const AUTH_TYPES: readonly AuthType[] = ["bearer", "header", "basic", "query", "none"];

export interface CredentialRow {
  key: string;
  label: string;
  value: string;
  masked: string;
}

export interface CustomIntegrationRecord {
  id: string;
  service_name: string;
  base_url?: string | null;
  docs_url?: string | null;
  integration_type?: string | null;
  validation_status?: string | null;
  auth_type?: string | null;
  auth_config?: { header_name?: unknown; prefix?: unknown; query_param?: unknown } | null;
  credentials?: ReadonlyArray<{ key: string; label?: string | null; value_masked?: string | null }> | null;
}

export interface EditorForm {
  serviceName: string;
  baseUrl: string;
  docsUrl: string;
  authType: AuthType;
  headerName: string;
  prefix: string;
  queryParam: string;
  rows: CredentialRow[];
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function formFromRecord(r: CustomIntegrationRecord): EditorForm {
  const auth = (AUTH_TYPES as readonly string[]).includes(r.auth_type ?? "") ? (r.auth_type as AuthType) : "bearer";
  const rows = (r.credentials ?? []).map((c) => ({ key: c.key, label: c.label ?? c.key, value: "", masked: c.value_masked ?? "" }));
  return {
    serviceName: r.service_name ?? "",
    baseUrl: r.base_url ?? "",
    docsUrl: r.docs_url ?? "",
    authType: auth,
    headerName: str(r.auth_config?.header_name),
    prefix: str(r.auth_config?.prefix),
    queryParam: str(r.auth_config?.query_param),
    rows: rows.length > 0 ? rows : [{ key: "", label: "", value: "", masked: "" }],
  };
}

/** The key and label of the first (key) row for an auth kind. */
export function keyRowFor(auth: AuthType): { key: string; label: string } {
  return auth === "bearer" ? { key: "token", label: "Token" } : { key: "api_key", label: "API Key" };
}

/** Typing into the key input: row 0 takes the value and the key of the current kind. */
export function typeKey(rows: readonly CredentialRow[], auth: AuthType, value: string): CredentialRow[] {
  const want = keyRowFor(auth);
  const first = rows[0];
  const row0 = first ? { ...first, key: want.key, value } : { key: want.key, label: want.label, value, masked: "" };
  return [row0, ...rows.slice(1)];
}

/** Basic auth's rows, found by key and made when missing. */
export function setBasic(rows: readonly CredentialRow[], which: "username" | "password", value: string): CredentialRow[] {
  const i = rows.findIndex((r) => r.key === which);
  if (i >= 0) return rows.map((r, j) => (j === i ? { ...r, value } : r));
  const label = which === "username" ? "Username" : "Password";
  const blank = rows.length === 1 && rows[0]!.key === "" && rows[0]!.value === "";
  return [...(blank ? [] : rows), { key: which, label, value, masked: "" }];
}

export function formProblem(f: EditorForm): string | null {
  if (f.serviceName.trim() === "") return "Service name is required";
  if (f.baseUrl.trim() === "") return "Base URL is required";
  return null;
}

export function saveBody(f: EditorForm): Record<string, unknown> {
  const body: Record<string, unknown> = {
    service_name: f.serviceName.trim(),
    base_url: f.baseUrl.trim(),
    credentials: f.rows.filter((r) => r.key.trim() !== "").map((r) => ({ key: r.key, label: r.label, value: r.value, masked: r.masked })),
    integration_type: "api",
    auth_type: f.authType,
  };
  if (f.docsUrl.trim() !== "") body.docs_url = f.docsUrl.trim();
  const cfg: Record<string, string> = {};
  if (f.authType === "header") {
    if (f.headerName.trim()) cfg.header_name = f.headerName.trim();
    if (f.prefix.trim()) cfg.prefix = f.prefix.trim();
  } else if (f.authType === "query" && f.queryParam.trim()) cfg.query_param = f.queryParam.trim();
  body.auth_config = cfg;
  return body;
}

/** The sentence for a refused save, from the reply body. */
export function saveFailureText(body: string | null | undefined): string {
  const b = (body ?? "").trim();
  if (b === "") return "Failed to save";
  if (b.startsWith("{")) {
    try {
      const d = (JSON.parse(b) as { detail?: unknown }).detail;
      return typeof d === "string" && d.trim() !== "" ? d : "Failed to save";
    } catch {
      return "Failed to save";
    }
  }
  return b;
}

export function validateMessage(r: { service_name: string; base_url?: string | null; docs_url?: string | null }): string {
  const docs = r.docs_url ? ` with docs at ${r.docs_url}` : "";
  return `I just set up a custom integration called "${r.service_name}" at ${r.base_url ?? ""}${docs}. Please validate my credentials and document all available API endpoints for my team.`;
}
