// "Insert Content": pick one knowledge entry or one uploaded file to insert somewhere else.
import { useEffect, useMemo, useState } from "react";
import { filesCloud, knowledgeCloud, type KnowledgeEntry, type KnowledgeFolder, type Upload } from "../../queries/knowledge";
import { Spinner } from "../../ui/kit";
import { palette } from "../../ui/tokens";
import { fileColorFor, fileIconFor } from "../../ui/fileIcons";
import { FileGlyph, Glyph } from "./glyphs";
import { KNOWLEDGE_CSS } from "./styles";
import { DEFAULT_FOLDER_COLOR } from "./tree";

export type PickedKind = "knowledge" | "image" | "file";
export type PickedItem =
  | { knowledge_entry_id: string; name: string; source: "knowledge"; synced_to_cloud: true }
  | { file_id: string; name: string; mime_type: string | null; size_bytes: number | null; source: "uploaded"; synced_to_cloud: true };

export interface ContentPickerProps {
  open: boolean;
  onClose: () => void;
  onSelect: (item: PickedItem, kind: PickedKind) => void;
}

export function pickedEntry(e: KnowledgeEntry): [PickedItem, PickedKind] {
  return [{ knowledge_entry_id: e.id, name: e.title ?? "", source: "knowledge", synced_to_cloud: true }, "knowledge"];
}

export function pickedUpload(u: Upload): [PickedItem, PickedKind] {
  const mime = u.mime_type ?? null;
  return [
    { file_id: u.id, name: u.name, mime_type: mime, size_bytes: u.size_bytes ?? null, source: "uploaded", synced_to_cloud: true },
    mime?.startsWith("image/") ? "image" : "file",
  ];
}

export default function ContentPicker({ open, onClose, onSelect }: ContentPickerProps) {
  const [loading, setLoading] = useState(false);
  const [entries, setEntries] = useState<KnowledgeEntry[]>([]);
  const [folders, setFolders] = useState<KnowledgeFolder[]>([]);
  const [uploads, setUploads] = useState<Upload[]>([]);
  const [search, setSearch] = useState("");
  const [openFolders, setOpenFolders] = useState<Set<string>>(() => new Set());
  const [closed, setClosed] = useState<Set<string>>(() => new Set());

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    Promise.all([knowledgeCloud.list(200), knowledgeCloud.listFolders().catch(() => []), filesCloud.listUploads(200).catch(() => [])])
      .then(([e, f, u]) => {
        if (!live) return;
        setEntries(e);
        setFolders(f);
        setUploads(u);
      })
      .catch(() => undefined)
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open]);

  const needle = search.toLowerCase();
  const shownEntries = useMemo(() => entries.filter((e) => (e.title ?? "").toLowerCase().includes(needle)), [entries, needle]);
  const shownUploads = useMemo(() => uploads.filter((u) => u.name.toLowerCase().includes(needle)), [uploads, needle]);
  if (!open) return null;

  const choose = ([item, kind]: [PickedItem, PickedKind]) => {
    onSelect(item, kind);
    onClose();
  };
  const unfiled = shownEntries.filter((e) => !e.folder_id);
  const folderSections = folders
    .map((f) => ({ f, list: shownEntries.filter((e) => e.folder_id === f.id) }))
    .filter((s) => !needle || s.list.length > 0);
  const nothing = folderSections.length === 0 && unfiled.length === 0 && shownUploads.length === 0;
  const toggle = (set: Set<string>, id: string) => {
    const n = new Set(set);
    if (n.has(id)) n.delete(id);
    else n.add(id);
    return n;
  };

  const entryRow = (e: KnowledgeEntry, color: string) => (
    <button key={e.id} type="button" className="ks-row ks-plain" style={{ paddingLeft: 26 }} onClick={() => choose(pickedEntry(e))}>
      <Glyph name="document" color={color} />
      <span className="ks-name">{e.title || "Untitled"}</span>
    </button>
  );
  const header = (id: string, label: string, count: number | null, isOpen: boolean, onToggle: () => void, dot?: string) => (
    <button type="button" className="ks-section" aria-expanded={isOpen} onClick={onToggle}>
      <Glyph name="chevron" size={10} style={{ transform: isOpen ? "rotate(90deg)" : undefined }} />
      {dot && <span className="ks-dot" style={{ background: dot }} />}
      <span style={{ textTransform: "none", letterSpacing: 0, fontFamily: "inherit", fontSize: 12.5, color: palette.body }}>{label}</span>
      {count !== null && <span className="ks-count">{count}</span>}
    </button>
  );

  return (
    <div className="ks-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <style>{KNOWLEDGE_CSS}</style>
      <div
        className="ks-dialog"
        role="dialog"
        aria-label="Insert Content"
        style={{ width: 440, padding: 0, display: "flex", flexDirection: "column", maxHeight: "76vh" }}
      >
        <header style={{ display: "flex", alignItems: "center", padding: "16px 18px 10px" }}>
          <h3 style={{ margin: 0, flex: 1 }}>Insert Content</h3>
          <button type="button" className="ks-icon-btn" aria-label="Close" onClick={onClose}>
            <Glyph name="close" />
          </button>
        </header>
        <label className="ks-search">
          <Glyph name="search" size={12} color={palette.muted} />
          <input
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
            placeholder="Search entries and files..."
            aria-label="Search entries and files"
            autoFocus
          />
        </label>
        <div className="ks-scroll" style={{ padding: "2px 12px 14px" }}>
          {loading ? (
            <div style={{ display: "flex", justifyContent: "center", padding: 20 }}>
              <Spinner size={16} />
            </div>
          ) : nothing ? (
            <div className="ks-empty ks-center">{needle ? "No matches" : "No entries or files yet"}</div>
          ) : (
            <>
              {folderSections.map(({ f, list }) => (
                <div key={f.id}>
                  {header(
                    f.id,
                    f.name,
                    list.length,
                    openFolders.has(f.id),
                    () => setOpenFolders((s) => toggle(s, f.id)),
                    f.color || DEFAULT_FOLDER_COLOR,
                  )}
                  {openFolders.has(f.id) && list.map((e) => entryRow(e, f.color || DEFAULT_FOLDER_COLOR))}
                </div>
              ))}
              {unfiled.length > 0 && (
                <div>
                  {header("unfiled", folders.length === 0 ? "Documents" : "Unfiled", unfiled.length, !closed.has("unfiled"), () =>
                    setClosed((s) => toggle(s, "unfiled")),
                  )}
                  {!closed.has("unfiled") && unfiled.map((e) => entryRow(e, DEFAULT_FOLDER_COLOR))}
                </div>
              )}
              {shownUploads.length > 0 && (
                <div>
                  {header("uploads", "Uploads", shownUploads.length, !closed.has("uploads"), () => setClosed((s) => toggle(s, "uploads")))}
                  {!closed.has("uploads") &&
                    shownUploads.map((u) => (
                      <button
                        key={u.id}
                        type="button"
                        className="ks-row ks-plain"
                        style={{ paddingLeft: 26 }}
                        onClick={() => choose(pickedUpload(u))}
                      >
                        <FileGlyph kind={fileIconFor(u.name)} color={fileColorFor(u.name)} />
                        <span className="ks-name">{u.name}</span>
                      </button>
                    ))}
                </div>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
