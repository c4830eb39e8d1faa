// Pieces the workspace views share: the page frame with its header, dialogs that close on a click
// outside, tabs, chips, the empty state, line glyphs beyond the shell's few, and failure notices.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useNotificationStore } from "../state/notifications";
import { palette, surfaces, shadows, viewTones } from "./tokens";
import "./views.css";
import { ICONS, StrokeIcon } from "./icons";

export { viewTones as tones };

const GLYPHS = {
  plus: ICONS.plus,
  plug: ICONS.plug,
  trash: ICONS.trash,
  play: ICONS.play,
  pause: ICONS.pause,
  clock: ICONS.clock,
  webhook: ICONS.webhook,
  copy: ICONS.copy,
  grip: ICONS.grip,
  eye: ICONS.eye,
  eyeOff: ICONS.eyeOff,
  open: ICONS.external,
  check: ICONS.check,
  cross: ICONS.cross,
  help: ICONS.help,
  alert: ICONS.warning,
  gear: ICONS.settings,
  users: ICONS.users,
  globe: ICONS.globe,
  database: ICONS.database,
  chevronLeft: ICONS.chevronLeft,
  chevronRight: ICONS.chevronRight,
  chevronDown: ICONS.chevronDown,
  search: ICONS.search,
  send: ICONS.sendArrow,
  pencil: ICONS.pencil,
  layers: ICONS.layers,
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
