// One knowledge entry: rendered markdown, its title, tags and source text edited in place, its
// wikilinks followed, its export as a ".md" file, the user's focus reported, and the entry's
// file written after each edit.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAuthStore } from "../../state/auth";
import { useToastsBelow } from "../../state/toasts";
import { useSwarmStore } from "../../state/world";
import { isDesktopApp } from "../../queries/desktop";
import { knowledgeCloud, reportViewFocus, type KnowledgeEntry } from "../../queries/knowledge";
import { Spinner } from "../../ui/kit";
import { UnsavedLine } from "../../ui/viewKit";
import { exportEntry, writeEntryFile } from "./exporting";
import { Glyph } from "./glyphs";
import { MarkdownContent, useWikilinkResolver } from "../../ui/MarkdownContent";
import { announceTitle, EXTERNAL_UPDATE, TITLE_CHANGED, wordCount } from "./notices";
import { KNOWLEDGE_CSS } from "./styles";

export interface KnowledgeEntryViewProps {
  entryId: string;
  onClose?: () => void;
  portalId?: string;
}

const SAVED_MS = 1500;

/** What a viewer may change: own entries everything; a shared entry only with "edit". */
export function entryRights(entry: Pick<KnowledgeEntry, "permission"> | null, shared: boolean) {
  const editable = !shared || entry?.permission === "edit";
  return { editable, tags: !shared, renamable: editable };
}

export default function KnowledgeEntryView({ entryId, onClose, portalId }: KnowledgeEntryViewProps) {
  const signedIn = useAuthStore((s) => s.jwt !== null && s.jwt !== undefined && s.jwt !== "");
  const shared = !!portalId;
  const [entry, setEntry] = useState<KnowledgeEntry | null>(null);
  const [loading, setLoading] = useState(false);
  const [draft, setDraft] = useState("");
  const [editing, setEditing] = useState(false);
  const [saved, setSaved] = useState(false);
  const [titleDraft, setTitleDraft] = useState<string | null>(null);
  const [tagDraft, setTagDraft] = useState<string | null>(null);
  // What a failed save left behind: the typed source, and whether the title or a tag did not save.
  const [unsaved, setUnsaved] = useState<string | null>(null);
  const [titleFailed, setTitleFailed] = useState(false);
  const [tagFailed, setTagFailed] = useState(false);
  const titleBusy = useRef(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const editorRef = useRef<HTMLTextAreaElement | null>(null);
  // Notices keep below the title, its buttons, the tags and the meta line.
  const headBottom = useRef<HTMLDivElement | null>(null);
  useToastsBelow(headBottom, entry !== null);
  const entryRef = useRef(entry);
  entryRef.current = entry;
  const editingRef = useRef(editing);
  editingRef.current = editing;

  const rights = entryRights(entry, shared);
  const resolve = useWikilinkResolver(!shared);

  const flashSaved = () => {
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
  };
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);
  useEffect(() => {
    setUnsaved(null);
    setTitleFailed(false);
    setTagFailed(false);
  }, [entryId, portalId]);

  // Loading.
  useEffect(() => {
    if (!entryId || !signedIn) return;
    let live = true;
    if (!entryRef.current) setLoading(true);
    setEditing(false);
    const read = shared ? knowledgeCloud.getShared(portalId!, entryId) : knowledgeCloud.get(entryId);
    read.then(
      (e) => {
        if (!live) return;
        setEntry(e);
        setDraft(e?.content ?? "");
        setLoading(false);
        if (e && !shared) {
          reportViewFocus({
            focus_type: "knowledge_entry",
            focus_id: e.id,
            focus_path: `Document: "${e.title || "Untitled"}" (id=${e.id})`,
          }).catch(() => undefined);
        }
      },
      () => live && setLoading(false),
    );
    return () => {
      live = false;
    };
  }, [entryId, portalId, shared, signedIn]);

  // Focus while reading or editing.
  const title = entry?.title ?? "";
  const firstFocus = useRef(true);
  useEffect(() => {
    if (!entry || shared) return;
    if (firstFocus.current) {
      firstFocus.current = false;
      return;
    }
    reportViewFocus({
      focus_type: "knowledge_entry",
      focus_id: entry.id,
      focus_path: `Document: "${title || "Untitled"}" — ${editing ? "editing" : "reading"} (id=${entry.id})`,
    }).catch(() => undefined);
  }, [editing, title]);

  // Updates from elsewhere.
  useEffect(() => {
    const onTitle = (e: Event) => {
      const d = (e as CustomEvent<{ id?: unknown; title?: unknown }>).detail;
      if (d?.id === entryId && typeof d.title === "string") setEntry((cur) => (cur ? { ...cur, title: d.title as string } : cur));
    };
    const onExternal = (e: Event) => {
      const d = (e as CustomEvent<{ id?: unknown }>).detail;
      if (d?.id !== entryId || editingRef.current || shared) return;
      knowledgeCloud.get(entryId).then(
        (fresh) => {
          if (!fresh || editingRef.current) return;
          setEntry(fresh);
          setDraft(fresh.content ?? "");
        },
        () => undefined,
      );
    };
    window.addEventListener(TITLE_CHANGED, onTitle);
    window.addEventListener(EXTERNAL_UPDATE, onExternal);
    return () => {
      window.removeEventListener(TITLE_CHANGED, onTitle);
      window.removeEventListener(EXTERNAL_UPDATE, onExternal);
    };
  }, [entryId, shared]);

  // The editor grows with its text.
  useEffect(() => {
    const el = editorRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [draft, editing]);

  const writeFile = useCallback(
    (e: KnowledgeEntry, changes: Parameters<typeof writeEntryFile>[1]) => {
      if (!shared) void writeEntryFile(e, changes).catch(() => undefined);
    },
    [shared],
  );

  const startEditing = () => {
    if (!rights.editable || !entry) return;
    setDraft(unsaved ?? entry.content ?? "");
    setEditing(true);
    setTimeout(() => editorRef.current?.focus(), 0);
  };

  const saveText = async (e: KnowledgeEntry, text: string) => {
    const words = wordCount(text);
    try {
      await knowledgeCloud.update(e.id, { content: text, word_count: words });
      const next = { ...e, content: text, word_count: words };
      setEntry(next);
      setUnsaved(null);
      flashSaved();
      writeFile(next, {});
    } catch (err) {
      console.error("Failed to save knowledge entry:", err);
      // Editing stops either way; the typed text stays, to be saved again or edited on.
      setUnsaved(text);
      setDraft(text);
    }
  };

  const save = async () => {
    const e = entryRef.current;
    if (!e || !editingRef.current) return;
    editingRef.current = false;
    const text = editorRef.current?.value ?? draft;
    setEditing(false);
    if (text === (e.content ?? "")) {
      setUnsaved(null);
      return;
    }
    await saveText(e, text);
  };

  const retrySave = () => {
    const e = entryRef.current;
    if (e && unsaved !== null) void saveText(e, unsaved);
  };

  const commitTitle = async () => {
    const e = entryRef.current;
    const typed = titleDraft ?? "";
    const next = typed.trim();
    setTitleDraft(null);
    if (!e || titleBusy.current || !next || next === (e.title ?? "")) {
      setTitleFailed(false);
      return;
    }
    titleBusy.current = true;
    try {
      await knowledgeCloud.update(e.id, { title: next });
      setTitleFailed(false);
      setEntry((cur) => (cur ? { ...cur, title: next } : cur));
      announceTitle(e.id, next);
      useSwarmStore.getState().invalidateKnowledgeGraph();
      writeFile(e, { title: next });
    } catch {
      // The old title stays in the cloud; the typed one is offered again.
      setTitleFailed(true);
      setTitleDraft(typed);
    } finally {
      titleBusy.current = false;
    }
  };

  const changeTags = async (tags: string[], typed?: string) => {
    const e = entryRef.current;
    if (!e) return;
    const old = e.tags ?? [];
    setEntry({ ...e, tags });
    try {
      await knowledgeCloud.update(e.id, { tags });
      setTagFailed(false);
      flashSaved();
      writeFile(e, { tags });
    } catch (err) {
      setEntry((cur) => (cur ? { ...cur, tags: old } : cur));
      console.error("Failed to update tags:", err);
      setTagFailed(true);
      // A typed tag goes back into its field.
      if (typed !== undefined) setTagDraft(typed);
    }
  };

  const addTag = (raw: string) => {
    setTagDraft(null);
    const tag = raw.trim().toLowerCase();
    const tags = entry?.tags ?? [];
    if (!tag || tags.some((t) => t.toLowerCase() === tag)) return;
    void changeTags([...tags, tag], raw);
  };

  if (loading && !entry) {
    return (
      <div className="kev-root" style={{ alignItems: "center", justifyContent: "center" }}>
        <style>{KNOWLEDGE_CSS}</style>
        <Spinner size={18} />
      </div>
    );
  }
  if (!entry) {
    return (
      <div className="kev-root" style={{ alignItems: "center", justifyContent: "center" }}>
        <style>{KNOWLEDGE_CSS}</style>
        <span className="kev-empty" style={{ cursor: "default" }}>
          Entry not found
        </span>
      </div>
    );
  }

  const tags = entry.tags ?? [];
  const links = entry.wikilinks ?? [];
  return (
    <article className="kev-root" data-testid="knowledge-entry" aria-label={entry.title || "Untitled"}>
      <style>{KNOWLEDGE_CSS}</style>
      <header className="kev-header">
        {titleDraft !== null ? (
          <input
            className="kev-title-input"
            aria-label="Title"
            value={titleDraft}
            autoFocus
            onFocus={(e) => e.currentTarget.select()}
            onChange={(e) => setTitleDraft(e.currentTarget.value)}
            onBlur={() => void commitTitle()}
            onKeyDown={(e) => {
              if (e.key === "Enter") void commitTitle();
              if (e.key === "Escape") {
                setTitleDraft(null);
                setTitleFailed(false);
              }
            }}
          />
        ) : (
          <h1
            className="kev-title"
            title={rights.renamable ? "Click to rename" : undefined}
            style={rights.renamable ? undefined : { cursor: "default" }}
            onClick={() => rights.renamable && setTitleDraft(entry.title ?? "")}
          >
            {entry.title || "Untitled"}
          </h1>
        )}
        {saved && <span className="kev-saved">Saved</span>}
        {rights.editable && !editing && (
          <button type="button" className="ks-btn" onClick={startEditing}>
            Edit source
          </button>
        )}
        {isDesktopApp() && (
          <button
            type="button"
            className="ks-icon-btn"
            aria-label="Download as .md"
            title="Download as .md"
            onClick={() => void exportEntry(entry).catch((err) => console.error("Export failed:", err))}
          >
            <Glyph name="download" />
          </button>
        )}
        {onClose && (
          <button type="button" className="ks-icon-btn" aria-label="Close document" title="Close document" onClick={onClose}>
            <Glyph name="close" />
          </button>
        )}
      </header>
      {titleFailed && <UnsavedLine text="The new title didn't save. Your text is still here; try again." />}
      {(rights.tags || tags.length > 0) && (
        <div className="kev-tags">
          {tags.map((t) => (
            <span key={t} className="kev-tag">
              {t}
              {rights.tags && (
                <button type="button" aria-label={`Remove tag ${t}`} onClick={() => void changeTags(tags.filter((x) => x !== t))}>
                  <Glyph name="close" size={10} />
                </button>
              )}
            </span>
          ))}
          {rights.tags &&
            (tagDraft !== null ? (
              <input
                className="kev-tag-input"
                placeholder="tag"
                aria-label="New tag"
                autoFocus
                value={tagDraft}
                onChange={(e) => setTagDraft(e.currentTarget.value)}
                onBlur={(e) => addTag(e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") addTag(e.currentTarget.value);
                  if (e.key === "Escape") {
                    setTagDraft(null);
                    setTagFailed(false);
                  }
                }}
              />
            ) : (
              <button type="button" className="kev-add-tag" onClick={() => setTagDraft("")}>
                + tag
              </button>
            ))}
        </div>
      )}
      {tagFailed && <UnsavedLine text="The tag change didn't save — the tags are as they were. Try again." />}
      <div className="kev-meta" ref={headBottom}>
        <span>{`${entry.word_count ?? 0} words`}</span>
        <span>{`v${entry.version ?? 1}`}</span>
        {entry.updated_at && <span>{`Updated ${new Date(entry.updated_at).toLocaleDateString()}`}</span>}
        {rights.editable && !editing && <span>Double-click to edit</span>}
      </div>
      <div className="kev-body">
        {!editing && unsaved !== null && (
          <UnsavedLine
            onRetry={retrySave}
            onEdit={startEditing}
            onDiscard={() => {
              setUnsaved(null);
              setDraft(entry.content ?? "");
            }}
          />
        )}
        {editing ? (
          <textarea
            ref={editorRef}
            className="kev-editor"
            aria-label="Document source"
            value={draft}
            onChange={(e) => setDraft(e.currentTarget.value)}
            onBlur={() => void save()}
            onKeyDown={(e) => {
              if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
                e.preventDefault();
                void save();
              }
              if (e.key === "Escape") {
                setDraft(entry.content ?? "");
                setUnsaved(null);
                editingRef.current = false;
                setEditing(false);
              }
            }}
          />
        ) : entry.content ? (
          <div onDoubleClick={startEditing}>
            <MarkdownContent content={entry.content} interactive={!shared} />
          </div>
        ) : (
          <span className="kev-empty" onClick={startEditing}>
            Empty — click to add content
          </span>
        )}
        {links.length > 0 && (
          <section className="kev-linked">
            <h4>Linked</h4>
            {links.map((name) => {
              const id = shared ? null : resolve(name);
              return id ? (
                <button
                  key={name}
                  type="button"
                  className="kev-chip kev-chip-live"
                  title={`Open ${name}`}
                  onClick={() => useSwarmStore.getState().openKnowledgeEntry(id)}
                >
                  {`[[${name}]]`}
                </button>
              ) : (
                <span key={name} className="kev-chip" title="No matching entry">
                  {`[[${name}]]`}
                </span>
              );
            })}
          </section>
        )}
      </div>
    </article>
  );
}
