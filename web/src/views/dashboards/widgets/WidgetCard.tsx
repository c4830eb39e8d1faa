// The widget frame: a header with the title in capitals in the widget's accent, an optional
// count badge, and a body that scrolls.
import type { CSSProperties, ReactNode } from "react";
import { tones } from "../../../ui/viewKit";

export function WidgetCard({
  title,
  accent = tones.warm,
  badge,
  children,
  style,
}: {
  title: string;
  accent?: string;
  badge?: number;
  children: ReactNode;
  style?: CSSProperties;
}) {
  return (
    <div className="wg-card" style={style}>
      <div className="wg-head">
        <span className="wg-title" style={{ color: accent }}>
          {title.toUpperCase()}
        </span>
        {badge !== undefined && (
          <span className="wg-badge" style={{ color: accent, borderColor: `${accent}55`, background: `${accent}14` }}>
            {badge}
          </span>
        )}
      </div>
      <div className="wg-body">{children}</div>
    </div>
  );
}

export function WidgetEmpty({ children, color = tones.muted }: { children: ReactNode; color?: string }) {
  return (
    <div className="wg-empty" style={{ color }}>
      {children}
    </div>
  );
}

export function WidgetSpinner() {
  return (
    <div className="wg-empty" aria-busy="true">
      <span className="wv-skeleton" style={{ width: 16, height: 16, borderRadius: "50%" }} />
    </div>
  );
}

/** Relative time A: "just now", "5m ago", "3h ago", "2d ago". */
export function agoA(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return "";
  const s = Math.max(0, now - new Date(iso).getTime()) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

/** Relative time B: "now", "5m", "3h", "2d". */
export function agoB(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return "";
  const s = Math.max(0, now - new Date(iso).getTime()) / 1000;
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}
