// The page's glowing button: filled with a gradient of its colour, or outlined on a dark surface.
import { forwardRef, type ButtonHTMLAttributes, type CSSProperties } from "react";
import { hexToRgba } from "../../state/stages";
import "./chat.css";

interface Props extends ButtonHTMLAttributes<HTMLButtonElement> {
  color?: string;
  filled?: boolean;
  compact?: boolean;
}

export const GlowButton = forwardRef<HTMLButtonElement, Props>(function GlowButton(
  { color = "#FF6D00", filled = false, compact = false, disabled, style, className, children, ...rest },
  ref,
) {
  const vars = {
    "--glow-color": color,
    "--glow-soft": hexToRgba(color, 0.35),
    "--glow-faint": hexToRgba(color, 0.18),
    fontSize: compact ? 10 : 12,
    borderRadius: compact ? 8 : 10,
    padding: compact ? "5px 10px" : "8px 16px",
    ...style,
  } as CSSProperties;
  return (
    <button
      ref={ref}
      type="button"
      {...rest}
      disabled={disabled}
      className={`glow-button ${filled ? "glow-filled" : "glow-outlined"} ${className ?? ""}`}
      style={vars}
    >
      {children}
    </button>
  );
});

export default GlowButton;
