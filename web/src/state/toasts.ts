// The toasts on screen: one per notification id, with its lifetime. Dismissing a toast never
// touches the notification it shows.
import { useEffect, type CSSProperties, type RefObject } from "react";
import { create } from "zustand";
import { withKey } from "./keyed";
import type { AgentNotification } from "./notifications";

export interface Toast {
  id: string;
  /** The record as it was when pushed. */
  notification: AgentNotification;
  /** Milliseconds on screen; null stays until dismissed. */
  lifetimeMs: number | null;
  createdAt: number;
}

interface ToastState {
  toasts: Toast[];
  show: (t: Omit<Toast, "createdAt">) => void;
  dismiss: (id: string) => void;
  clear: () => void;
}

export const useToastStore = create<ToastState>((set) => ({
  toasts: [],
  show: (t) => set((s) => ({ toasts: [{ ...t, createdAt: Date.now() }, ...s.toasts.filter((x) => x.id !== t.id)] })),
  dismiss: (id) => set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
  clear: () => set({ toasts: [] }),
}));

export const dismissToast = (id: string) => useToastStore.getState().dismiss(id);

/**
 * The edges of the top centre, each the value ("123px") of a CSS variable by its name while the
 * surface it comes from shows: the world-off and missing-key notices' bottoms, the consent stack's
 * height, a view's head the toasts keep below. The surfaces placed below them (the consent cards,
 * the toasts, the missing-key notice) set the variables on their own element, not on the
 * document's root: each change of a variable there restyles every element of the page, and the web
 * process kept 0.3-0.45 MB of each for good (a view's head comes and goes with its view).
 */
interface TopEdgeState {
  vars: Readonly<Record<string, string>>;
  /** null takes the variable back. */
  set: (name: string, value: string | null) => void;
}

export const useTopEdgeStore = create<TopEdgeState>((set) => ({
  vars: {},
  set: (name, value) =>
    set((s) => {
      const vars = withKey(s.vars, name, value);
      return vars === s.vars ? s : { vars };
    }),
}));

/** The published variables among `names`, as an element's style takes them. */
export function useTopEdgeVars(...names: string[]): CSSProperties {
  const vars = useTopEdgeStore((s) => s.vars);
  const out: Record<string, string> = {};
  for (const n of names) if (n in vars) out[n] = vars[n]!;
  return out as CSSProperties;
}

/** The bottom edge (px, with a gap) of the world-off notice while it shows: the consent cards and
 * the toasts start below it, so the top centre is one column. */
export const NOTICE_BOTTOM_VAR = "--notice-bottom";

/** The same for the missing-key notice, which sits below the world-off notice when both show. */
export const BYO_NOTICE_BOTTOM_VAR = "--byo-notice-bottom";

/** Publishes the bottom of `ref`'s element as `NOTICE_BOTTOM_VAR` while it is on screen. */
export function usePublishedBottom(ref: RefObject<HTMLElement | null>, shown: boolean, name = NOTICE_BOTTOM_VAR): void {
  usePublishedBottomVar(ref, shown, name, 10, null);
}

/**
 * Keeps the edge `name` at the bottom of `ref`'s element plus `gap` px while it is on screen;
 * `moved` changes when the element moves without changing size (a dragged window).
 */
function usePublishedBottomVar(ref: RefObject<HTMLElement | null>, shown: boolean, name: string, gap: number, moved: unknown): void {
  useEffect(() => {
    const el = ref.current;
    if (!el || !shown) return;
    const { set } = useTopEdgeStore.getState();
    const place = () => set(name, `${Math.ceil(el.getBoundingClientRect().bottom) + gap}px`);
    place();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    observer?.observe(el);
    window.addEventListener("resize", place);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", place);
      set(name, null);
    };
  }, [ref, shown, name, gap, moved]);
}

/** The consent stack's height plus 10 px ("0px" while it holds no card): the toasts start below it. */
export const APPROVAL_STACK_VAR = "--approval-stack-h";

/** The edge the toast stack keeps its top below (px from the window's top). */
export const TOASTS_BELOW_VAR = "--toasts-below";

/**
 * Keeps the toast stack below the bottom of `ref`'s element while it is on screen (`shown`, for
 * an element that comes and goes), so a view whose controls sit in the stack's band at the top of
 * the window is never covered by its notices.
 */
export function useToastsBelow(ref: RefObject<HTMLElement | null>, shown = true, moved: unknown = null): void {
  usePublishedBottomVar(ref, shown, TOASTS_BELOW_VAR, 8, moved);
}
