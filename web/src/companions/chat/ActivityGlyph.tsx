// A small canvas of grey dots forming a slowly turning figure, one per kind of activity. Frames
// run only while the canvas is on screen and the page is visible; reduced motion draws one still.
import { useEffect, useRef, type CanvasHTMLAttributes, type CSSProperties } from "react";
import type { GlyphState } from "../../state/stages";
import { GLYPH_STATES, glyphFrame, shade, tunedParams, type GlyphSize } from "./glyphModes";

export type GlyphTheme = "auto" | "dark" | "light";

interface Props extends Omit<CanvasHTMLAttributes<HTMLCanvasElement>, "style"> {
  state?: GlyphState;
  size?: GlyphSize;
  theme?: GlyphTheme;
  speed?: number;
  paused?: boolean;
  style?: CSSProperties;
  label?: string;
}

/** The theme an "auto" glyph takes: the nearest ancestor's data-theme or class, else the system's. */
export function resolveTheme(el: Element | null): "dark" | "light" {
  for (let n = el; n; n = n.parentElement) {
    const t = n.getAttribute("data-theme");
    if (t === "dark" || t === "light") return t;
    if (n.classList.contains("dark")) return "dark";
    if (n.classList.contains("light")) return "light";
  }
  try {
    return window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
  } catch {
    return "dark";
  }
}

const reducedMotion = () => {
  try {
    return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
};

/** Frames drawn by every glyph of the page, for benchmarks that check off-screen glyphs stay still. */
export const glyphFrameCount = { value: 0 };

export function ActivityGlyph({ state = "working", size = 64, theme = "auto", speed = 1, paused = false, style, label, ...rest }: Props) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  const { mode, label: defaultLabel } = GLYPH_STATES[state];

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const ctx = canvas.getContext?.("2d");
    if (!ctx) return;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    canvas.width = Math.round(size * ratio);
    canvas.height = Math.round(size * ratio);
    const tuned = tunedParams(mode, size).speed;
    let ink: "dark" | "light" = theme === "auto" ? resolveTheme(canvas) : theme;

    const draw = (seconds: number) => {
      glyphFrameCount.value += 1;
      const frame = glyphFrame(mode, size, seconds * tuned * speed);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, size, size);
      for (const l of frame.lines) {
        const c = shade(l.white, ink);
        ctx.strokeStyle = `rgba(${c},${c},${c},${l.a})`;
        ctx.lineWidth = l.w;
        ctx.beginPath();
        ctx.moveTo(l.x1, l.y1);
        ctx.lineTo(l.x2, l.y2);
        ctx.stroke();
      }
      for (const d of frame.dots) {
        const c = shade(d.white, ink);
        ctx.fillStyle = `rgba(${c},${c},${c},${d.a})`;
        ctx.beginPath();
        ctx.arc(d.x, d.y, d.r, 0, Math.PI * 2);
        ctx.fill();
      }
    };

    const still = reducedMotion();
    let raf = 0;
    let onScreen = typeof IntersectionObserver === "undefined";
    const start = performance.now();
    const loop = () => {
      draw((performance.now() - start) / 1000);
      raf = requestAnimationFrame(loop);
    };
    const update = () => {
      const run = !still && !paused && onScreen && document.visibilityState !== "hidden";
      if (run && !raf) raf = requestAnimationFrame(loop);
      if (!run && raf) {
        cancelAnimationFrame(raf);
        raf = 0;
      }
    };
    draw(still ? 0.6 : 0);

    const cleanups: (() => void)[] = [];
    if (theme === "auto") {
      const redo = () => {
        ink = resolveTheme(canvas);
        if (!raf) draw(still ? 0.6 : (performance.now() - start) / 1000);
      };
      try {
        const mq = window.matchMedia("(prefers-color-scheme: dark)");
        mq.addEventListener?.("change", redo);
        cleanups.push(() => mq.removeEventListener?.("change", redo));
      } catch {
        /* no system preference to follow */
      }
      if (typeof MutationObserver !== "undefined") {
        const mo = new MutationObserver(redo);
        mo.observe(document.documentElement, { attributes: true, subtree: true, attributeFilter: ["class", "data-theme"] });
        cleanups.push(() => mo.disconnect());
      }
    }
    if (!still) {
      if (typeof IntersectionObserver !== "undefined") {
        const io = new IntersectionObserver((entries) => {
          onScreen = entries.some((e) => e.isIntersecting);
          update();
        });
        io.observe(canvas);
        cleanups.push(() => io.disconnect());
      }
      document.addEventListener("visibilitychange", update);
      cleanups.push(() => document.removeEventListener("visibilitychange", update));
      update();
    }
    return () => {
      if (raf) cancelAnimationFrame(raf);
      raf = 0;
      for (const c of cleanups) c();
    };
  }, [mode, size, theme, speed, paused]);

  return (
    <canvas
      ref={ref}
      role="img"
      aria-label={label ?? defaultLabel}
      {...rest}
      style={{ width: size, height: size, display: "inline-block", flex: "none", ...style }}
    />
  );
}
