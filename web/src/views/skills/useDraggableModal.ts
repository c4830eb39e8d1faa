// A dialog that the user drags by its header; its place is kept for the session.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";

interface Pos {
  x: number;
  y: number;
}

function clamp(p: Pos, width: number): Pos {
  const w = window.innerWidth;
  const h = window.innerHeight;
  return { x: Math.min(Math.max(p.x, 80 - width), Math.max(0, w - 80)), y: Math.min(Math.max(p.y, 0), h - 48) };
}

function initial(key: string, width: number): Pos {
  try {
    const raw = sessionStorage.getItem(key);
    if (raw) {
      const v = JSON.parse(raw) as Partial<Pos>;
      if (typeof v.x === "number" && typeof v.y === "number") return clamp({ x: v.x, y: v.y }, width);
    }
  } catch {
    /* no stored place */
  }
  return clamp({ x: window.innerWidth / 2 - width / 2, y: window.innerHeight / 10 }, width);
}

export function useDraggableModal(storageKey: string, width = 600) {
  const modalRef = useRef<HTMLDivElement | null>(null);
  const [pos, setPos] = useState<Pos>(() => initial(storageKey, width));
  const posRef = useRef(pos);
  posRef.current = pos;
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  const onDragStart = useCallback(
    (e: ReactMouseEvent) => {
      if ((e.target as Element).closest("button, input, textarea, select")) return;
      e.preventDefault();
      const start = { mx: e.clientX, my: e.clientY, ...posRef.current };
      const w = modalRef.current?.offsetWidth || 560;
      const move = (ev: MouseEvent) => setPos(clamp({ x: start.x + ev.clientX - start.mx, y: start.y + ev.clientY - start.my }, w));
      const up = () => {
        stop.current?.();
        try {
          sessionStorage.setItem(storageKey, JSON.stringify(posRef.current));
        } catch {
          /* kept on screen only */
        }
      };
      stop.current = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
        stop.current = null;
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    },
    [storageKey],
  );
  return { modalRef, pos, onDragStart };
}
