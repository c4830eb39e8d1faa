// Editing a custom integration: its addresses, how it authenticates and its credentials. Stored
// secrets are shown only as their mask; "Change" opens an empty field for a new one.
import { useRef, useState } from "react";
import { failureBody, updateCustomIntegration, type CustomIntegration } from "../../queries/integrations";
import { Button, IconButton, Modal, Tabs, tones } from "../../ui/viewKit";
import {
  AUTH_TYPES,
  formFromRecord,
  formProblem,
  keyRowFor,
  saveBody,
  saveFailureText,
  setBasic,
  typeKey,
  type AuthType,
  type CustomIntegrationRecord,
  type EditorForm,
} from "./customBody";

const AUTH_TEXT: Record<AuthType, string> = {
  bearer: "Sends Authorization: Bearer <token>. Most common for APIs.",
  header:
    "Sends your key in a custom header. Use when the service requires a specific header name like X-Api-Key or X-Mc-Auth. Check the service's API docs for the exact name.",
  basic: "HTTP Basic Auth — sends base64-encoded username:password. Common for self-hosted services and legacy APIs.",
  query: "Appends your key as a URL query parameter, e.g. ?api_key=.... Used by some map and data APIs.",
  none: "No authentication. Use for public APIs or servers on your local network.",
};
const AUTH_LABEL: Record<AuthType, string> = { bearer: "Bearer", header: "Header", basic: "Basic", query: "Query", none: "None" };

function Secret({
  value,
  onChange,
  placeholder,
  label,
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  label: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <span style={{ position: "relative", display: "block" }}>
      <input
        className="wv-input"
        aria-label={label}
        type={shown ? "text" : "password"}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        style={{ paddingRight: 40 }}
      />
      <span style={{ position: "absolute", right: 4, top: 3 }}>
        <IconButton glyph={shown ? "eyeOff" : "eye"} label={shown ? `Hide ${label}` : `Show ${label}`} onClick={() => setShown(!shown)} />
      </span>
    </span>
  );
}

export function CustomIntegrationEditor({
  initial,
  onClose,
  onCreated,
}: {
  initial: CustomIntegration;
  onClose: () => void;
  onCreated: () => void;
}) {
  const [form, setForm] = useState<EditorForm>(() => formFromRecord(initial as CustomIntegrationRecord));
  const [changed, setChanged] = useState(false);
  const [help, setHelp] = useState<"base" | "docs" | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const authRef = useRef<HTMLDivElement | null>(null);
  const set = (patch: Partial<EditorForm>) => setForm((f) => ({ ...f, ...patch }));
  const problem = formProblem(form);
  const row0 = form.rows[0];
  const masked = !!row0?.masked && !changed;

  const save = async () => {
    if (problem || saving) return;
    setSaving(true);
    setError("");
    try {
      await updateCustomIntegration(initial.id, saveBody(form));
      onCreated();
      onClose();
    } catch (e) {
      setError(saveFailureText(failureBody(e)));
    } finally {
      setSaving(false);
    }
  };

  const keyInput = (placeholder: string) =>
    masked ? (
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <span className="wv-mono" style={{ color: tones.secondary }}>
          {row0!.masked}
        </span>
        <Button
          small
          onClick={() => {
            setChanged(true);
            set({ rows: [{ ...row0!, key: keyRowFor(form.authType).key }, ...form.rows.slice(1)] });
          }}
        >
          Change
        </Button>
      </div>
    ) : (
      <Secret
        label="key"
        value={row0?.value ?? ""}
        placeholder={placeholder}
        onChange={(v) => set({ rows: typeKey(form.rows, form.authType, v) })}
      />
    );

  const helpToggle = (which: "base" | "docs") => (
    <IconButton glyph="help" label="What is this?" onClick={() => setHelp(help === which ? null : which)} />
  );
  const basicValue = (k: string) => form.rows.find((r) => r.key === k)?.value ?? "";

  return (
    <Modal label="Edit Integration" title="Edit Integration" onClose={onClose} width={520}>
      <label className="wv-field">
        <span className="wv-field-label">Service Name</span>
        <input
          className="wv-input"
          autoFocus
          value={form.serviceName}
          placeholder="What you are integrating..."
          onChange={(e) => set({ serviceName: e.target.value })}
        />
      </label>
      <label className="wv-field">
        <span className="wv-field-label" style={{ display: "flex", alignItems: "center", gap: 4 }}>
          Base URL {helpToggle("base")}
        </span>
        <input
          className="wv-input"
          value={form.baseUrl}
          placeholder="https://api.example.com/v1"
          onChange={(e) => set({ baseUrl: e.target.value })}
        />
        {help === "base" && (
          <span className="wv-muted">The root URL your companions will use to make API requests. Required for all integrations.</span>
        )}
      </label>
      <label className="wv-field">
        <span className="wv-field-label" style={{ display: "flex", alignItems: "center", gap: 4 }}>
          Docs URL {helpToggle("docs")}
        </span>
        <input
          className="wv-input"
          value={form.docsUrl}
          placeholder="https://docs.example.com/api"
          onChange={(e) => set({ docsUrl: e.target.value })}
        />
        {help === "docs" && (
          <span className="wv-muted">
            Link to the API documentation. If provided, Corvu can auto-generate endpoint documentation when you validate the integration.
            Needed to use this integration in a skill.
          </span>
        )}
      </label>
      <div className="wv-field">
        <span className="wv-field-label">Auth</span>
        <Tabs
          label="Auth"
          value={form.authType}
          onChange={(a) => {
            set({ authType: a });
            requestAnimationFrame(() => authRef.current?.scrollIntoView?.({ block: "nearest" }));
          }}
          options={AUTH_TYPES.map((a) => ({ value: a, label: AUTH_LABEL[a] }))}
        />
      </div>
      <div ref={authRef} style={{ display: "flex", flexDirection: "column", gap: 10, marginBottom: 14 }}>
        <span className="wv-muted">{AUTH_TEXT[form.authType]}</span>
        {form.authType === "bearer" && keyInput("Paste your bearer token")}
        {form.authType === "header" && (
          <>
            <input
              className="wv-input"
              aria-label="Header Name"
              value={form.headerName}
              placeholder="X-Api-Key"
              onChange={(e) => set({ headerName: e.target.value })}
            />
            <input
              className="wv-input"
              aria-label="Prefix"
              value={form.prefix}
              placeholder="(optional)"
              onChange={(e) => set({ prefix: e.target.value })}
            />
            {keyInput("Paste your key here")}
          </>
        )}
        {form.authType === "query" && (
          <>
            <input
              className="wv-input"
              aria-label="Parameter Name"
              value={form.queryParam}
              placeholder="api_key"
              onChange={(e) => set({ queryParam: e.target.value })}
            />
            {keyInput("Paste your key here")}
          </>
        )}
        {form.authType === "basic" && (
          <>
            <input
              className="wv-input"
              aria-label="Username"
              value={basicValue("username")}
              placeholder="Username"
              onChange={(e) => set({ rows: setBasic(form.rows, "username", e.target.value) })}
            />
            <Secret
              label="Password"
              value={basicValue("password")}
              placeholder="Password"
              onChange={(v) => set({ rows: setBasic(form.rows, "password", v) })}
            />
          </>
        )}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span role="status" style={{ flex: 1, fontSize: 12, color: tones.red }}>
          {problem ?? error}
        </span>
        <Button onClick={onClose}>Cancel</Button>
        <Button tone="accent" disabled={!!problem || saving} onClick={() => void save()}>
          {saving ? "Saving..." : "Save Changes"}
        </Button>
      </div>
    </Modal>
  );
}
