// Tooltip timing shared by the page: open after 700 ms of hovering, at once when moving from one
// tooltip to the next within 300 ms.
import { createContext, useRef, type ReactNode } from "react";

export interface TooltipTiming {
  openDelayMs: number;
  skipDelayMs: number;
  /** The delay for a tooltip about to open, given the last time one closed. */
  delayNow(): number;
  noteClosed(): void;
}

const TooltipContext = createContext<TooltipTiming | null>(null);

export function TooltipProvider({
  children,
  openDelayMs = 700,
  skipDelayMs = 300,
}: {
  children: ReactNode;
  openDelayMs?: number;
  skipDelayMs?: number;
}) {
  const lastClosed = useRef<number>(-Infinity);
  const timing = useRef<TooltipTiming>({
    openDelayMs,
    skipDelayMs,
    delayNow: () => (Date.now() - lastClosed.current < skipDelayMs ? 0 : openDelayMs),
    noteClosed: () => {
      lastClosed.current = Date.now();
    },
  });
  return <TooltipContext.Provider value={timing.current}>{children}</TooltipContext.Provider>;
}
