// The kanban block: records as cards in columns by a grouping field. Moving a card or renaming a
// column shows at once and is taken back when the cloud refuses it; a card opens its details.
import { useEffect, useMemo, useRef, useState } from "react";
import { patchRecord } from "../../../queries/dashboards";
import { notifyFailure, tones, UnsavedLine, useClickOutside } from "../../../ui/viewKit";
import { columnList, columnValue, detailsPlace, dropIndex, editedValue, initialOrder, moveColumn, prettyKey } from "./kanban";
import { useBinding } from "./useBinding";
import { cellValue, type DataRecord } from "./values";
import type { BlockProps } from "./types";

const MOVE_PX = 5;
const kanbanNoticeId = () => `kanban-error-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
const str = (v: unknown) => (typeof v === "string" ? v : "");

function displayValue(v: unknown): string {
  if (typeof v === "string" && /^\d{4}-\d{2}-\d{2}/.test(v) && !Number.isNaN(Date.parse(v)))
    return new Date(v).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
  return cellValue(v);
}

/** A card field that did not save: its typed text, reopened in the field to send again. */
interface Unsaved {
  field: string;
  text: string;
}

function InlineField({
  value,
  onCommit,
  strong,
  label,
  again,
}: {
  value: unknown;
  onCommit: (v: unknown, typed: string) => void;
  strong?: boolean;
  label: string;
  again?: Unsaved | undefined;
}) {
  const [editing, setEditing] = useState(again !== undefined);
  const [text, setText] = useState(again?.text ?? "");
  const done = useRef(false);
  useEffect(() => {
    if (!again) return;
    done.current = false;
    setText(again.text);
    setEditing(true);
  }, [again]);
  const commit = () => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    if (text === String(value ?? "")) return;
    onCommit(editedValue(value, text), text);
  };
  if (editing)
    return (
      <>
        <input
          className="wv-input"
          aria-label={label}
          ref={(el) => void (el && requestAnimationFrame(() => el.focus()))}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            if (e.key === "Escape") {
              done.current = true;
              setEditing(false);
            }
          }}
        />
        {again && (
          <UnsavedLine text="Not saved — the card kept its old value. Your text is still in the field; press Enter to try again." />
        )}
      </>
    );
  return (
    <button
      type="button"
      style={{
        background: "none",
        border: "none",
        color: strong ? tones.heading : tones.body,
        font: "inherit",
        fontWeight: strong ? 600 : 400,
        padding: 0,
        cursor: "text",
        textAlign: "left",
      }}
      onClick={() => {
        done.current = false;
        setText(String(value ?? ""));
        setEditing(true);
      }}
    >
      {displayValue(value)} <span className="wv-muted">✎</span>
    </button>
  );
}

function Details({
  record,
  anchor,
  titleField,
  subtitleField,
  unsaved,
  onUnsaved,
  onClose,
}: {
  record: DataRecord;
  anchor: DOMRect | null;
  titleField: string;
  subtitleField: string;
  unsaved: Unsaved | undefined;
  onUnsaved: (u: Unsaved | undefined) => void;
  onClose: () => void;
}) {
  const [overlay, setOverlay] = useState<Record<string, unknown>>({});
  const [saving, setSaving] = useState(0);
  const ref = useClickOutside<HTMLDivElement>(true, onClose);
  const data = { ...record.data, ...overlay };
  const place = detailsPlace(anchor ? { left: anchor.left, bottom: anchor.bottom } : null, {
    width: window.innerWidth,
    height: window.innerHeight,
  });
  const save = async (field: string, value: unknown, typed: string) => {
    setOverlay((o) => ({ ...o, [field]: value }));
    setSaving((n) => n + 1);
    try {
      await patchRecord(record.id, { [field]: value });
      record.data = { ...record.data, [field]: value };
      if (unsaved?.field === field) onUnsaved(undefined);
    } catch (e) {
      console.error("[kanban] Record save failed:", e);
      setOverlay((o) => {
        const rest = { ...o };
        delete rest[field];
        return rest;
      });
      // The details come back (also when a click outside closed them) with the typed text in its field.
      onUnsaved({ field, text: typed });
    } finally {
      setSaving((n) => n - 1);
    }
  };
  const others = Object.keys(data).filter((k) => k !== titleField && k !== subtitleField);
  return (
    <div ref={ref} className="kb-details" role="dialog" aria-label="Details" style={place}>
      <div style={{ display: "flex", justifyContent: "space-between", marginBottom: 8 }}>
        <span className="wv-field-label">Details</span>
        {saving > 0 && <span className="wv-muted">Saving...</span>}
        <button type="button" className="wv-icon-btn" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {titleField && data[titleField] !== undefined && (
        <div className="kb-field">
          <InlineField
            strong
            label={prettyKey(titleField)}
            value={data[titleField]}
            again={unsaved?.field === titleField ? unsaved : undefined}
            onCommit={(v, typed) => void save(titleField, v, typed)}
          />
        </div>
      )}
      {subtitleField && data[subtitleField] !== undefined && (
        <div className="kb-field">
          <InlineField
            label={prettyKey(subtitleField)}
            value={data[subtitleField]}
            again={unsaved?.field === subtitleField ? unsaved : undefined}
            onCommit={(v, typed) => void save(subtitleField, v, typed)}
          />
        </div>
      )}
      {others.map((k) => (
        <div key={k} className="kb-field">
          <div className="wv-field-label">{prettyKey(k)}</div>
          <InlineField
            label={prettyKey(k)}
            value={data[k]}
            again={unsaved?.field === k ? unsaved : undefined}
            onCommit={(v, typed) => void save(k, v, typed)}
          />
        </div>
      ))}
      {record.created_at && (
        <div className="wv-muted" style={{ marginTop: 8 }}>
          Created {new Date(record.created_at).toLocaleDateString()}
        </div>
      )}
    </div>
  );
}

interface CardDrag {
  recordId: string;
  originCol: string;
  sx: number;
  sy: number;
  x: number;
  y: number;
  moved: boolean;
  target: string | null;
}

export function KanbanBlock({ block }: BlockProps) {
  const b = useBinding(block.dataBinding);
  const groupField = str(block.groupField);
  const titleField = str(block.titleField);
  const subtitleField = str(block.subtitleField);
  const preset = useMemo(() => (Array.isArray(block.columns) ? (block.columns as unknown[]).map(String) : []), [block.columns]);
  const [overrides, setOverrides] = useState<Map<string, string>>(new Map());
  const [order, setOrder] = useState<string[] | null>(null);
  const [drag, setDrag] = useState<CardDrag | null>(null);
  const [colDrag, setColDrag] = useState<{ name: string; sx: number; x: number; moved: boolean; drop: number | null } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const [details, setDetails] = useState<{ record: DataRecord; anchor: DOMRect | null; unsaved?: Unsaved } | null>(null);
  const colRefs = useRef(new Map<string, HTMLDivElement>());

  useEffect(() => {
    if (order === null && b.records.length > 0) setOrder(initialOrder(b.records, groupField, preset));
  }, [b.records, order, groupField, preset]);

  const columns = columnList(b.records, groupField, overrides, preset, order);
  const boxes = () => columns.map((c) => colRefs.current.get(c)?.getBoundingClientRect() ?? new DOMRect());
  const columnAt = (x: number, y: number) =>
    columns.find((c) => {
      const r = colRefs.current.get(c)?.getBoundingClientRect();
      return r && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    }) ?? null;

  const setOverride = (id: string, col: string | null) =>
    setOverrides((m) => {
      const n = new Map(m);
      if (col === null) n.delete(id);
      else n.set(id, col);
      return n;
    });

  useEffect(() => {
    if (!drag && !colDrag) return;
    const move = (e: PointerEvent) => {
      if (drag) {
        const moved = drag.moved || Math.abs(e.clientX - drag.sx) > MOVE_PX || Math.abs(e.clientY - drag.sy) > MOVE_PX;
        setDrag({ ...drag, x: e.clientX, y: e.clientY, moved, target: columnAt(e.clientX, e.clientY) });
      } else if (colDrag) {
        const moved = colDrag.moved || Math.abs(e.clientX - colDrag.sx) > MOVE_PX;
        setColDrag({ ...colDrag, x: e.clientX, moved, drop: dropIndex(boxes(), e.clientX) });
      }
    };
    const up = () => {
      if (drag) {
        const d = drag;
        setDrag(null);
        if (!d.moved) {
          const rec = b.records.find((r) => r.id === d.recordId);
          const el = document.querySelector(`[data-kanban-card="${CSS.escape(d.recordId)}"]`);
          if (rec) setDetails({ record: rec, anchor: el?.getBoundingClientRect() ?? null });
          return;
        }
        if (d.target && d.target !== d.originCol) {
          const target = d.target;
          setOverride(d.recordId, target);
          patchRecord(d.recordId, { [groupField]: target }).catch((e: unknown) => {
            console.error("[kanban] Card move failed:", e);
            setOverride(d.recordId, null);
            notifyFailure(kanbanNoticeId(), "Couldn't move that card. It's back where it was — try again.");
          });
        }
      } else if (colDrag) {
        const c = colDrag;
        setColDrag(null);
        if (c.moved && c.drop !== null) setOrder(moveColumn(columns, c.name, c.drop));
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  });

  const rename = async (oldName: string) => {
    const name = renameText.trim();
    setRenaming(null);
    if (name === "" || name === oldName) return;
    setOrder((o) => (o ?? columns).map((c) => (c === oldName ? name : c)));
    const affected = b.records.filter(
      (r) => r.data[groupField] !== undefined && r.data[groupField] !== null && String(r.data[groupField]) === oldName,
    );
    if (affected.length === 0) return;
    setOverrides((m) => {
      const n = new Map(m);
      for (const r of affected) n.set(r.id, name);
      return n;
    });
    const results = await Promise.allSettled(affected.map((r) => patchRecord(r.id, { [groupField]: name })));
    const failed = affected.filter((_, i) => results[i]!.status === "rejected");
    if (failed.length === 0) return;
    console.error(`[kanban] Column rename failed for ${failed.length} records`);
    setOverrides((m) => {
      const n = new Map(m);
      for (const r of failed) n.delete(r.id);
      return n;
    });
    if (failed.length === affected.length) {
      setOrder((o) => (o ?? []).map((c) => (c === name ? oldName : c)));
      // The typed name goes back into the column's field, to be sent again.
      setRenaming(oldName);
      setRenameText(renameText);
    }
    notifyFailure(kanbanNoticeId(), "Couldn't rename that column. It's back to its old name — try again.");
  };

  if (b.loading)
    return (
      <div className="kb-board">
        {[0, 1, 2].map((i) => (
          <div key={i} className="kb-col wv-skeleton" style={{ height: 120 }} />
        ))}
      </div>
    );
  if (b.error)
    return (
      <div className="wv-muted" style={{ textAlign: "center", padding: 12 }}>
        Kanban error
      </div>
    );
  if (b.records.length === 0 && columns.length === 0)
    return (
      <div className="wv-muted" style={{ textAlign: "center", padding: 12 }}>
        Empty board<div style={{ fontSize: 11 }}>Ask Corvu to populate</div>
      </div>
    );
  const dragged = drag ? b.records.find((r) => r.id === drag.recordId) : undefined;

  return (
    <div className="kb-board" data-testid="kanban">
      {columns.map((col, i) => {
        const cards = b.records.filter((r) => columnValue(r, groupField, overrides) === col);
        const isTarget = !!drag?.moved && drag.target === col && drag.originCol !== col;
        const showBar = colDrag?.moved && colDrag.drop === i && colDrag.name !== col && columns[i - 1] !== colDrag.name;
        return (
          <div key={col} style={{ display: "flex", gap: 4, flex: 1, minWidth: 140 }}>
            {showBar && <span className="kb-bar" />}
            <div
              ref={(el) => void (el ? colRefs.current.set(col, el) : colRefs.current.delete(col))}
              className={`kb-col${isTarget ? " kb-col-target" : ""}`}
              data-kanban-column={col}
              style={{ opacity: colDrag?.moved && colDrag.name === col ? 0.4 : 1 }}
            >
              <div
                className="kb-col-head"
                onPointerDown={(e) => renaming !== col && setColDrag({ name: col, sx: e.clientX, x: e.clientX, moved: false, drop: null })}
                onDoubleClick={() => {
                  setColDrag(null);
                  setRenameText(col);
                  setRenaming(col);
                }}
              >
                {renaming === col ? (
                  <input
                    className="wv-input"
                    autoFocus
                    aria-label="Column name"
                    value={renameText}
                    onPointerDown={(e) => e.stopPropagation()}
                    onChange={(e) => setRenameText(e.target.value)}
                    onBlur={() => void rename(col)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") void rename(col);
                      if (e.key === "Escape") setRenaming(null);
                    }}
                  />
                ) : (
                  <>
                    <span>{col.toUpperCase()}</span>
                    <span>{cards.length}</span>
                  </>
                )}
              </div>
              {cards.length === 0 && (
                <div className="wv-muted" style={{ textAlign: "center", padding: 8 }}>
                  {isTarget || (drag?.moved && drag.target === col) ? "Drop here" : "Empty"}
                </div>
              )}
              {cards.map((r) => (
                <div
                  key={r.id}
                  data-kanban-card={r.id}
                  className={`kb-card${drag?.recordId === r.id ? " kb-card-dim" : ""}`}
                  onPointerDown={(e) => {
                    e.preventDefault();
                    setDrag({
                      recordId: r.id,
                      originCol: col,
                      sx: e.clientX,
                      sy: e.clientY,
                      x: e.clientX,
                      y: e.clientY,
                      moved: false,
                      target: null,
                    });
                  }}
                >
                  <div style={{ color: tones.heading, fontWeight: 600 }}>{String(r.data[titleField] ?? "Untitled")}</div>
                  {subtitleField && r.data[subtitleField] !== undefined && (
                    <div className="wv-muted">{cellValue(r.data[subtitleField])}</div>
                  )}
                </div>
              ))}
            </div>
          </div>
        );
      })}
      {drag?.moved && (
        <div className="kb-float" style={{ left: drag.x + 10, top: drag.y + 10 }}>
          {dragged && dragged.data[titleField] !== undefined ? String(dragged.data[titleField]) : "Moving..."}
        </div>
      )}
      {colDrag?.moved && (
        <div
          className="kb-float"
          style={{ left: colDrag.x + 10, top: (colRefs.current.get(colDrag.name)?.getBoundingClientRect().top ?? 0) + 4 }}
        >
          {colDrag.name}
        </div>
      )}
      {details && (
        <Details
          record={details.record}
          anchor={details.anchor}
          titleField={titleField}
          subtitleField={subtitleField}
          unsaved={details.unsaved}
          onUnsaved={(u) =>
            u
              ? setDetails({ record: details.record, anchor: details.anchor, unsaved: u })
              : setDetails((d) => d && { record: d.record, anchor: d.anchor })
          }
          onClose={() => setDetails(null)}
        />
      )}
    </div>
  );
}
