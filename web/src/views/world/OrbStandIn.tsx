// The flat orb: a breathing radial glow for machines (and views) without 3-D drawing.
import { useEffect, useRef } from "react";
import { useReducedMotion } from "./reducedMotion";

/** An rgba colour of a six-digit hex colour; the default accent for anything else. */
export function withAlpha(hex: string, alpha: number): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(typeof hex === "string" ? hex.trim() : "");
  const n = parseInt(m ? m[1]! : "FF6D00", 16);
  return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${alpha})`;
}

export default function OrbStandIn({ color, size = 180, breathe = true }: { color: string; size?: number; breathe?: boolean }) {
  const reduced = useReducedMotion();
  const el = useRef<HTMLDivElement>(null);
  const animate = breathe && !reduced;
  useEffect(() => {
    const node = el.current;
    if (!node || !animate) return;
    // A mirrored soft spring (stiffness 6, damping 4, mass 1.2) between rest and full breath.
    let x = 0;
    let v = 0;
    let target = 1;
    let last = performance.now();
    let raf = 0;
    const tick = (now: number) => {
      raf = requestAnimationFrame(tick);
      let dt = Math.min(0.25, (now - last) / 1000);
      last = now;
      while (dt > 0) {
        const h = Math.min(dt, 1 / 120);
        const a = (6 * (target - x) - 4 * v) / 1.2;
        v += a * h;
        x += v * h;
        dt -= h;
      }
      if (Math.abs(target - x) < 0.02 && Math.abs(v) < 0.02) target = target === 1 ? 0 : 1;
      node.style.transform = `scale(${0.97 + 0.06 * x})`;
      node.style.opacity = String(0.88 + 0.12 * x);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [animate]);
  const bg = `radial-gradient(circle at 50% 40%, ${withAlpha(color, 0.95)} 0%, ${withAlpha(color, 0.7)} 22%, ${withAlpha(color, 0.32)} 48%, ${withAlpha(color, 0.08)} 66%, transparent 71%)`;
  return (
    <div
      ref={el}
      aria-hidden="true"
      data-testid="orb-stand-in"
      style={{
        width: size,
        height: size,
        borderRadius: "50%",
        pointerEvents: "none",
        background: bg,
        boxShadow: `0 0 ${0.35 * size}px ${withAlpha(color, 0.28)}, 0 0 ${0.8 * size}px ${withAlpha(color, 0.12)}`,
        transform: animate ? "scale(0.97)" : "scale(1)",
        opacity: animate ? 0.88 : 1,
      }}
    />
  );
}
