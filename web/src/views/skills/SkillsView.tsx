// Skills: bundles of instruction documents and linked integrations that companions can be given.
// Lists, searches, creates (with first documents and links), edits and deletes them.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import { filesCloud } from "../../queries/knowledge";
import {
  customIntegrationsQuery,
  integrationsCatalogQuery,
  integrationsQuery,
  skillDocsQuery,
  skillIntegrationsQuery,
  skillPackQuery,
  skillPacksQuery,
  skillsCloud,
  type CustomIntegration,
  type SkillPack,
} from "../../queries/skills";
import { Spinner } from "../../ui/kit";
import { Tabs, UnsavedLine, type TabsLook } from "../../ui/viewKit";
import { palette } from "../../ui/tokens";
import ContentPicker, { type PickedItem } from "../knowledge/ContentPicker";
import { Glyph } from "../knowledge/glyphs";
import {
  companionCount,
  docCount,
  documentTitle,
  isDocumentFile,
  isTextMime,
  linkIdentity,
  linksFrom,
  nameMatches,
  searchPacks,
  toggleLink,
  validateMessage,
  visiblePacks,
  wordsIn,
  type Link,
} from "./skillsLogic";
import { SKILLS_CSS } from "./styles";
import { useDraggableModal } from "../../ui/useDraggableModal";

interface PendingDoc {
  name: string;
  content: string;
}

function refreshPack(qc: ReturnType<typeof useQueryClient>, id: string) {
  for (const key of [["skill-packs"], ["skill-pack", id], ["skill-docs", id], ["skill-integrations", id], ["custom-integrations"]]) {
    void qc.invalidateQueries({ queryKey: key });
  }
}

async function readDocFiles(files: Iterable<File>, onlyDocs: boolean): Promise<PendingDoc[]> {
  const out: PendingDoc[] = [];
  for (const f of files) {
    if (onlyDocs && !isDocumentFile(f.name)) continue;
    const text = await f.text();
    out.push({ name: documentTitle(f.name, text), content: text });
  }
  return out;
}

/** What the picker's choice adds as a document, or null. */
async function documentFromPick(item: PickedItem): Promise<PendingDoc | null> {
  if ("knowledge_entry_id" in item) {
    const e = await skillsCloud.knowledgeText(item.knowledge_entry_id);
    return e.content ? { name: e.title || item.name, content: e.content } : null;
  }
  if (!isTextMime(item.mime_type)) return null;
  const reply = await filesCloud.content(item.file_id);
  if (!reply?.content) return null;
  return { name: item.name || reply.name || "Untitled", content: reply.content };
}

export default function SkillsView() {
  const packs = skillPacksQuery.use([], { staleTime: 10_000 });
  const qc = useQueryClient();
  const [search, setSearch] = useState("");
  const [help, setHelp] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<{ id: string; name: string } | null>(null);
  const [creating, setCreating] = useState(false);
  const remove = useMutation({
    mutationFn: (id: string) => skillsCloud.remove(id),
    meta: { action: "delete the skill" },
    onSuccess: () => qc.invalidateQueries({ queryKey: ["skill-packs"] }),
  });
  const helpRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!help) return;
    const close = (e: MouseEvent) => !helpRef.current?.contains(e.target as Node) && setHelp(false);
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [help]);

  const visible = visiblePacks(packs.data ?? []);
  const shown = searchPacks(visible, search);

  return (
    <div className="sv-root" data-testid="skills-view">
      <style>{SKILLS_CSS}</style>
      <header className="tv-head">
        <div>
          <h1>Skills</h1>
          <p>Skills consist of instructions and executable tools that drastically enhance your team&apos;s abilities.</p>
        </div>
        <div className="sv-head-actions" ref={helpRef}>
          <button
            type="button"
            className="ks-icon-btn"
            aria-label="How Skills Work"
            aria-expanded={help}
            onClick={() => setHelp((h) => !h)}
          >
            <Glyph name="help" size={16} />
          </button>
          <button type="button" className="ks-btn ks-btn-primary" onClick={() => setCreating(true)}>
            Create Skill
          </button>
          {help && (
            <div className="sv-help" role="dialog" aria-label="How Skills Work">
              <h4>How Skills Work</h4>
              <p>
                Skills teach your companions how to perform specialized tasks. Each skill contains instruction documents and linked
                integrations.
              </p>
              <ol>
                {[
                  "Create a skill and give it a name",
                  "Upload .md files with instructions, or ask Corvu to write them",
                  "Link integrations your companions will need",
                  "Assign the skill to any companion via Configure",
                ].map((s, i) => (
                  <li key={s}>
                    <strong>{`${i + 1}.`}</strong> {s}
                  </li>
                ))}
              </ol>
            </div>
          )}
        </div>
      </header>
      {packs.isPending ? (
        <div className="lib-state">
          <Spinner size={14} />
        </div>
      ) : visible.length === 0 ? (
        <div className="sv-empty">
          <p className="sv-empty-title">No skills yet.</p>
          <p className="lib-empty">Create a skill to bundle instructions and integrations for your companions.</p>
        </div>
      ) : (
        <>
          <label className="ks-search sv-search">
            <Glyph name="search" size={12} color={palette.muted} />
            <input
              value={search}
              onChange={(e) => setSearch(e.currentTarget.value)}
              placeholder="Search skills..."
              aria-label="Search skills"
            />
          </label>
          <div className="sv-grid">
            {shown.map((p) => (
              <SkillCard key={p.id} p={p} onOpen={() => setEditing(p.id)} onDelete={() => setDeleting({ id: p.id, name: p.name ?? "" })} />
            ))}
          </div>
        </>
      )}
      {deleting && (
        <DeleteConfirm
          name={deleting.name}
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            setDeleting(null);
            remove.mutate(deleting.id);
          }}
        />
      )}
      {creating && <CreateDialog onClose={() => setCreating(false)} />}
      {editing && <EditDialog id={editing} onClose={() => setEditing(null)} />}
    </div>
  );
}

function SkillCard({ p, onOpen, onDelete }: { p: SkillPack; onOpen: () => void; onDelete: () => void }) {
  const links = p.integrations?.length ?? 0;
  return (
    <div className="sv-card" role="button" tabIndex={0} onClick={onOpen} onKeyDown={(e) => e.key === "Enter" && onOpen()}>
      <div className="sv-card-top">
        {p.is_preset && <span className="tv-badge">Preset</span>}
        <span style={{ flex: 1 }} />
        {!p.is_preset && (
          <button
            type="button"
            className="ks-icon-btn tv-del"
            aria-label={`Delete ${p.name ?? "skill"}`}
            onClick={(e) => {
              e.stopPropagation();
              onDelete();
            }}
          >
            <Glyph name="trash" size={12} />
          </button>
        )}
      </div>
      <div className="sv-card-name">{p.name}</div>
      <div className="sv-card-desc">{p.description}</div>
      <div className="sv-card-meta">
        <span>{docCount(p)}</span>
        <span>{companionCount(p)}</span>
        {links > 0 && <span>{`${links} integration${links === 1 ? "" : "s"}`}</span>}
      </div>
    </div>
  );
}

function DeleteConfirm({ name, onCancel, onConfirm }: { name: string; onCancel: () => void; onConfirm: () => void }) {
  const [typed, setTyped] = useState("");
  const ok = nameMatches(typed, name);
  return (
    <div className="ks-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div className="ks-dialog" role="alertdialog" aria-label="Delete Skill">
        <h3>Delete Skill</h3>
        <p>
          This will permanently delete <strong>{name}</strong> and all its documents. This cannot be undone.
        </p>
        <p style={{ marginBottom: 8 }}>{`Type "${name}" to confirm`}</p>
        <input
          className="tv-input"
          autoFocus
          placeholder={name}
          aria-label="Skill name"
          value={typed}
          onChange={(e) => setTyped(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Enter" && ok && onConfirm()}
        />
        <div className="ks-dialog-actions" style={{ marginTop: 16 }}>
          <button type="button" className="ks-btn" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="ks-btn ks-btn-danger" disabled={!ok} onClick={onConfirm}>
            Delete
          </button>
        </div>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------- dialogs

function SkillDialog(props: {
  storageKey: string;
  label: string;
  title: ReactNode;
  actions: ReactNode;
  onClose: () => void;
  children: ReactNode;
}) {
  const { modalRef, pos, onDragStart } = useDraggableModal(props.storageKey, 600);
  return (
    <div className="sv-layer">
      <div ref={modalRef} className="sv-dialog" role="dialog" aria-label={props.label} style={{ left: pos.x, top: pos.y }}>
        <header className="sv-dialog-head" onMouseDown={onDragStart}>
          <h3>{props.title}</h3>
          <span style={{ flex: 1 }} />
          {props.actions}
          <button type="button" className="ks-icon-btn" aria-label="Close" onClick={props.onClose}>
            <Glyph name="close" />
          </button>
        </header>
        {props.children}
      </div>
    </div>
  );
}

function useIntegrationChoices() {
  const connected = integrationsQuery.use([], { staleTime: 30_000 });
  const custom = customIntegrationsQuery.use([], { staleTime: 30_000 });
  const catalog = integrationsCatalogQuery.use([], { staleTime: 300_000 });
  const toolkits = catalog.data ?? [];
  const connectedChoices = (connected.data ?? []).flatMap((c) => {
    const key = c.composio_toolkit || c.provider;
    if (!key) return [];
    const t = toolkits.find((x) => x.id === key);
    return [{ key, name: t?.name || key, logo: t?.logo ?? null }];
  });
  return { custom: custom.data ?? [], connected: connectedChoices };
}

function IntegrationList({ links, onToggle, emptyText }: { links: Link[]; onToggle: (l: Link) => void; emptyText?: string }) {
  const { custom, connected } = useIntegrationChoices();
  const on = (id: string) => links.some((l) => linkIdentity(l as { composio_toolkit?: string; custom_integration_id?: string }) === id);
  if (custom.length + connected.length === 0 && emptyText) return <p className="lib-empty">{emptyText}</p>;
  return (
    <div className="sv-integrations">
      {custom.map((c) => (
        <button
          key={c.id}
          type="button"
          className="sv-integration"
          onClick={() => onToggle({ integration_type: "custom", custom_integration_id: c.id })}
        >
          <span className="sv-logo">C</span>
          <span className="ks-name">{c.service_name}</span>
          <span className="tv-badge">Custom</span>
          <span className={`sv-onoff${on(c.id) ? " sv-on" : ""}`}>{on(c.id) ? "ON" : "OFF"}</span>
        </button>
      ))}
      {connected.map((c) => (
        <button
          key={c.key}
          type="button"
          className="sv-integration"
          onClick={() => onToggle({ integration_type: "composio", composio_toolkit: c.key })}
        >
          {c.logo ? <img className="sv-logo" src={c.logo} alt="" /> : <span className="sv-logo">{c.name.charAt(0).toUpperCase()}</span>}
          <span className="ks-name">{c.name}</span>
          <span className={`sv-onoff${on(c.key) ? " sv-on" : ""}`}>{on(c.key) ? "ON" : "OFF"}</span>
        </button>
      ))}
    </div>
  );
}

function DropArea({ onFiles, children }: { onFiles: (files: File[]) => void; children: ReactNode }) {
  const [over, setOver] = useState(false);
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    onFiles(Array.from(e.dataTransfer.files));
  };
  return (
    <div
      className="sv-drop"
      onDragOver={(e) => {
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={onDrop}
    >
      {over && <div className="sv-drop-over">Drop .md or .txt files here</div>}
      {children}
    </div>
  );
}

function DocRow(props: {
  title: string;
  words?: number | null;
  tag?: string;
  note?: string;
  open: boolean;
  onToggle?: () => void;
  onRemove?: () => void;
  children?: ReactNode;
  extra?: ReactNode;
}) {
  return (
    <div className={`sv-doc${props.open ? " sv-doc-open" : ""}`}>
      <div
        className="sv-doc-row"
        role={props.onToggle ? "button" : undefined}
        tabIndex={props.onToggle ? 0 : undefined}
        onClick={props.onToggle}
      >
        <Glyph name="document" color={palette.accent} />
        <span className="ks-name">{props.title}</span>
        {props.tag && <span className="tv-badge">{props.tag}</span>}
        {typeof props.words === "number" && <span className="ks-count">{`${props.words} words`}</span>}
        {props.note && <span className="sv-note">{props.note}</span>}
        {props.extra}
        {props.onRemove && (
          <button
            type="button"
            className="ks-icon-btn tv-del"
            aria-label={`Remove ${props.title}`}
            onClick={(e) => {
              e.stopPropagation();
              props.onRemove!();
            }}
          >
            <Glyph name="close" size={11} />
          </button>
        )}
      </div>
      {props.open && props.children}
    </div>
  );
}

// The skill's two tabs, in the skills view's look of the kit's tabs.
const SKILL_TABS: TabsLook = { list: "sv-tabs", tab: "", on: "sv-tab-on" };
const SKILL_TAB_OPTIONS = [
  { value: "docs", label: "Documents" },
  { value: "integrations", label: "Integrations" },
] as const;

function DocsHeading({ onUpload, onInsert }: { onUpload: (files: File[]) => void; onInsert: () => void }) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <div className="sv-docs-head">
      <h4 className="lib-h4" style={{ margin: 0 }}>
        Skill Documents
      </h4>
      <span style={{ flex: 1 }} />
      <button type="button" className="ks-btn" onClick={() => input.current?.click()}>
        Upload
      </button>
      <button type="button" className="ks-btn" onClick={onInsert}>
        Insert
      </button>
      <input
        ref={input}
        type="file"
        accept=".md,.txt"
        multiple
        hidden
        onChange={(e) => {
          onUpload(Array.from(e.currentTarget.files ?? []));
          e.currentTarget.value = "";
        }}
      />
    </div>
  );
}

const EMPTY_DOCS = "No documents yet. Upload or drag in .md or .txt files with instructions for your companions.";

function CreateDialog({ onClose }: { onClose: () => void }) {
  const qc = useQueryClient();
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [tab, setTab] = useState<"docs" | "integrations">("docs");
  const [docs, setDocs] = useState<PendingDoc[]>([]);
  const [openDoc, setOpenDoc] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [links, setLinks] = useState<Link[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [picker, setPicker] = useState(false);
  const { custom } = useIntegrationChoices();
  const selectedCustom = custom.filter((c) => links.some((l) => l.integration_type === "custom" && l.custom_integration_id === c.id));

  const addFiles = async (files: File[], onlyDocs: boolean) => {
    const read = await readDocFiles(files, onlyDocs).catch(() => []);
    setDocs((d) => [...d, ...read]);
  };
  const create = async () => {
    setError(null);
    setBusy(true);
    try {
      const pack = await skillsCloud.create(name.trim(), description.trim());
      try {
        for (const d of docs) await skillsCloud.createDocument(pack.id, d.name, d.content);
      } catch (e) {
        console.error("Failed to add documents:", e);
      }
      if (links.length > 0) {
        await skillsCloud.updateIntegrations(pack.id, links).catch((e) => console.error("Failed to link integrations:", e));
      }
      await qc.invalidateQueries({ queryKey: ["skill-packs"] });
      onClose();
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Failed to create skill");
    } finally {
      setBusy(false);
    }
  };
  const insert = async (item: PickedItem) => {
    try {
      const d = await documentFromPick(item);
      if (d) setDocs((list) => [...list, d]);
    } catch (e) {
      console.error("[skill-insert] Failed:", e);
    }
  };
  return (
    <SkillDialog
      storageKey="corvu_create_skill_pos"
      label="New Skill"
      title="New Skill"
      onClose={onClose}
      actions={
        <button type="button" className="ks-btn ks-btn-primary" disabled={name.trim() === "" || busy} onClick={() => void create()}>
          {busy ? "Creating..." : "Create Skill"}
        </button>
      }
    >
      <div className="sv-fields">
        <label className="tv-field">
          <span className="tv-label">Name</span>
          <input
            className="tv-input"
            autoFocus
            placeholder="e.g. Social Media Manager"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
          />
          {name.trim() === "" && <span className="sv-required">Name is required</span>}
        </label>
        <label className="tv-field">
          <span className="tv-label">Description</span>
          <input
            className="tv-input"
            placeholder="Brief description of what this skill does"
            value={description}
            onChange={(e) => setDescription(e.currentTarget.value)}
          />
        </label>
        {error && <p className="sv-error">{error}</p>}
      </div>
      <Tabs look={SKILL_TABS} options={SKILL_TAB_OPTIONS} value={tab} onChange={setTab} />
      <DropArea onFiles={(f) => void addFiles(f, true)}>
        {tab === "docs" ? (
          <>
            <DocsHeading onUpload={(f) => void addFiles(f, false)} onInsert={() => setPicker(true)} />
            {docs.length === 0 && selectedCustom.length === 0 && <p className="lib-empty">{EMPTY_DOCS}</p>}
            {docs.map((d, i) => {
              const key = `p${i}`;
              return (
                <DocRow
                  key={key}
                  title={d.name}
                  words={wordsIn(d.content)}
                  open={openDoc === key}
                  onToggle={() => {
                    setOpenDoc(openDoc === key ? null : key);
                    setDraft(d.content);
                  }}
                  onRemove={() => setDocs((list) => list.filter((_, j) => j !== i))}
                >
                  <textarea
                    className="tv-json sv-editor"
                    aria-label={`${d.name} text`}
                    value={draft}
                    onChange={(e) => setDraft(e.currentTarget.value)}
                  />
                  <button
                    type="button"
                    className="ks-btn"
                    onClick={() => {
                      setDocs((list) => list.map((x, j) => (j === i ? { ...x, content: draft } : x)));
                      setOpenDoc(null);
                    }}
                  >
                    Done
                  </button>
                </DocRow>
              );
            })}
            {selectedCustom.map((c) => (
              <EndpointRow
                key={c.id}
                c={c}
                open={openDoc === `c${c.id}`}
                onToggle={() => setOpenDoc(openDoc === `c${c.id}` ? null : `c${c.id}`)}
                readOnly
                note="Not documented yet — validate after creating"
              />
            ))}
          </>
        ) : (
          <>
            <h4 className="lib-h4">Relevant Integrations</h4>
            <p className="tv-hint">Select which integrations this skill uses.</p>
            <IntegrationList
              links={links}
              onToggle={(l) => setLinks((cur) => toggleLink(cur, l))}
              emptyText="No integrations connected. Connect integrations on the Integrations page first."
            />
          </>
        )}
      </DropArea>
      <ContentPicker open={picker} onClose={() => setPicker(false)} onSelect={(item) => void insert(item)} />
    </SkillDialog>
  );
}

function EndpointRow(props: {
  c: CustomIntegration;
  open: boolean;
  onToggle: () => void;
  readOnly?: boolean;
  note: string;
  extra?: ReactNode;
  children?: ReactNode;
}) {
  const { c } = props;
  const documented = !!c.endpoint_documentation;
  return (
    <DocRow
      title={`${c.service_name ?? ""} Endpoints`}
      tag="Endpoints"
      words={documented ? wordsIn(c.endpoint_documentation ?? "") : undefined}
      note={documented ? undefined : props.note}
      extra={documented ? undefined : props.extra}
      open={documented && props.open}
      onToggle={documented ? props.onToggle : undefined}
    >
      {props.readOnly ? <pre className="sv-readonly">{c.endpoint_documentation}</pre> : props.children}
    </DocRow>
  );
}

function EditDialog({ id, onClose }: { id: string; onClose: () => void }) {
  const qc = useQueryClient();
  const pack = skillPackQuery.use([id], { staleTime: 5_000 });
  const docs = skillDocsQuery.use([id], { staleTime: 5_000 });
  const linked = skillIntegrationsQuery.use([id], { staleTime: 5_000 });
  const { custom } = useIntegrationChoices();
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [fieldsChanged, setFieldsChanged] = useState(false);
  const [links, setLinks] = useState<Link[]>([]);
  const [linksChanged, setLinksChanged] = useState(false);
  const [tab, setTab] = useState<"docs" | "integrations">("docs");
  const [openRow, setOpenRow] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const [docSaving, setDocSaving] = useState(false);
  // Which save did not go through; what was typed stays in its field, offered again.
  const [unsaved, setUnsaved] = useState<"fields" | "doc" | "endpoints" | null>(null);
  const [picker, setPicker] = useState(false);
  const removeDoc = useMutation({
    mutationFn: (docId: string) => skillsCloud.removeDocument(id, docId),
    meta: { action: "remove the document" },
    onSuccess: () => refreshPack(qc, id),
  });

  useEffect(() => {
    if (!pack.data) return;
    setName(pack.data.name ?? "");
    setDescription(pack.data.description ?? "");
    setFieldsChanged(false);
  }, [pack.data]);
  useEffect(() => {
    if (linked.data && !linksChanged) setLinks(linksFrom(linked.data));
  }, [linked.data]);

  const selectedCustom = custom.filter((c) => links.some((l) => l.integration_type === "custom" && l.custom_integration_id === c.id));
  const hideEndpointDocs = selectedCustom.some((c) => !!c.endpoint_documentation);
  const docList = (docs.data ?? []).filter((d) => !(d.is_endpoint_doc && hideEndpointDocs));

  const save = async () => {
    setSaving(true);
    try {
      if (fieldsChanged) await skillsCloud.update(id, { name: name.trim(), description: description.trim() });
      if (linksChanged) {
        await skillsCloud.updateIntegrations(
          id,
          links.map(
            (l) =>
              Object.fromEntries(Object.entries(l).filter(([, v]) => v !== undefined && v !== null && v !== "")) as Record<string, string>,
          ),
        );
      }
      refreshPack(qc, id);
      setFieldsChanged(false);
      setLinksChanged(false);
      setUnsaved(null);
    } catch (e) {
      console.error("Failed to save:", e);
      setUnsaved("fields");
    } finally {
      setSaving(false);
    }
  };

  const storeFiles = async (files: File[], onlyDocs: boolean) => {
    const read = await readDocFiles(files, onlyDocs).catch(() => []);
    try {
      for (const d of read) await skillsCloud.createDocument(id, d.name, d.content);
    } catch {
      /* the run stops at the failing file */
    }
    refreshPack(qc, id);
  };

  const openDoc = async (docId: string) => {
    if (openRow === `d${docId}`) {
      setOpenRow(null);
      return;
    }
    try {
      const d = await skillsCloud.getDocument(id, docId);
      setDraft(d.content ?? "");
      setOpenRow(`d${docId}`);
    } catch {
      /* the row stays closed */
    }
  };

  const saveDoc = async (docId: string) => {
    setDocSaving(true);
    try {
      await skillsCloud.updateDocument(id, docId, draft);
      refreshPack(qc, id);
      setOpenRow(null);
      setUnsaved(null);
    } catch {
      setUnsaved("doc");
    } finally {
      setDocSaving(false);
    }
  };

  const saveEndpoints = async (c: CustomIntegration) => {
    try {
      await skillsCloud.updateEndpointDocs(c.id, draft);
      refreshPack(qc, id);
      setOpenRow(null);
      setUnsaved(null);
    } catch {
      setUnsaved("endpoints");
    }
  };

  const validate = (c: CustomIntegration) => {
    window.dispatchEvent(
      new CustomEvent("corvu-config-request", {
        detail: { source: "validate_integration", name: c.service_name ?? "", message: validateMessage(c) },
      }),
    );
    onClose();
  };

  const insert = async (item: PickedItem) => {
    try {
      const d = await documentFromPick(item);
      if (d) {
        await skillsCloud.createDocument(id, d.name, d.content);
        refreshPack(qc, id);
      }
    } catch (e) {
      console.error("[skill-insert] Failed:", e);
    }
  };

  const dirty = fieldsChanged || linksChanged;
  return (
    <SkillDialog
      storageKey="corvu_edit_skill_pos"
      label="Edit Skill"
      title={<>Edit Skill {pack.data?.is_preset && <span className="tv-badge">Preset</span>}</>}
      onClose={onClose}
      actions={
        dirty && (
          <button type="button" className="ks-btn ks-btn-primary" disabled={saving || name.trim() === ""} onClick={() => void save()}>
            {saving ? "Saving..." : "Save Changes"}
          </button>
        )
      }
    >
      {!pack.data ? (
        <div className="lib-state" style={{ justifyContent: "center", padding: 30 }}>
          {pack.isError ? "Couldn't load this skill." : <Spinner size={16} />}
        </div>
      ) : (
        <>
          {unsaved === "fields" && dirty && <UnsavedLine onRetry={() => void save()} />}
          <div className="sv-fields">
            <label className="tv-field">
              <span className="tv-label">Name</span>
              <input className="tv-input" value={name} onChange={(e) => (setName(e.currentTarget.value), setFieldsChanged(true))} />
              {name.trim() === "" && <span className="sv-required">Name is required</span>}
            </label>
            <label className="tv-field">
              <span className="tv-label">Description</span>
              <input
                className="tv-input"
                value={description}
                onChange={(e) => (setDescription(e.currentTarget.value), setFieldsChanged(true))}
              />
            </label>
          </div>
          <Tabs look={SKILL_TABS} options={SKILL_TAB_OPTIONS} value={tab} onChange={setTab} />
          <DropArea onFiles={(f) => void storeFiles(f, true)}>
            {tab === "docs" ? (
              <>
                <DocsHeading onUpload={(f) => void storeFiles(f, false)} onInsert={() => setPicker(true)} />
                {(docs.data ?? []).length === 0 && selectedCustom.length === 0 && <p className="lib-empty">{EMPTY_DOCS}</p>}
                {docList.map((d) => (
                  <DocRow
                    key={d.id ?? d.title}
                    title={d.title || "Untitled"}
                    tag={d.is_endpoint_doc ? "Endpoints" : undefined}
                    words={d.word_count ?? 0}
                    open={openRow === `d${d.id}`}
                    onToggle={() => d.id && void openDoc(d.id)}
                    onRemove={() => d.id && removeDoc.mutate(d.id)}
                  >
                    <textarea
                      className="tv-json sv-editor"
                      aria-label={`${d.title ?? "Document"} text`}
                      value={draft}
                      onChange={(e) => setDraft(e.currentTarget.value)}
                    />
                    {unsaved === "doc" && <UnsavedLine onRetry={() => d.id && void saveDoc(d.id)} />}
                    <button type="button" className="ks-btn" disabled={docSaving} onClick={() => d.id && void saveDoc(d.id)}>
                      {docSaving ? "Saving..." : "Save"}
                    </button>
                  </DocRow>
                ))}
                {selectedCustom.map((c) => (
                  <EndpointRow
                    key={c.id}
                    c={c}
                    open={openRow === `c${c.id}`}
                    onToggle={() => {
                      setDraft(c.endpoint_documentation ?? "");
                      setOpenRow(openRow === `c${c.id}` ? null : `c${c.id}`);
                    }}
                    note="Not documented yet"
                    extra={
                      <button
                        type="button"
                        className="ks-btn"
                        onClick={(e) => {
                          e.stopPropagation();
                          validate(c);
                        }}
                      >
                        Validate
                      </button>
                    }
                  >
                    <textarea
                      className="tv-json sv-editor"
                      aria-label={`${c.service_name ?? ""} endpoints`}
                      value={draft}
                      onChange={(e) => setDraft(e.currentTarget.value)}
                    />
                    {unsaved === "endpoints" && <UnsavedLine onRetry={() => void saveEndpoints(c)} />}
                    <button type="button" className="ks-btn" onClick={() => void saveEndpoints(c)}>
                      Save
                    </button>
                  </EndpointRow>
                ))}
              </>
            ) : (
              <>
                <h4 className="lib-h4">Relevant Integrations</h4>
                <p className="tv-hint">Choose which integrations are relevant to this skill.</p>
                <IntegrationList
                  links={links}
                  onToggle={(l) => {
                    setLinks((cur) => toggleLink(cur, l));
                    setLinksChanged(true);
                  }}
                />
              </>
            )}
          </DropArea>
          <ContentPicker open={picker} onClose={() => setPicker(false)} onSelect={(item) => void insert(item)} />
        </>
      )}
    </SkillDialog>
  );
}
