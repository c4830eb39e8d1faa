// The primary call-to-action button (its full visual treatment comes with the visual kit).
import type { ButtonHTMLAttributes, ReactNode } from "react";

interface Props extends ButtonHTMLAttributes<HTMLButtonElement> {
  busy?: boolean;
  busyLabel?: ReactNode;
  children: ReactNode;
}

export function GlyphButton({ busy = false, busyLabel, children, disabled, className, ...rest }: Props) {
  return (
    <button {...rest} className={`glyph-button ${className ?? ""}`} disabled={disabled || busy} aria-busy={busy}>
      {busy ? (busyLabel ?? children) : children}
    </button>
  );
}
