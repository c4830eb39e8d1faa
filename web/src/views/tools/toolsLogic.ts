// The tools page's rules without the view: script templates, the HTTP tool's rows and JSON texts,
// the authentication merged into its headers, stored records read back into the editors, the
// audit log's groups and words, and the inbound webhook address.

export type Language = "javascript" | "python";

export const TEMPLATES: Record<Language, string> = {
  javascript:
    '// Sandboxed JavaScript — 30s timeout\n// Return an object to pass results back to the companion\n\nfunction run(params) {\n  return { result: "hello" };\n}\n',
  python:
    '# Sandboxed Python — 30s timeout\n# Return a dict to pass results back to the companion\n\ndef run(params: dict) -> dict:\n    return {"result": "hello"}\n',
};

/** Switching language swaps the code only while it is one of the untouched templates. */
export function codeAfterSwitch(code: string, to: Language): string {
  return code === TEMPLATES.javascript || code === TEMPLATES.python ? TEMPLATES[to] : code;
}

export interface Row {
  key: string;
  value: string;
}

/** Rows with a key as a JSON text (two-space indent); empty when no row has a key. */
export function rowsToJson(rows: readonly Row[]): string {
  const out: Record<string, string> = {};
  let any = false;
  for (const r of rows) {
    if (r.key.trim() === "") continue;
    out[r.key] = r.value;
    any = true;
  }
  return any ? JSON.stringify(out, null, 2) : "";
}

/** A JSON object text as rows; any other text as one empty row. */
export function jsonToRows(text: string): Row[] {
  try {
    const v: unknown = JSON.parse(text);
    if (v && typeof v === "object" && !Array.isArray(v)) {
      const rows = Object.entries(v).map(([key, value]) => ({ key, value: typeof value === "string" ? value : JSON.stringify(value) }));
      return rows.length > 0 ? rows : [{ key: "", value: "" }];
    }
  } catch {
    /* not JSON */
  }
  return [{ key: "", value: "" }];
}

export type HttpAuth =
  | { kind: "none" }
  | { kind: "bearer"; token: string }
  | { kind: "apikey"; name: string; value: string }
  | { kind: "basic"; username: string; password: string };

function base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

function withHeader(headersText: string, name: string, value: string): string {
  let obj: Record<string, unknown> | null = null;
  if (headersText.trim() === "") obj = {};
  else {
    try {
      const v: unknown = JSON.parse(headersText);
      if (v && typeof v === "object" && !Array.isArray(v)) obj = v as Record<string, unknown>;
    } catch {
      obj = null;
    }
  }
  const out = obj ? { ...obj, [name]: value } : { [name]: value };
  return JSON.stringify(out, null, 2);
}

/** The headers text with the chosen authentication set in it. */
export function mergeAuth(headersText: string, auth: HttpAuth): string {
  switch (auth.kind) {
    case "bearer":
      return auth.token ? withHeader(headersText, "Authorization", `Bearer ${auth.token}`) : headersText;
    case "apikey":
      return auth.name && auth.value ? withHeader(headersText, auth.name, auth.value) : headersText;
    case "basic":
      return auth.username ? withHeader(headersText, "Authorization", `Basic ${base64(`${auth.username}:${auth.password}`)}`) : headersText;
    default:
      return headersText;
  }
}

/** A stored JSON text or object as the editor shows it. */
export function storedText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return v;
  return JSON.stringify(v, null, 2);
}

function objectOf(v: unknown): Record<string, unknown> | null {
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

/** The authentication a stored tool's headers show. */
export function authFromHeaders(headers: unknown): HttpAuth {
  const h = objectOf(headers);
  if (!h) return { kind: "none" };
  const a = typeof h.Authorization === "string" ? h.Authorization : "";
  if (a.startsWith("Bearer ")) return { kind: "bearer", token: a.slice(7) };
  if (a.startsWith("Basic ")) return { kind: "basic", username: "", password: "" };
  const other = Object.entries(h).find(([k]) => k !== "Authorization" && k !== "Content-Type");
  if (other) return { kind: "apikey", name: other[0], value: String(other[1]) };
  return { kind: "none" };
}

export type WebhookAuth =
  | { kind: "none" }
  | { kind: "basic"; username: string; password: string }
  | { kind: "header"; header_name: string; header_value: string }
  | { kind: "jwt"; secret: string };

export function webhookAuthFrom(config: unknown): WebhookAuth {
  const c = objectOf(config);
  if (!c) return { kind: "none" };
  const s = (k: string) => (typeof c[k] === "string" ? (c[k] as string) : "");
  if ("username" in c) return { kind: "basic", username: s("username"), password: s("password") };
  if ("header_name" in c) return { kind: "header", header_name: s("header_name"), header_value: s("header_value") };
  if ("secret" in c) return { kind: "jwt", secret: s("secret") };
  return { kind: "none" };
}

/** The keys a webhook's authentication is saved with; none for "None". */
export function webhookAuthFields(auth: WebhookAuth): Record<string, string> {
  switch (auth.kind) {
    case "basic":
      return { webhook_auth_type: "basic", webhook_auth_config: JSON.stringify({ username: auth.username, password: auth.password }) };
    case "header":
      return {
        webhook_auth_type: "header",
        webhook_auth_config: JSON.stringify({ header_name: auth.header_name, header_value: auth.header_value }),
      };
    case "jwt":
      return { webhook_auth_type: "jwt", webhook_auth_config: JSON.stringify({ secret: auth.secret }) };
    default:
      return {};
  }
}

const SOURCE_LABELS: Record<string, string> = {
  static: "built-in",
  integration: "integration",
  composio: "integration",
  custom_function: "script",
  webhook: "webhook",
  module: "module",
  dynamic: "custom",
};

export const sourceLabel = (s: string | null | undefined) => (s ? (SOURCE_LABELS[s] ?? s) : "");

export type AuditGroup = "Today" | "Yesterday" | "Last Week" | "Older";
const HOUR = 3_600_000;

export function auditGroup(executedAt: string | null | undefined, now: number): AuditGroup {
  const t = executedAt ? Date.parse(executedAt) : NaN;
  const age = Number.isFinite(t) ? now - t : Infinity;
  if (age < 24 * HOUR) return "Today";
  if (age < 48 * HOUR) return "Yesterday";
  if (age < 7 * 24 * HOUR) return "Last Week";
  return "Older";
}

export function groupAudit<T extends { executed_at?: string | null }>(entries: readonly T[], now: number): Array<[AuditGroup, T[]]> {
  const groups: Record<AuditGroup, T[]> = { Today: [], Yesterday: [], "Last Week": [], Older: [] };
  for (const e of entries) groups[auditGroup(e.executed_at, now)].push(e);
  return (["Today", "Yesterday", "Last Week", "Older"] as const).filter((g) => groups[g].length > 0).map((g) => [g, groups[g]]);
}

export function auditAge(executedAt: string | null | undefined, now: number): string {
  const t = executedAt ? Date.parse(executedAt) : NaN;
  if (!Number.isFinite(t)) return "";
  const s = (now - t) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return new Date(t).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

/** "send_email" → "Send Email". */
export const toolTitle = (name: string) => name.replace(/_/g, " ").replace(/\b\w/g, (c) => c.toUpperCase());

/**
 * The address outside services call for an inbound webhook: always the cloud's own base. The
 * page's origin would be the embedded-asset origin inside the desktop app, which no one can reach.
 */
export function incomingWebhookAddress(cloudBase: string, id: string): string {
  return `${cloudBase.replace(/\/+$/, "")}/api/webhooks/incoming/${id}`;
}
