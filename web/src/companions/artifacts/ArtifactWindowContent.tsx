// The body of the artifact window (and of an artifact's own pop-out): a knowledge entry to read
// and edit in place, a file previewed by its type, or a card saying why it can't be shown.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { fetchPreviewText, saveKnowledgeContent } from "../../queries/artifacts";
import { failureStatus } from "../../queries/knowledge";
import { libraryArtifactKey, type LibraryArtifact } from "../../queries/library";
import { openSafeHref } from "../../ui/safeHref";
import { fonts } from "../../ui/tokens";
import { useLibraryArtifact } from "../../queries/useLibraryArtifact";
import { ChatIcon, SpinIcon } from "../chat/icons";
import { MarkdownContent } from "../../ui/MarkdownContent";
import "../chat/chat.css";

export const KE_EXTERNAL_UPDATE_EVENT = "ke-external-update";

/** Bytes as "512 B", "2.0 KB" or "3.4 MB"; nothing without a size. */
export function formatBytes(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return "";
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

function shortTime(iso: string | null | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

type MetaFields = Pick<LibraryArtifact, "artifact_type" | "word_count" | "updated_at" | "created_at" | "mime_type" | "size_bytes">;

/** The artifact's one-line description: words and time for an entry, type and size for a file. */
export function artifactMetaLine(a: MetaFields): string {
  const parts =
    a.artifact_type === "knowledge_entry"
      ? [typeof a.word_count === "number" ? `${a.word_count.toLocaleString()} words` : "", shortTime(a.updated_at ?? a.created_at)]
      : [a.mime_type ?? "", formatBytes(a.size_bytes)];
  return parts.filter((p) => p !== "").join(" · ");
}

const SCAN_REASONS: Record<string, string> = {
  scanning: "Still scanning this file — check back in a moment.",
  infected: "This file failed a security scan and can't be opened.",
  scan_failed: "This file couldn't be scanned and can't be opened.",
};
const NO_PREVIEW = "This file isn't available to preview.";

const muted = "rgba(255,255,255,0.55)";
const centre: CSSProperties = {
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  height: "100%",
  minHeight: 120,
  color: muted,
  fontSize: 12,
};

function Centered({ children }: { children: React.ReactNode }) {
  return <div style={centre}>{children}</div>;
}

function FileCard({ artifact, reason }: { artifact: LibraryArtifact; reason?: string }) {
  const facts = [artifact.mime_type ?? "", formatBytes(artifact.size_bytes)].filter((p) => p !== "").join(" · ") || "File";
  return (
    <div
      style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 10, padding: "36px 20px", textAlign: "center" }}
      data-testid="artifact-file-card"
    >
      <div
        style={{
          width: 48,
          height: 48,
          borderRadius: 12,
          display: "grid",
          placeItems: "center",
          background: "rgba(255,109,0,0.1)",
          border: "1px solid rgba(255,109,0,0.25)",
        }}
      >
        <ChatIcon name="file" size={22} color="#FF8C42" />
      </div>
      <div style={{ fontSize: 13, fontWeight: 600, color: "rgba(255,255,255,0.92)" }}>{artifact.title || "Untitled file"}</div>
      <div style={{ fontSize: 11, color: muted, fontFamily: fonts.mono }}>{facts}</div>
      {reason && <div style={{ fontSize: 12, color: "rgba(255,255,255,0.7)", maxWidth: 360 }}>{reason}</div>}
      {!reason && artifact.content_url && (
        <button type="button" className="aw-button aw-primary" onClick={() => openSafeHref(artifact.content_url)}>
          Open file
        </button>
      )}
    </div>
  );
}

function TextPreview({ url }: { url: string }) {
  const q = useQuery({ queryKey: ["artifact-preview-text", url], queryFn: () => fetchPreviewText(url), retry: false, staleTime: 30_000 });
  if (q.isPending)
    return (
      <Centered>
        <SpinIcon size={16} />
      </Centered>
    );
  if (q.isError) return <Centered>Couldn't load a preview — try opening the file instead.</Centered>;
  return (
    <pre
      style={{
        margin: 0,
        padding: 16,
        fontFamily: fonts.mono,
        fontSize: 11,
        lineHeight: 1.6,
        color: "rgba(255,255,255,0.78)",
        whiteSpace: "pre-wrap",
        wordBreak: "break-word",
      }}
    >
      {q.data}
    </pre>
  );
}

function FileView({ artifact }: { artifact: LibraryArtifact }) {
  const scan = artifact.scan_status;
  if (scan && scan !== "clean") return <FileCard artifact={artifact} reason={SCAN_REASONS[scan] ?? NO_PREVIEW} />;
  const url = artifact.content_url;
  if (!url) return <FileCard artifact={artifact} reason={NO_PREVIEW} />;
  const mime = artifact.mime_type ?? "";
  if (mime.startsWith("image/"))
    return (
      <div style={{ display: "flex", alignItems: "center", justifyContent: "center", height: "100%", padding: 12 }}>
        <img src={url} alt={artifact.title ?? ""} style={{ maxWidth: "100%", maxHeight: "100%", objectFit: "contain", borderRadius: 8 }} />
      </div>
    );
  if (mime === "application/pdf")
    return (
      <iframe
        title={artifact.title ?? "Document"}
        src={url}
        style={{ width: "100%", height: "100%", border: "none", background: "#fff" }}
      />
    );
  if (mime.startsWith("text/") || mime === "application/json") return <TextPreview url={url} />;
  return <FileCard artifact={artifact} />;
}

function EntryEditor({ artifact }: { artifact: LibraryArtifact }) {
  const client = useQueryClient();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [saved, setSaved] = useState(false);
  const savingRef = useRef(false);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);

  useEffect(() => {
    if (!editing) return;
    const onUpdate = (e: Event) => {
      const id = (e as CustomEvent<{ id?: unknown }>).detail?.id;
      if (String(id) === artifact.id && !savingRef.current) setConflict(true);
    };
    window.addEventListener(KE_EXTERNAL_UPDATE_EVENT, onUpdate);
    return () => window.removeEventListener(KE_EXTERNAL_UPDATE_EVENT, onUpdate);
  }, [editing, artifact.id]);

  useEffect(() => {
    if (editing) area.current?.focus();
  }, [editing]);

  const startEdit = () => {
    setDraft(artifact.content ?? "");
    setError(false);
    setConflict(false);
    setEditing(true);
  };
  const cancel = () => {
    setEditing(false);
    setError(false);
    setConflict(false);
  };
  const save = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(false);
    try {
      const reply = await saveKnowledgeContent(artifact.id, draft);
      client.setQueryData<LibraryArtifact>(libraryArtifactKey(artifact.id), (old) =>
        old
          ? {
              ...old,
              content: reply.content ?? draft,
              word_count: reply.word_count ?? old.word_count,
              updated_at: reply.updated_at ?? old.updated_at,
            }
          : old,
      );
      setEditing(false);
      setConflict(false);
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), 1500);
    } catch {
      setError(true);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
      e.preventDefault();
      void save();
    }
  };

  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div style={{ display: "flex", justifyContent: "flex-end", gap: 6, padding: "8px 12px 0" }}>
        {saved && !editing && (
          <span style={{ display: "inline-flex", alignItems: "center", gap: 4, fontSize: 11, color: "#2BD576" }}>
            <ChatIcon name="check" size={12} /> Saved
          </span>
        )}
        {!editing ? (
          <button type="button" className="aw-button" onClick={startEdit}>
            <ChatIcon name="pencil" size={12} /> Edit
          </button>
        ) : (
          <>
            <button type="button" className="aw-button" onClick={cancel} disabled={saving}>
              Cancel
            </button>
            <button type="button" className="aw-button aw-primary" onClick={() => void save()} disabled={saving}>
              {saving ? (
                <>
                  <SpinIcon size={12} /> Saving
                </>
              ) : (
                "Save"
              )}
            </button>
          </>
        )}
      </div>
      {error && (
        <div style={{ margin: "8px 12px 0", fontSize: 11, color: "#ef4444" }}>Couldn't save — your edits are still here. Try again.</div>
      )}
      {conflict && (
        <div
          role="alert"
          style={{
            margin: "8px 12px 0",
            padding: "8px 10px",
            borderRadius: 8,
            fontSize: 11,
            color: "#f59e0b",
            background: "rgba(245,158,11,0.08)",
            border: "1px solid rgba(245,158,11,0.3)",
          }}
        >
          This document changed elsewhere while you were editing. Saving now overwrites that change with what's here.
        </div>
      )}
      <div style={{ flex: 1, minHeight: 0, overflow: "auto", padding: "10px 18px 18px" }}>
        {editing ? (
          <textarea
            ref={area}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={onKey}
            placeholder="Start writing…"
            spellCheck={false}
            aria-label="Entry text"
            style={{
              width: "100%",
              height: "100%",
              minHeight: 260,
              resize: "none",
              background: "rgba(255,255,255,0.03)",
              border: "1px solid rgba(255,255,255,0.08)",
              borderRadius: 10,
              color: "rgba(255,255,255,0.86)",
              padding: 12,
              fontFamily: fonts.mono,
              fontSize: 12,
              lineHeight: 1.6,
              outline: "none",
            }}
          />
        ) : artifact.content ? (
          <MarkdownContent content={artifact.content} interactive={false} />
        ) : (
          <p style={{ fontSize: 12, color: muted }}>This entry doesn't have any content yet — click Edit to add some.</p>
        )}
      </div>
    </div>
  );
}

export function ArtifactWindowContent({ artifactId }: { artifactId: string }) {
  const q = useLibraryArtifact(artifactId);
  if (q.isPending)
    return (
      <Centered>
        <SpinIcon size={16} />
      </Centered>
    );
  if (q.isError)
    return (
      <Centered>
        {failureStatus(q.error) === 404 ? "This artifact no longer exists — it may have been removed." : "Couldn't load this artifact."}
      </Centered>
    );
  const a = q.data;
  if (a.artifact_type === "knowledge_entry") return <EntryEditor artifact={a} />;
  if (a.artifact_type === "file") return <FileView artifact={a} />;
  return <FileCard artifact={a} reason="This kind of artifact can't be previewed yet." />;
}

export default ArtifactWindowContent;
