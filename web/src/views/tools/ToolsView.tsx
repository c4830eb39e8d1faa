// Tools: how freely companions may act, the user's own scripts, inbound webhooks and HTTP request
// tools, and the log of every tool a companion ran.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { CLOUD_BASE, reportViewFocus } from "../../queries/knowledge";
import {
  auditLogQuery,
  customFunctionsQuery,
  toolApprovalQuery,
  toolsCloud,
  webhooksQuery,
  type CustomScript,
  type WebhookIntegration,
} from "../../queries/tools";
import { OnOffSwitch, Spinner } from "../../ui/kit";
import { palette } from "../../ui/tokens";
import { Glyph, type GlyphName } from "../knowledge/glyphs";
import { TOOLS_CSS } from "./styles";
import {
  auditAge,
  authFromHeaders,
  codeAfterSwitch,
  groupAudit,
  incomingWebhookAddress,
  jsonToRows,
  mergeAuth,
  rowsToJson,
  sourceLabel,
  storedText,
  TEMPLATES,
  toolTitle,
  webhookAuthFields,
  webhookAuthFrom,
  type HttpAuth,
  type Language,
  type Row,
  type WebhookAuth,
} from "./toolsLogic";

const TIERS = [
  { key: "tier1_auto", label: "Core Actions", line: "Search, read, create, dispatch, memory, file ops, modules" },
  { key: "tier2_auto", label: "Integration Creates", line: "Create drafts, channels, and records in connected apps" },
  {
    key: "tier3_auto",
    label: "Send, Delete & Execute",
    line: "Send emails, post messages, delete records, run scripts, financial actions",
  },
] as const;
const DEFAULTS = { tier1_auto: true, tier2_auto: true, tier3_auto: false };
const METHODS_IN = ["POST", "GET", "PUT", "PATCH", "DELETE"];
const METHODS_OUT = ["GET", "POST", "PUT", "PATCH", "DELETE"];
const CREDENTIAL_NOTE = "Credentials are encrypted with Fernet and scoped to your account via RLS.";

type Editor =
  | { kind: "script"; item: CustomScript | null }
  | { kind: "webhook"; item: WebhookIntegration | null }
  | { kind: "http"; item: WebhookIntegration | null }
  | null;

function useChange<A>(action: string, fn: (a: A) => Promise<unknown>, keys: string[][]) {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: fn,
    meta: { action },
    onSuccess: () => Promise.all(keys.map((k) => qc.invalidateQueries({ queryKey: k }))),
  });
}

export function statusColor(status: string | null | undefined): string {
  if (status === "active") return palette.green;
  if (status === "paused") return palette.amber;
  if (status === "error") return palette.red;
  return palette.muted;
}

export default function ToolsView() {
  const approval = toolApprovalQuery.use([], { staleTime: 30_000 });
  const scripts = customFunctionsQuery.use([], { staleTime: 15_000 });
  const hooks = webhooksQuery.use([], { staleTime: 15_000 });
  const [editor, setEditor] = useState<Editor>(null);
  const [auditOpen, setAuditOpen] = useState(false);

  const toggleTier = useChange("change that permission", (body: Record<string, boolean>) => toolsCloud.updateApproval(body), [
    ["tool-approval-config"],
  ]);
  const pauseScript = useChange(
    "update the script",
    (s: CustomScript) => (s.status === "active" ? toolsCloud.pauseScript(s.id) : toolsCloud.activateScript(s.id)),
    [["custom-functions"]],
  );
  const removeScript = useChange("delete the script", (id: string) => toolsCloud.removeScript(id), [["custom-functions"]]);
  const removeHook = useChange("delete the webhook", (id: string) => toolsCloud.removeWebhook(id), [["webhooks"]]);

  const phrase =
    editor?.kind === "script"
      ? "editing a custom script"
      : editor?.kind === "webhook"
        ? "creating a webhook tool"
        : editor?.kind === "http"
          ? "creating an HTTP request tool"
          : "browsing tools & automations";
  useEffect(() => {
    reportViewFocus({ focus_type: "conversation", focus_path: `Tools — ${phrase}` }).catch(() => undefined);
  }, [phrase]);

  const cfg = { ...DEFAULTS, ...(approval.data ?? {}) };
  const scriptList = scripts.data ?? [];
  const hookList = hooks.data ?? [];

  if (editor?.kind === "script") {
    return (
      <div className="tv-root" data-testid="tools-view" style={{ padding: 0, overflow: "hidden", minHeight: 0 }}>
        <style>{TOOLS_CSS}</style>
        <ScriptEditor key={editor.item?.id ?? "new"} item={editor.item} onClose={() => setEditor(null)} />
      </div>
    );
  }

  return (
    <div className="tv-root" data-testid="tools-view">
      <style>{TOOLS_CSS}</style>
      <header className="tv-head">
        <div>
          <h1>Tools</h1>
          <p>Scripts, webhooks, HTTP requests, and companion permissions.</p>
        </div>
        <button type="button" className="ks-btn" onClick={() => setAuditOpen(true)}>
          Audit Log
        </button>
      </header>

      <section className="tv-section">
        <h2>Companion Permissions</h2>
        <p className="tv-line">Control what your companions can do without asking.</p>
        <div className="tv-card">
          {TIERS.map((t) => (
            <div key={t.key} className="tv-tier">
              <div>
                <div className="tv-tier-label">{t.label}</div>
                <div className="tv-tier-line">{t.line}</div>
              </div>
              <OnOffSwitch
                enabled={cfg[t.key] === true}
                label={t.label}
                disabled={toggleTier.isPending}
                onClick={() => toggleTier.mutate({ [t.key]: !cfg[t.key] })}
              />
            </div>
          ))}
          {cfg.tier3_auto && (
            <div className="tv-warning" role="note">
              <Glyph name="warning" size={14} color={palette.amber} />
              Companions can send messages, delete records, and run scripts without asking. Review actions in the Audit Log above.
            </div>
          )}
        </div>
      </section>

      <section className="tv-section">
        <h2>Create Tool</h2>
        <p className="tv-line">Extend your companions with custom scripts, webhooks, and API calls.</p>
        <div className="tv-tiles">
          <Tile
            icon="script"
            title="Write Script"
            line="Code your companions can execute in a sandbox"
            onClick={() => setEditor({ kind: "script", item: null })}
          />
          <Tile
            icon="webhook"
            title="Webhook"
            line="Receive inbound data from external services via URL"
            onClick={() => setEditor({ kind: "webhook", item: null })}
          />
          <Tile
            icon="globe"
            title="HTTP Request"
            line="Call any external API — your companions get a new callable tool"
            onClick={() => setEditor({ kind: "http", item: null })}
          />
        </div>
      </section>

      {scriptList.length + hookList.length > 0 && (
        <section className="tv-section">
          <h2>My Tools</h2>
          <div className="tv-mine">
            {scriptList.map((s) => {
              const py = s.code_language === "python";
              return (
                <ToolRow
                  key={s.id}
                  name={s.name || "Untitled script"}
                  subtitle={`${py ? "Python" : "JS"} script${s.description ? ` · ${s.description}` : ""}`}
                  badges={[py ? "Python" : "JS"]}
                  status={s.status}
                  footer={typeof s.run_count === "number" ? `${s.run_count} runs` : ""}
                  onOpen={() => setEditor({ kind: "script", item: s })}
                >
                  <button
                    type="button"
                    className="ks-icon-btn"
                    title={s.status === "active" ? "Pause" : "Activate"}
                    aria-label={s.status === "active" ? "Pause" : "Activate"}
                    onClick={() => pauseScript.mutate(s)}
                  >
                    <Glyph name={s.status === "active" ? "pause" : "play"} size={12} />
                  </button>
                  <button
                    type="button"
                    className="ks-icon-btn tv-del"
                    title="Delete"
                    aria-label="Delete"
                    onClick={() => removeScript.mutate(s.id)}
                  >
                    <Glyph name="trash" size={12} />
                  </button>
                </ToolRow>
              );
            })}
            {hookList.map((w) => {
              const inbound = w.direction === "inbound";
              const url = typeof w.url_pattern === "string" ? w.url_pattern : null;
              return (
                <ToolRow
                  key={w.id}
                  name={w.name || "Untitled"}
                  subtitle={`${inbound ? "Inbound webhook" : `${w.http_method || "GET"} request`}${w.description ? ` · ${w.description}` : ""}`}
                  badges={w.http_method ? [w.http_method] : []}
                  status={w.status}
                  footer={inbound ? "Click to edit" : url ? `${url.slice(0, 30)}...` : ""}
                  extra={inbound ? <AddressChip id={w.id} /> : undefined}
                  onOpen={() => setEditor({ kind: inbound ? "webhook" : "http", item: w })}
                >
                  <button
                    type="button"
                    className="ks-icon-btn tv-del"
                    title="Delete"
                    aria-label="Delete"
                    onClick={() => removeHook.mutate(w.id)}
                  >
                    <Glyph name="trash" size={12} />
                  </button>
                </ToolRow>
              );
            })}
          </div>
        </section>
      )}

      {editor?.kind === "webhook" && <WebhookEditor key={editor.item?.id ?? "new"} item={editor.item} onClose={() => setEditor(null)} />}
      {editor?.kind === "http" && <HttpEditor key={editor.item?.id ?? "new"} item={editor.item} onClose={() => setEditor(null)} />}
      {auditOpen && <AuditLog onClose={() => setAuditOpen(false)} />}
    </div>
  );
}

function Tile({ icon, title, line, onClick }: { icon: GlyphName; title: string; line: string; onClick: () => void }) {
  return (
    <button type="button" className="tv-tile" onClick={onClick}>
      <span className="tv-tile-icon">
        <Glyph name={icon} size={18} color={palette.accent} />
      </span>
      <span className="tv-tile-title">{title}</span>
      <span className="tv-tile-line">{line}</span>
    </button>
  );
}

function ToolRow(props: {
  name: string;
  subtitle: string;
  badges: string[];
  status?: string | null;
  footer: string;
  extra?: ReactNode;
  onOpen: () => void;
  children: ReactNode;
}) {
  const { name, subtitle, badges, status, footer, extra, onOpen, children } = props;
  return (
    <div className="tv-row" role="button" tabIndex={0} onClick={onOpen} onKeyDown={(e) => e.key === "Enter" && onOpen()}>
      <div className="tv-row-top">
        <div className="tv-row-name">{name}</div>
        <div className="tv-row-actions" onClick={(e) => e.stopPropagation()}>
          {children}
        </div>
      </div>
      <div className="tv-row-sub">{subtitle}</div>
      <div className="tv-badges">
        {badges.map((b) => (
          <span key={b} className="tv-badge">
            {b}
          </span>
        ))}
        {status && (
          <span className="tv-badge" style={{ color: statusColor(status), borderColor: `${statusColor(status)}66` }}>
            {status}
          </span>
        )}
      </div>
      {extra}
      {footer && <div className="tv-row-foot">{footer}</div>}
    </div>
  );
}

function AddressChip({ id }: { id: string }) {
  const address = incomingWebhookAddress(CLOUD_BASE, id);
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      className="tv-chip"
      title={address}
      onClick={(e) => {
        e.stopPropagation();
        void navigator.clipboard?.writeText(address).then(
          () => {
            setCopied(true);
            setTimeout(() => setCopied(false), 2000);
          },
          () => undefined,
        );
      }}
    >
      <Glyph name="copy" size={11} />
      <span>{copied ? "Copied!" : address}</span>
    </button>
  );
}

// ---------------------------------------------------------------- script editor

function ScriptEditor({ item, onClose }: { item: CustomScript | null; onClose: () => void }) {
  const qc = useQueryClient();
  const [name, setName] = useState(item?.name ?? "");
  const [description, setDescription] = useState(item?.description ?? "");
  const [language, setLanguage] = useState<Language>(item ? (item.code_language === "python" ? "python" : "javascript") : "javascript");
  const [code, setCode] = useState(item?.code_source ?? TEMPLATES.javascript);
  const [savedMark, setSavedMark] = useState(false);
  const codeRef = useRef<HTMLTextAreaElement | null>(null);
  const gutterRef = useRef<HTMLDivElement | null>(null);
  const save = useMutation({
    mutationFn: () =>
      item
        ? toolsCloud.updateScript(item.id, { name, description, code_source: code, code_language: language })
        : toolsCloud.createScript({ name, description, function_type: "code", code_source: code, language }),
    meta: { action: item ? "save the script" : "create the script" },
    onSuccess: async () => {
      await qc.invalidateQueries({ queryKey: ["custom-functions"] });
      onClose();
    },
  });
  useEffect(() => codeRef.current?.focus(), []);
  const doSave = () => {
    if (name.trim() === "" || save.isPending) return;
    // "Saved" only once the cloud took it; a refusal leaves the editor open with the code as typed.
    save.mutate(undefined, {
      onSuccess: () => {
        setSavedMark(true);
        setTimeout(() => setSavedMark(false), 1500);
      },
    });
  };
  const lines = code.split("\n").length;
  return (
    <div className="tv-script" role="dialog" aria-label="Script editor">
      <header className="tv-script-head">
        <div className="tv-script-fields">
          <input
            className="tv-bare tv-bare-name"
            placeholder="New Script"
            aria-label="Script name"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
          />
          {savedMark && <span className="kev-saved">Saved</span>}
          <input
            className="tv-bare"
            placeholder="Add a description..."
            aria-label="Script description"
            value={description}
            onChange={(e) => setDescription(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
          />
        </div>
        <div className="tv-seg" role="radiogroup" aria-label="Language">
          {(["javascript", "python"] as const).map((l) => (
            <button
              key={l}
              type="button"
              role="radio"
              aria-checked={language === l}
              className={language === l ? "tv-seg-on" : ""}
              onClick={() => {
                setCode((c) => codeAfterSwitch(c, l));
                setLanguage(l);
              }}
            >
              {l === "javascript" ? "JavaScript" : "Python"}
            </button>
          ))}
        </div>
        <button type="button" className="ks-btn ks-btn-primary" disabled={save.isPending || name.trim() === ""} onClick={doSave}>
          {save.isPending ? "Saving..." : "Save"}
        </button>
        <button type="button" className="ks-icon-btn" aria-label="Close editor" onClick={onClose}>
          <Glyph name="close" />
        </button>
      </header>
      <div className="tv-code">
        <div className="tv-gutter" ref={gutterRef} aria-hidden="true">
          {Array.from({ length: lines }, (_, i) => (
            <div key={i}>{i + 1}</div>
          ))}
        </div>
        <textarea
          ref={codeRef}
          className="tv-code-area"
          aria-label="Code"
          spellCheck={false}
          value={code}
          onChange={(e) => setCode(e.currentTarget.value)}
          onScroll={(e) => gutterRef.current && (gutterRef.current.scrollTop = e.currentTarget.scrollTop)}
          onKeyDown={(e) => {
            if (e.key === "Tab") {
              e.preventDefault();
              const el = e.currentTarget;
              const indent = language === "python" ? "    " : "  ";
              const { selectionStart: s, selectionEnd: t } = el;
              const next = code.slice(0, s) + indent + code.slice(t);
              setCode(next);
              requestAnimationFrame(() => el.setSelectionRange(s + indent.length, s + indent.length));
            } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
              e.preventDefault();
              doSave();
            } else if (e.key === "Escape") onClose();
          }}
        />
      </div>
      <footer className="tv-script-foot">
        <span>{`${language === "python" ? "Python 3" : "JavaScript"} · Sandboxed · 30s timeout · 128MB memory`}</span>
        <span>⌘S save · Esc close · Tab indent</span>
      </footer>
    </div>
  );
}

// ---------------------------------------------------------------- dialogs

function Dialog({ title, onClose, children, footer }: { title: string; onClose: () => void; children: ReactNode; footer: ReactNode }) {
  return (
    <div className="ks-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="tv-dialog" role="dialog" aria-label={title}>
        <header className="tv-dialog-head">
          <h3>{title}</h3>
          <button type="button" className="ks-icon-btn" aria-label="Close" onClick={onClose}>
            <Glyph name="close" />
          </button>
        </header>
        <div className="tv-dialog-body">{children}</div>
        <footer className="tv-dialog-foot">{footer}</footer>
      </div>
    </div>
  );
}

function Choice<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<[T, string]>;
  onChange: (v: T) => void;
}) {
  return (
    <div className="tv-field">
      <div className="tv-label">{label}</div>
      <div className="tv-seg" role="radiogroup" aria-label={label}>
        {options.map(([v, text]) => (
          <button
            key={v}
            type="button"
            role="radio"
            aria-checked={value === v}
            className={value === v ? "tv-seg-on" : ""}
            onClick={() => onChange(v)}
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

const Input = (p: { placeholder: string; value: string; onChange: (v: string) => void; type?: string; label?: string }) => (
  <input
    className="tv-input"
    type={p.type ?? "text"}
    placeholder={p.placeholder}
    aria-label={p.label ?? p.placeholder}
    value={p.value}
    onChange={(e) => p.onChange(e.currentTarget.value)}
  />
);

function WebhookEditor({ item, onClose }: { item: WebhookIntegration | null; onClose: () => void }) {
  const qc = useQueryClient();
  const [name, setName] = useState(item?.name ?? "");
  const [description, setDescription] = useState(item?.description ?? "");
  const [method, setMethod] = useState(item?.http_method && METHODS_IN.includes(item.http_method) ? item.http_method : "POST");
  const [auth, setAuth] = useState<WebhookAuth>(() => webhookAuthFrom(item?.auth_config));
  const [mode, setMode] = useState<"immediate" | "after_processing">(
    item?.response_mode === "after_processing" ? "after_processing" : "immediate",
  );
  const save = useMutation({
    mutationFn: () => {
      const body = { name, description, direction: "inbound", http_method: method, ...webhookAuthFields(auth), response_mode: mode };
      return item ? toolsCloud.updateWebhook(item.id, body) : toolsCloud.createWebhook(body);
    },
    meta: { action: item ? "save the webhook" : "create the webhook" },
    onSuccess: async () => {
      await qc.invalidateQueries({ queryKey: ["webhooks"] });
      onClose();
    },
  });
  const kinds: Array<[WebhookAuth["kind"], string]> = [
    ["none", "None"],
    ["basic", "Basic Auth"],
    ["header", "Header Auth"],
    ["jwt", "JWT Auth"],
  ];
  const setKind = (k: WebhookAuth["kind"]) =>
    setAuth(
      k === "basic"
        ? { kind: k, username: "", password: "" }
        : k === "header"
          ? { kind: k, header_name: "", header_value: "" }
          : k === "jwt"
            ? { kind: k, secret: "" }
            : { kind: "none" },
    );
  return (
    <Dialog
      title={item ? "Edit Webhook" : "New Webhook"}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ks-btn" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="ks-btn ks-btn-primary"
            disabled={name.trim() === "" || save.isPending}
            onClick={() => save.mutate()}
          >
            {save.isPending ? "Saving..." : item ? "Save Changes" : "Create Webhook"}
          </button>
        </>
      }
    >
      <Input placeholder="Webhook name" value={name} onChange={setName} />
      <Input placeholder="Description — what triggers this webhook?" value={description} onChange={setDescription} />
      <Choice label="Accept Method" value={method} options={METHODS_IN.map((m) => [m, m] as [string, string])} onChange={setMethod} />
      <Choice label="Authentication" value={auth.kind} options={kinds} onChange={setKind} />
      {auth.kind === "basic" && (
        <div className="tv-pair">
          <Input placeholder="Username" value={auth.username} onChange={(v) => setAuth({ ...auth, username: v })} />
          <Input placeholder="Password" type="password" value={auth.password} onChange={(v) => setAuth({ ...auth, password: v })} />
        </div>
      )}
      {auth.kind === "header" && (
        <div className="tv-pair">
          <Input
            placeholder="Header name (e.g. X-Webhook-Secret)"
            value={auth.header_name}
            onChange={(v) => setAuth({ ...auth, header_name: v })}
          />
          <Input placeholder="Expected value" value={auth.header_value} onChange={(v) => setAuth({ ...auth, header_value: v })} />
        </div>
      )}
      {auth.kind === "jwt" && (
        <Input placeholder="JWT signing secret" value={auth.secret} onChange={(v) => setAuth({ ...auth, secret: v })} />
      )}
      <Choice
        label="Response"
        value={mode}
        options={[
          ["immediate", "Immediate"],
          ["after_processing", "After Processing"],
        ]}
        onChange={setMode}
      />
      <p className="tv-hint">
        {mode === "immediate"
          ? "Respond with 200 OK right away. Companion processes data in the background."
          : "Hold the connection open until the companion finishes, then return the result."}
      </p>
      <div className="tv-field">
        <div className="tv-label">Endpoint URL</div>
        <code className="tv-endpoint">
          <strong>{method}</strong> {incomingWebhookAddress(CLOUD_BASE, item?.id ?? "<generated-on-save>")}
        </code>
      </div>
      <p className="tv-note">{CREDENTIAL_NOTE}</p>
    </Dialog>
  );
}

type Section = "headers" | "query" | "body";
const SECTION_META: Record<Section, { title: string; key: string; value: string; example: string }> = {
  headers: { title: "Headers", key: "Header name", value: "Value", example: '{ "Accept": "application/json" }' },
  query: { title: "Query Parameters", key: "Param", value: "Value", example: '{ "q": "search" }' },
  body: { title: "Body", key: "Key", value: "Value", example: '{ "name": "value" }' },
};
const EMPTY_ROWS = (): Row[] => [{ key: "", value: "" }];

function HttpEditor({ item, onClose }: { item: WebhookIntegration | null; onClose: () => void }) {
  const qc = useQueryClient();
  const stored = item
    ? { headers: storedText(item.headers), query: storedText(item.query_params), body: storedText(item.body_template) }
    : null;
  const [name, setName] = useState(item?.name ?? "");
  const [description, setDescription] = useState(item?.description ?? "");
  const [method, setMethod] = useState(item?.http_method && METHODS_OUT.includes(item.http_method) ? item.http_method : "GET");
  const [url, setUrl] = useState(item?.url_pattern ?? "");
  const [auth, setAuth] = useState<HttpAuth>(() => authFromHeaders(item?.headers));
  const [mode, setMode] = useState<"fields" | "json">(stored && (stored.headers || stored.query || stored.body) ? "json" : "fields");
  const [texts, setTexts] = useState<Record<Section, string>>(stored ?? { headers: "", query: "", body: "" });
  const [rows, setRows] = useState<Record<Section, Row[]>>({ headers: EMPTY_ROWS(), query: EMPTY_ROWS(), body: EMPTY_ROWS() });

  const switchMode = (next: "fields" | "json") => {
    if (next === mode) return;
    if (next === "json") setTexts({ headers: rowsToJson(rows.headers), query: rowsToJson(rows.query), body: rowsToJson(rows.body) });
    else
      setRows((r) => ({
        headers: texts.headers.trim() ? jsonToRows(texts.headers) : r.headers,
        query: texts.query.trim() ? jsonToRows(texts.query) : r.query,
        body: texts.body.trim() ? jsonToRows(texts.body) : r.body,
      }));
    setMode(next);
  };

  const save = useMutation({
    mutationFn: () => {
      const t = mode === "json" ? texts : { headers: rowsToJson(rows.headers), query: rowsToJson(rows.query), body: rowsToJson(rows.body) };
      const headers = mergeAuth(t.headers, auth);
      const body: Record<string, unknown> = { name, description, http_method: method, url_pattern: url };
      if (headers) body.headers_template = headers;
      if (t.query) body.query_template = t.query;
      if (t.body) body.body_template = t.body;
      return item ? toolsCloud.updateWebhook(item.id, body) : toolsCloud.createWebhook(body);
    },
    meta: { action: item ? "save the webhook" : "create the webhook" },
    onSuccess: async () => {
      await qc.invalidateQueries({ queryKey: ["webhooks"] });
      onClose();
    },
  });

  const kinds: Array<[HttpAuth["kind"], string]> = [
    ["none", "None"],
    ["bearer", "Bearer Token"],
    ["apikey", "API Key"],
    ["basic", "Basic Auth"],
  ];
  const setKind = (k: HttpAuth["kind"]) =>
    setAuth(
      k === "bearer"
        ? { kind: k, token: "" }
        : k === "apikey"
          ? { kind: k, name: "", value: "" }
          : k === "basic"
            ? { kind: k, username: "", password: "" }
            : { kind: "none" },
    );
  const sections: Section[] = ["POST", "PUT", "PATCH"].includes(method) ? ["headers", "query", "body"] : ["headers", "query"];
  const setRow = (s: Section, i: number, r: Row) => setRows((all) => ({ ...all, [s]: all[s].map((x, j) => (j === i ? r : x)) }));

  return (
    <Dialog
      title={item ? "Edit HTTP Request" : "New HTTP Request"}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="ks-btn" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="ks-btn ks-btn-primary"
            disabled={name.trim() === "" || url.trim() === "" || save.isPending}
            onClick={() => save.mutate()}
          >
            {save.isPending ? "Saving..." : item ? "Save Changes" : "Create HTTP Tool"}
          </button>
        </>
      }
    >
      <Input placeholder="Tool name (companions see this)" value={name} onChange={setName} />
      <Input placeholder="Description — what does this API call do?" value={description} onChange={setDescription} />
      <div className="tv-url">
        <select className="tv-select" aria-label="Method" value={method} onChange={(e) => setMethod(e.currentTarget.value)}>
          {METHODS_OUT.map((m) => (
            <option key={m}>{m}</option>
          ))}
        </select>
        <Input placeholder="https://api.example.com/v1/items/{id}" label="URL" value={url} onChange={setUrl} />
      </div>
      <Choice label="Authentication" value={auth.kind} options={kinds} onChange={setKind} />
      {auth.kind === "bearer" && <Input placeholder="Token" value={auth.token} onChange={(v) => setAuth({ ...auth, token: v })} />}
      {auth.kind === "apikey" && (
        <div className="tv-pair">
          <Input placeholder="Header name (e.g. X-API-Key)" value={auth.name} onChange={(v) => setAuth({ ...auth, name: v })} />
          <Input placeholder="Key value" value={auth.value} onChange={(v) => setAuth({ ...auth, value: v })} />
        </div>
      )}
      {auth.kind === "basic" && (
        <div className="tv-pair">
          <Input placeholder="Username" value={auth.username} onChange={(v) => setAuth({ ...auth, username: v })} />
          <Input placeholder="Password" type="password" value={auth.password} onChange={(v) => setAuth({ ...auth, password: v })} />
        </div>
      )}
      <Choice
        label="Input Mode"
        value={mode}
        options={[
          ["fields", "Fields"],
          ["json", "JSON"],
        ]}
        onChange={switchMode}
      />
      {sections.map((s) => {
        const meta = SECTION_META[s];
        return (
          <div key={s} className="tv-field">
            <div className="tv-label">{meta.title}</div>
            {mode === "json" ? (
              <textarea
                className="tv-json"
                aria-label={meta.title}
                placeholder={meta.example}
                value={texts[s]}
                onChange={(e) => setTexts({ ...texts, [s]: e.currentTarget.value })}
              />
            ) : (
              <>
                {rows[s].map((r, i) => (
                  <div key={i} className="tv-kv">
                    <Input
                      placeholder={meta.key}
                      label={`${meta.title} ${meta.key} ${i + 1}`}
                      value={r.key}
                      onChange={(v) => setRow(s, i, { ...r, key: v })}
                    />
                    <Input
                      placeholder={meta.value}
                      label={`${meta.title} ${meta.value} ${i + 1}`}
                      value={r.value}
                      onChange={(v) => setRow(s, i, { ...r, value: v })}
                    />
                    <button
                      type="button"
                      className="ks-icon-btn"
                      aria-label="Remove row"
                      onClick={() => setRows((all) => ({ ...all, [s]: all[s].filter((_, j) => j !== i) }))}
                    >
                      <Glyph name="close" size={11} />
                    </button>
                  </div>
                ))}
                <button
                  type="button"
                  className="tv-add-row"
                  onClick={() => setRows((all) => ({ ...all, [s]: [...all[s], { key: "", value: "" }] }))}
                >
                  <Glyph name="plus" size={11} /> Add row
                </button>
              </>
            )}
          </div>
        );
      })}
      <p className="tv-note">{CREDENTIAL_NOTE}</p>
    </Dialog>
  );
}

function AuditLog({ onClose }: { onClose: () => void }) {
  const q = auditLogQuery.use([], { staleTime: 10_000 });
  const [showOlder, setShowOlder] = useState(false);
  const now = Date.now();
  const groups = groupAudit(q.data ?? [], now);
  return (
    <Dialog title="Tool Audit Log" onClose={onClose} footer={null}>
      {q.isPending ? (
        <div className="tv-hint">
          <Spinner /> Loading...
        </div>
      ) : groups.length === 0 ? (
        <p className="tv-hint">No tool executions recorded yet</p>
      ) : (
        groups.map(([g, list]) =>
          g === "Older" && !showOlder ? (
            <button key={g} type="button" className="ks-btn" onClick={() => setShowOlder(true)}>
              {`View older (${list.length} events)`}
            </button>
          ) : (
            <section key={g} className="tv-audit-group">
              <h4 className="lib-h4">{g}</h4>
              {list.map((e) => (
                <div key={e.id} className="tv-audit">
                  <span className="tv-audit-age">{auditAge(e.executed_at, now)}</span>
                  <span className="tv-audit-what">
                    {e.helper_name ? `${e.helper_name} called ` : ""}
                    <strong>{toolTitle(e.tool_name ?? "")}</strong>
                    {e.success === false && <span style={{ color: palette.red }}> failed</span>}
                  </span>
                  <span className="tv-badge">{sourceLabel(e.tool_source)}</span>
                  {typeof e.duration_ms === "number" && <span className="tv-audit-age">{`${e.duration_ms}ms`}</span>}
                </div>
              ))}
            </section>
          ),
        )
      )}
    </Dialog>
  );
}
