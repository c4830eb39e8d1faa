// The small kit of panel controls and surfaces that settings, first-run steps, the palette and
// the world's panels share, so every switch, row, button and pager looks and behaves the same.
import { useId, useState, type CSSProperties, type ReactNode } from "react";
import { Icon, type IconName } from "./icons";
import { fonts, palette, textTones } from "./tokens";

// ---------------------------------------------------------------- surfaces and text

export const glassCardStyle: CSSProperties = {
  background: "linear-gradient(180deg, rgba(255,255,255,0.045), rgba(12,12,15,0.55) 40%, rgba(12,12,15,0.72))",
  backdropFilter: "blur(22px) saturate(1.3)",
  border: "1px solid rgba(255,255,255,0.10)",
  borderRadius: 14,
  boxShadow: "inset 0 1px 0 rgba(255,255,255,0.10), 0 8px 24px rgba(0,0,0,0.45)",
};

export const glassPanelTokens = {
  background: "linear-gradient(180deg, rgba(12,12,15,0.66), rgba(12,12,15,0.80))",
  backdropFilter: "blur(24px) saturate(1.25)",
  border: "rgba(255,255,255,0.10)",
  radius: 9,
} as const;

export const floatingPanelStyle: CSSProperties = {
  background: "linear-gradient(90deg, rgba(12,12,15,0.80), rgba(12,12,15,0.66))",
  backdropFilter: glassPanelTokens.backdropFilter,
  border: `1px solid ${glassPanelTokens.border}`,
  borderRadius: 9,
  boxShadow: "inset 0 1px 0 rgba(255,255,255,0.08)",
};

export const titleBarStyle: CSSProperties = { height: 44, borderBottom: "1px solid rgba(255,255,255,0.08)" };

export const fieldStyle: CSSProperties = {
  background: "rgba(255,255,255,0.03)",
  border: "1px solid rgba(255,255,255,0.08)",
  borderRadius: 9,
  boxShadow: "inset 0 1px 0 rgba(255,255,255,0.04)",
};

export const bodyTextStyle: CSSProperties = { fontFamily: fonts.sans, fontSize: 13, lineHeight: 1.55, color: textTones.body };
export const captionStyle: CSSProperties = { fontFamily: fonts.mono, fontSize: 11, letterSpacing: "0.06em", color: textTones.secondary };

export const SETTINGS_CSS = `
.settings-scroll { scrollbar-width: none; }
.settings-scroll::-webkit-scrollbar { display: none; }
.settings-select {
  appearance: none; -webkit-appearance: none;
  background-image: linear-gradient(45deg, transparent 50%, rgba(255,255,255,0.55) 50%), linear-gradient(135deg, rgba(255,255,255,0.55) 50%, transparent 50%);
  background-position: calc(100% - 16px) 50%, calc(100% - 11px) 50%;
  background-size: 5px 5px, 5px 5px;
  background-repeat: no-repeat;
}
.settings-select option { background: #0c0c0f; color: rgba(255,255,255,0.86); }
`;

// ---------------------------------------------------------------- controls

export function SectionLabel({ icon, children, muted }: { icon?: IconName; children: ReactNode; muted?: boolean }) {
  const colour = muted ? textTones.muted : textTones.secondary;
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 8, color: colour }}>
      <span style={{ width: 18, height: 1, background: "rgba(255,255,255,0.18)" }} />
      {icon && <Icon name={icon} size={12} />}
      <span
        style={{
          fontFamily: fonts.mono,
          fontSize: 11,
          fontWeight: 700,
          letterSpacing: "0.2em",
          textTransform: "uppercase",
          whiteSpace: "nowrap",
        }}
      >
        {children}
      </span>
    </span>
  );
}

export function SettingsFrame(props: {
  title?: ReactNode;
  icon?: IconName;
  children?: ReactNode;
  headerRight?: ReactNode;
  id?: string;
  className?: string;
  style?: CSSProperties;
}) {
  const { title, icon, children, headerRight, id, className, style } = props;
  return (
    <section
      id={id}
      className={`settings-frame ${className ?? ""}`}
      style={{ display: "flex", flexDirection: "column", gap: 14, ...style }}
    >
      {(title || headerRight) && (
        <div style={{ display: "flex", alignItems: "center", gap: 10, minHeight: 24 }}>
          {title && <SectionLabel icon={icon}>{title}</SectionLabel>}
          {headerRight && <div style={{ marginLeft: "auto", display: "flex", gap: 8 }}>{headerRight}</div>}
        </div>
      )}
      <div style={{ display: "flex", flexDirection: "column", gap: 12 }}>{children}</div>
    </section>
  );
}

export function SettingRow({
  label,
  value,
  hint,
  children,
  mono = true,
}: {
  label: ReactNode;
  value?: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
  mono?: boolean;
}) {
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 16, minHeight: 28 }}>
      <div>
        <div style={{ fontFamily: fonts.sans, fontSize: 13, color: textTones.body, lineHeight: 1.4 }}>{label}</div>
        {hint && <div style={{ fontFamily: fonts.sans, fontSize: 12, color: textTones.muted, lineHeight: 1.45 }}>{hint}</div>}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        {value !== undefined && (
          <span
            style={{
              fontSize: 12.5,
              color: textTones.heading,
              textAlign: "right",
              fontFamily: mono ? fonts.mono : fonts.sans,
              letterSpacing: mono ? "-0.01em" : undefined,
            }}
          >
            {value}
          </span>
        )}
        {children}
      </div>
    </div>
  );
}

export function Hairline() {
  return <div style={{ height: 1, background: "rgba(255,255,255,0.07)" }} />;
}

export function OnOffSwitch({
  enabled,
  onClick,
  disabled,
  label,
  color,
}: {
  enabled: boolean;
  onClick: () => void;
  disabled?: boolean;
  label: string;
  color?: string;
}) {
  const on = color ?? palette.live;
  const tone = enabled ? on : palette.red;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={enabled}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
      className="kit-plain"
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 8,
        opacity: disabled ? 0.4 : 1,
        cursor: disabled ? "not-allowed" : "pointer",
      }}
    >
      <span style={{ fontFamily: fonts.mono, fontSize: 10, fontWeight: 700, letterSpacing: "0.15em", color: tone }}>
        {enabled ? "ON" : "OFF"}
      </span>
      <span
        style={{
          position: "relative",
          width: 28,
          height: 14,
          borderRadius: 2,
          background: `${tone}${enabled ? "25" : "1f"}`,
          border: `1px solid ${tone}${enabled ? "66" : "59"}`,
          boxShadow: enabled ? `0 0 10px ${tone}40` : undefined,
        }}
      >
        <span
          style={{ position: "absolute", top: 2, left: enabled ? 13 : 2, width: 10, height: 8, background: tone, transition: "left 0.18s" }}
        />
      </span>
    </button>
  );
}

export function ToggleRow(props: {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  onChange: (v: boolean) => void;
  disabled?: boolean;
}) {
  const { label, hint, checked, onChange, disabled } = props;
  return (
    <SettingRow label={label} hint={hint}>
      <OnOffSwitch
        enabled={checked}
        onClick={() => onChange(!checked)}
        disabled={disabled}
        label={typeof label === "string" ? label : "toggle"}
      />
    </SettingRow>
  );
}

export function Spinner({ size = 12 }: { size?: number }) {
  return <Icon name="loader" size={size} stroke={2} className="kit-spin" />;
}

export type PanelTone = "primary" | "danger" | "ghost";

const TONES: Record<PanelTone, CSSProperties> = {
  primary: {
    background: "rgba(255,255,255,0.10)",
    color: textTones.heading,
    border: "1px solid rgba(255,255,255,0.18)",
    boxShadow: "inset 0 1px 0 rgba(255,255,255,0.12)",
  },
  danger: { background: "rgba(239,68,68,0.06)", color: textTones.red, border: "1px solid rgba(239,68,68,0.32)" },
  ghost: {
    background: "rgba(255,255,255,0.05)",
    color: textTones.heading,
    border: "1px solid rgba(255,255,255,0.10)",
    boxShadow: "inset 0 1px 0 rgba(255,255,255,0.05)",
  },
};

export function PanelButton(props: {
  onClick?: () => void;
  children: ReactNode;
  tone?: PanelTone;
  disabled?: boolean;
  busy?: boolean;
  type?: "button" | "submit";
  ariaLabel?: string;
  small?: boolean;
}) {
  const { onClick, children, tone = "ghost", disabled, busy, type = "button", ariaLabel, small } = props;
  const unusable = !!disabled || !!busy;
  return (
    <button
      type={type}
      onClick={unusable ? undefined : onClick}
      disabled={unusable}
      aria-label={ariaLabel}
      aria-busy={busy || undefined}
      className={unusable ? "kit-button" : "kit-button kit-lift"}
      style={{
        ...TONES[tone],
        display: "inline-flex",
        alignItems: "center",
        gap: 7,
        whiteSpace: "nowrap",
        fontFamily: fonts.mono,
        fontWeight: 700,
        textTransform: "uppercase",
        letterSpacing: "0.14em",
        borderRadius: 8,
        fontSize: small ? 10.5 : 11,
        padding: small ? "6px 10px" : "8px 14px",
        cursor: unusable ? "not-allowed" : "pointer",
        opacity: disabled && !busy ? 0.45 : 1,
      }}
    >
      {busy && <Spinner />}
      {children}
    </button>
  );
}

export function SegmentedControl<T extends string>(props: {
  value: T;
  options: ReadonlyArray<{ value: T; label: ReactNode }>;
  onChange: (v: T) => void;
  label: string;
}) {
  const { value, options, onChange, label } = props;
  return (
    <div
      role="radiogroup"
      aria-label={label}
      style={{
        display: "inline-flex",
        gap: 3,
        padding: 3,
        borderRadius: 9,
        background: "rgba(255,255,255,0.04)",
        border: "1px solid rgba(255,255,255,0.08)",
      }}
    >
      {options.map((o) => {
        const selected = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={selected}
            onClick={() => onChange(o.value)}
            className={selected ? "kit-segment" : "kit-segment kit-segment-idle"}
            style={{
              fontFamily: fonts.mono,
              fontSize: 11,
              fontWeight: 700,
              letterSpacing: "0.12em",
              textTransform: "uppercase",
              padding: "6px 12px",
              borderRadius: 7,
              color: selected ? "#ffdfc4" : textTones.secondary,
              background: selected ? "rgba(255,109,0,0.16)" : "transparent",
              border: `1px solid ${selected ? "rgba(255,140,66,0.45)" : "transparent"}`,
              boxShadow: selected ? "0 0 14px rgba(255,109,0,0.18)" : undefined,
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function SelectField(props: {
  value: string;
  onChange: (v: string) => void;
  children: ReactNode;
  ariaLabel?: string;
  style?: CSSProperties;
}) {
  return (
    <select
      className="settings-select"
      value={props.value}
      aria-label={props.ariaLabel}
      onChange={(e) => props.onChange(e.target.value)}
      style={{
        ...fieldStyle,
        fontFamily: fonts.sans,
        fontSize: 13,
        color: textTones.heading,
        padding: "8px 34px 8px 12px",
        minWidth: 180,
        cursor: "pointer",
        ...props.style,
      }}
    >
      {props.children}
    </select>
  );
}

export function TextField(props: {
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  type?: string;
  ariaLabel?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  mono?: boolean;
  right?: ReactNode;
  style?: CSSProperties;
}) {
  const { value, onChange, placeholder, type = "text", ariaLabel, disabled, autoFocus, mono, right, style } = props;
  return (
    <div style={{ position: "relative", width: "100%" }}>
      <input
        value={value}
        type={type}
        placeholder={placeholder}
        aria-label={ariaLabel}
        disabled={disabled}
        autoFocus={autoFocus}
        onChange={(e) => onChange(e.target.value)}
        style={{
          ...fieldStyle,
          width: "100%",
          fontSize: 13,
          fontFamily: mono ? fonts.mono : fonts.sans,
          color: textTones.heading,
          padding: right ? "8px 36px 8px 12px" : "8px 12px",
          opacity: disabled ? 0.5 : 1,
          ...style,
        }}
      />
      {right && <span style={{ position: "absolute", right: 8, top: "50%", transform: "translateY(-50%)" }}>{right}</span>}
    </div>
  );
}

export function InlineError({ children }: { children: ReactNode }) {
  return (
    <div
      role="alert"
      style={{ display: "flex", alignItems: "center", gap: 6, fontFamily: fonts.mono, fontSize: 11.5, color: textTones.red }}
    >
      <Icon name="alert" size={12} />
      {children}
    </div>
  );
}

export function LoadingLine({ children = "Loading…" }: { children?: ReactNode }) {
  return (
    <div
      aria-live="polite"
      aria-busy="true"
      style={{ display: "flex", alignItems: "center", gap: 7, fontFamily: fonts.mono, fontSize: 11.5, color: textTones.muted }}
    >
      <Spinner />
      {children}
    </div>
  );
}

export function StatusDot({ on, color = palette.accent }: { on: boolean; color?: string }) {
  return (
    <span
      style={{
        display: "inline-block",
        width: 7,
        height: 7,
        borderRadius: "50%",
        background: on ? color : "rgba(255,255,255,0.28)",
        boxShadow: on ? `0 0 9px ${color}` : undefined,
      }}
    />
  );
}

export function SectionHeader({ title, line, right }: { title: ReactNode; line?: ReactNode; right?: ReactNode }) {
  return (
    <div style={{ display: "flex", justifyContent: "space-between", gap: 16 }}>
      <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <h2
          style={{ margin: 0, fontFamily: fonts.sans, fontSize: 17, fontWeight: 600, letterSpacing: "-0.01em", color: textTones.heading }}
        >
          {title}
        </h2>
        {line && <p style={{ margin: 0, fontFamily: fonts.sans, fontSize: 12.5, color: textTones.muted }}>{line}</p>}
      </div>
      {right}
    </div>
  );
}

export function CollapsibleSection(props: {
  title: ReactNode;
  icon?: IconName;
  summary?: ReactNode;
  children: ReactNode;
  defaultOpen?: boolean;
  tone?: "normal" | "danger";
}) {
  const { title, icon, summary, children, defaultOpen = false, tone = "normal" } = props;
  const [open, setOpen] = useState(defaultOpen);
  const bodyId = useId();
  const danger = tone === "danger";
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen((o) => !o)}
        className="kit-plain"
        style={{ display: "flex", alignItems: "center", gap: 8, minHeight: 30, width: "100%", cursor: "pointer" }}
      >
        <Icon
          name="chevronRight"
          size={13}
          color={danger ? textTones.red : textTones.warm}
          style={{ transform: `rotate(${open ? 90 : 0}deg)`, transition: "transform 0.2s" }}
        />
        <SectionLabel icon={icon} muted={!open && !danger}>
          {title}
        </SectionLabel>
        {summary && (
          <span
            style={{
              ...captionStyle,
              fontSize: 11,
              color: textTones.muted,
              marginLeft: "auto",
              overflow: "hidden",
              textOverflow: "ellipsis",
            }}
          >
            {summary}
          </span>
        )}
      </button>
      {open && (
        <div id={bodyId} className="kit-fade-in" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
          {children}
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- paging

export function paginate<T>(list: readonly T[], page: number, size: number): { shown: T[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(list.length / size));
  const p = Math.min(pages - 1, Math.max(0, Math.floor(page)));
  return { shown: list.slice(p * size, p * size + size), page: p, pages };
}

export function Pager({
  page,
  size,
  total,
  onPage,
  label,
}: {
  page: number;
  size: number;
  total: number;
  onPage: (p: number) => void;
  label: string;
}) {
  const pages = Math.max(1, Math.ceil(total / size));
  if (pages <= 1) return null;
  const p = Math.min(pages - 1, Math.max(0, page));
  const first = p * size + 1;
  const last = Math.min(total, (p + 1) * size);
  const arrow = (dir: "Previous" | "Next", disabled: boolean, to: number) => (
    <button
      type="button"
      aria-label={`${dir} ${label}`}
      disabled={disabled}
      onClick={() => onPage(to)}
      className="kit-plain"
      style={{
        width: 22,
        height: 20,
        borderRadius: 6,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        color: textTones.secondary,
        border: "1px solid rgba(255,255,255,0.10)",
        opacity: disabled ? 0.45 : 1,
        cursor: disabled ? "not-allowed" : "pointer",
      }}
    >
      <Icon name={dir === "Previous" ? "chevronLeft" : "chevronRight"} size={12} />
    </button>
  );
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
      <span style={{ ...captionStyle, fontSize: 10.5, color: textTones.muted }}>{`${first}–${last} of ${total}`}</span>
      <span style={{ marginLeft: "auto", display: "flex", gap: 6 }}>
        {arrow("Previous", p === 0, p - 1)}
        {arrow("Next", p === pages - 1, p + 1)}
      </span>
    </div>
  );
}
