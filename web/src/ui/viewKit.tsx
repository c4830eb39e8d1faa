// Pieces the workspace views share: the page frame with its header, dialogs that close on a click
// outside, tabs, chips, the empty state, line glyphs beyond the shell's few, and failure notices.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useNotificationStore } from "../state/notifications";
import { palette, surfaces, shadows, viewTones } from "./tokens";
import "./views.css";
import { StrokeIcon } from "./icons";

export { viewTones as tones };

const GLYPHS = {
  plus: "M12 5v14 M5 12h14",
  plug: "M9 3v5 M15 3v5 M6 8h12v3a6 6 0 0 1-12 0z M12 17v4",
  trash: "M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13",
  play: "M7 4l13 8-13 8z",
  pause: "M7 4h4v16H7z M13 4h4v16h-4z",
  clock: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M12 7v5l3 2",
  webhook: "M9 15a4 4 0 1 1 4-6 M15 9a4 4 0 1 1-1 7.7 M8 17h8",
  copy: "M8 8h12v12H8z M4 16V4h12",
  grip: "M9 6h.01 M15 6h.01 M9 12h.01 M15 12h.01 M9 18h.01 M15 18h.01",
  eye: "M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z",
  eyeOff: "M3 3l18 18 M10.6 5.1A10 10 0 0 1 12 5c6 0 10 7 10 7a17 17 0 0 1-3 3.7 M6.6 6.6A17 17 0 0 0 2 12s4 7 10 7a9.7 9.7 0 0 0 4.4-1",
  open: "M14 4h6v6 M20 4l-9 9 M18 14v6H4V6h6",
  check: "M5 12l5 5 9-10",
  cross: "M6 6l12 12 M18 6L6 18",
  help: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7 M12 17h.01",
  alert: "M12 3l10 18H2z M12 10v4 M12 17h.01",
  gear: "M12 9a3 3 0 1 0 0 6a3 3 0 0 0 0-6z M19 12l2-1-1-3-2 .3-1.5-1.5.3-2-3-1-1 2h-2l-1-2-3 1 .3 2L5.6 7.3 3.6 7 3 10l2 1v2l-2 1 1 3 2-.3 1.5 1.5-.3 2 3 1 1-2h2l1 2 3-1-.3-2 1.5-1.5 2 .3 1-3-2-1z",
  users: "M9 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M2 21a7 7 0 0 1 14 0 M17 11a3 3 0 1 0 0-6 M22 21a6 6 0 0 0-4-5.6",
  globe: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M3 12h18 M12 3c3 3.2 3 14.8 0 18 M12 3c-3 3.2-3 14.8 0 18",
  database: "M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3-3.6 3-8 3-8-1.3-8-3z M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6 M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3",
  chevronLeft: "M15 6l-6 6 6 6",
  chevronRight: "M9 6l6 6-6 6",
  chevronDown: "M6 9l6 6 6-6",
  search: "M11 4a7 7 0 1 0 0 14a7 7 0 0 0 0-14z M20 20l-4.2-4.2",
  send: "M4 12l16-8-6 16-3-7z",
  pencil: "M4 20l4-1 11-11-3-3L5 16z",
  layers: "M12 3l9 5-9 5-9-5z M3 13l9 5 9-5",
} as const;
export type GlyphName = keyof typeof GLYPHS;

export function Glyph({
  name,
  size = 14,
  color = "currentColor",
  stroke = 1.6,
  style,
}: {
  name: GlyphName;
  size?: number;
  color?: string;
  stroke?: number;
  style?: CSSProperties;
}) {
  return <StrokeIcon d={GLYPHS[name]} size={size} stroke={stroke} color={color} style={{ flexShrink: 0, ...style }} />;
}

export function ViewPage({
  title,
  line,
  right,
  children,
  label,
}: {
  title: ReactNode;
  line?: ReactNode;
  right?: ReactNode;
  children: ReactNode;
  label: string;
}) {
  return (
    <section className="wv-page" aria-label={label}>
      <header className="wv-header">
        <div style={{ minWidth: 0 }}>
          <h1 className="wv-title">{title}</h1>
          {line && <p className="wv-line">{line}</p>}
        </div>
        {right && <div className="wv-header-right">{right}</div>}
      </header>
      {children}
    </section>
  );
}

export function Button({
  children,
  onClick,
  tone = "ghost",
  disabled,
  small,
  title,
  ariaLabel,
  type = "button",
}: {
  children: ReactNode;
  onClick?: () => void;
  tone?: "primary" | "ghost" | "danger" | "accent";
  disabled?: boolean;
  small?: boolean;
  title?: string;
  ariaLabel?: string;
  type?: "button" | "submit";
}) {
  return (
    <button
      type={type}
      className={`wv-btn wv-btn-${tone}${small ? " wv-btn-small" : ""}`}
      onClick={onClick}
      disabled={disabled}
      title={title}
      aria-label={ariaLabel}
    >
      {children}
    </button>
  );
}

export function IconButton({
  glyph,
  label,
  onClick,
  disabled,
  color,
  className,
}: {
  glyph: GlyphName;
  label: string;
  onClick?: (e: React.MouseEvent) => void;
  disabled?: boolean;
  color?: string;
  className?: string;
}) {
  return (
    <button
      type="button"
      className={`wv-icon-btn ${className ?? ""}`}
      aria-label={label}
      title={label}
      onClick={onClick}
      disabled={disabled}
    >
      <Glyph name={glyph} size={14} color={color} />
    </button>
  );
}

/** The classes a row of tabs is drawn with: the row, a tab, the chosen tab and a tab's count. */
export interface TabsLook {
  list: string;
  tab: string;
  on: string;
  count?: string;
}

export const VIEW_TABS: TabsLook = { list: "wv-tabs", tab: "wv-tab", on: "wv-tab wv-tab-on" };

export interface TabOption<T extends string> {
  value: T;
  label: ReactNode;
  /** Shown after the label; nothing for null or undefined. */
  count?: number | null;
}

/** The one row of tabs; a view family passes its own look. */
export function Tabs<T extends string>({
  value,
  options,
  onChange,
  label,
  look = VIEW_TABS,
}: {
  value: T | null;
  options: ReadonlyArray<TabOption<T>>;
  onChange: (v: T) => void;
  label?: string;
  look?: TabsLook;
}) {
  return (
    <div role="tablist" aria-label={label} className={look.list}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="tab"
          aria-selected={o.value === value}
          className={o.value === value ? look.on : look.tab}
          onClick={() => onChange(o.value)}
        >
          {o.label}
          {o.count !== undefined && o.count !== null && <span className={look.count}>{o.count}</span>}
        </button>
      ))}
    </div>
  );
}

export function Chip({ children, color = viewTones.warm, title }: { children: ReactNode; color?: string; title?: string }) {
  return (
    <span className="wv-chip" title={title} style={{ color, borderColor: `${color}55`, background: `${color}14` }}>
      {children}
    </span>
  );
}

export function Empty({ title, line, action }: { title: ReactNode; line?: ReactNode; action?: ReactNode }) {
  return (
    <div className="wv-empty">
      <div className="wv-empty-title">{title}</div>
      {line && <div className="wv-empty-line">{line}</div>}
      {action && <div style={{ marginTop: 14 }}>{action}</div>}
    </div>
  );
}

/** Calls `onOutside` for a press outside the element while `active`. */
export function useClickOutside<T extends HTMLElement>(active: boolean, onOutside: () => void) {
  const ref = useRef<T | null>(null);
  const handler = useRef(onOutside);
  handler.current = onOutside;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) handler.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [active]);
  return ref;
}

/** A dialog over a dimmed page; a click on the backdrop closes it unless `locked`. */
export function Modal({
  title,
  onClose,
  children,
  width = 440,
  locked,
  label,
}: {
  title?: ReactNode;
  onClose: () => void;
  children: ReactNode;
  width?: number;
  locked?: boolean;
  label: string;
}) {
  // At the document's top level, so the dialog's layer compares with the notices' and toasts'.
  return createPortal(
    <div className="wv-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !locked && onClose()}>
      <div role="dialog" aria-label={label} className="wv-modal" style={{ width, background: surfaces.modal.bg, boxShadow: shadows.modal }}>
        {title !== undefined && (
          <div className="wv-modal-head">
            <div className="wv-modal-title">{title}</div>
            <IconButton glyph="cross" label="Close" onClick={onClose} />
          </div>
        )}
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function Field({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="wv-field">
      <span className="wv-field-label">{label}</span>
      {children}
    </label>
  );
}

export function Initial({ name, color = palette.accent, size = 32 }: { name?: string | null; color?: string; size?: number }) {
  const letter = name && name.trim() !== "" ? name.trim()[0]!.toUpperCase() : "?";
  return (
    <span
      className="wv-initial"
      style={{ width: size, height: size, color, borderColor: `${color}66`, background: `${color}1a`, fontSize: size * 0.42 }}
    >
      {letter}
    </span>
  );
}

/** Pushes a failure notice of the view's own wording. */
export function notifyFailure(id: string, summary: string): void {
  useNotificationStore.getState().push({ id, type: "failure", agentName: "System", summary, timestamp: new Date().toISOString() });
}

/** The sentence for a save that did not go through; the typed text is never dropped with it. */
export const NOT_SAVED = "Not saved — the change didn't reach the cloud. Your text is still here; try again.";

/**
 * The line an editor shows after a failed save: what happened, and the kept text offered again.
 * `onRetry` sends the kept text once more; `onEdit` reopens the editor with it; `onDiscard` drops it.
 */
export function UnsavedLine({
  onRetry,
  onEdit,
  onDiscard,
  text = NOT_SAVED,
}: {
  onRetry?: () => void;
  onEdit?: () => void;
  onDiscard?: () => void;
  text?: string;
}) {
  return (
    <div className="wv-unsaved" role="alert">
      <span>{text}</span>
      {onRetry && (
        <Button small tone="accent" onClick={onRetry}>
          Save again
        </Button>
      )}
      {onEdit && (
        <Button small onClick={onEdit}>
          Keep editing
        </Button>
      )}
      {onDiscard && (
        <Button small onClick={onDiscard}>
          Discard
        </Button>
      )}
    </div>
  );
}
