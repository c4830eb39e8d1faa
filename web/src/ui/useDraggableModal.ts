// A floating dialog the user can move by its header; the place is kept for the session.
import { useCallback, useEffect, useRef, useState } from "react";

export function clampModalPos(pos: { x: number; y: number }, width: number, win: { width: number; height: number }) {
  return {
    x: Math.min(Math.max(pos.x, 80 - width), Math.max(0, win.width - 80)),
    y: Math.min(Math.max(pos.y, 0), win.height - 48),
  };
}

export function useDraggableModal(storageKey: string, width = 600) {
  const modalRef = useRef<HTMLDivElement | null>(null);
  const [pos, setPos] = useState<{ x: number; y: number }>(() => {
    const win = { width: window.innerWidth, height: window.innerHeight };
    try {
      const stored = JSON.parse(sessionStorage.getItem(storageKey) ?? "null") as { x?: unknown; y?: unknown } | null;
      if (stored && typeof stored.x === "number" && typeof stored.y === "number")
        return clampModalPos({ x: stored.x, y: stored.y }, width, win);
    } catch {
      /* a damaged stored place is ignored */
    }
    return { x: win.width / 2 - width / 2, y: win.height / 10 };
  });
  const posRef = useRef(pos);
  posRef.current = pos;
  const drag = useRef<{ dx: number; dy: number } | null>(null);

  useEffect(() => {
    const move = (e: MouseEvent) => {
      if (!drag.current) return;
      const w = modalRef.current?.offsetWidth || 560;
      setPos(
        clampModalPos({ x: e.clientX - drag.current.dx, y: e.clientY - drag.current.dy }, w, {
          width: window.innerWidth,
          height: window.innerHeight,
        }),
      );
    };
    const up = () => {
      if (!drag.current) return;
      drag.current = null;
      try {
        sessionStorage.setItem(storageKey, JSON.stringify(posRef.current));
      } catch {
        /* the place lasts this dialog only */
      }
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [storageKey]);

  const onDragStart = useCallback((e: React.MouseEvent) => {
    const t = e.target as HTMLElement;
    if (t.closest("button, input, textarea, select")) return;
    drag.current = { dx: e.clientX - posRef.current.x, dy: e.clientY - posRef.current.y };
    e.preventDefault();
  }, []);

  return { modalRef, pos, onDragStart };
}
