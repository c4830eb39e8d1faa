// The guided walkthrough's progress and the getting-started overlay store through which the first
// run, the getting-started card and the support window open the tour and the first-task dialog.
import { create } from "zustand";
import { useAuthStore } from "./auth";

export const WALKTHROUGH_DONE_PREFIX = "corvu_walkthrough_completed_";
export const PENDING_WALKTHROUGH_KEY = "corvu_pending_walkthrough";
export const START_WALKTHROUGH_EVENT = "corvu-start-walkthrough";
export const GETTING_STARTED_OPEN_EVENT = "corvu-open-getting-started";

function userKey(): string {
  const id = useAuthStore.getState().user?.id;
  return `${WALKTHROUGH_DONE_PREFIX}${typeof id === "string" && id !== "" ? id : "unknown"}`;
}

export function walkthroughCompleted(): boolean {
  try {
    return localStorage.getItem(userKey()) === "true";
  } catch {
    return false;
  }
}

function markCompleted(): void {
  try {
    localStorage.setItem(userKey(), "true");
  } catch {
    /* ignored: the tour may show again */
  }
}

interface WalkthroughState {
  active: boolean;
  stepIndex: number;
  totalSteps: number;
  start: () => void;
  setTotal: (n: number) => void;
  next: () => void;
  back: () => void;
  skip: () => void;
  finish: () => void;
}

export const useWalkthroughStore = create<WalkthroughState>((set, get) => ({
  active: false,
  stepIndex: 0,
  totalSteps: 0,
  start: () => set({ active: true, stepIndex: 0 }),
  setTotal: (n) => set({ totalSteps: n }),
  next: () => {
    const { totalSteps, stepIndex } = get();
    if (totalSteps > 0 && stepIndex >= totalSteps - 1) get().finish();
    else set({ stepIndex: stepIndex + 1 });
  },
  back: () => set((s) => ({ stepIndex: Math.max(0, s.stepIndex - 1) })),
  skip: () => {
    markCompleted();
    set({ active: false, stepIndex: 0 });
  },
  finish: () => {
    markCompleted();
    set({ active: false, stepIndex: 0 });
  },
}));

export type GettingStartedOverlay = "tour" | "first_task";

interface GettingStartedState {
  helperArmed: boolean;
  armHelper: () => void;
  disarmHelper: () => void;
  overlay: GettingStartedOverlay | null;
  openOverlay: (name: GettingStartedOverlay) => void;
  closeOverlay: () => void;
  reopenNonce: number;
  reopen: () => void;
}

export const useGettingStartedStore = create<GettingStartedState>((set) => ({
  helperArmed: false,
  armHelper: () => set({ helperArmed: true }),
  disarmHelper: () => set({ helperArmed: false }),
  overlay: null,
  openOverlay: (name) => set({ overlay: name }),
  closeOverlay: () => set({ overlay: null }),
  reopenNonce: 0,
  reopen: () => set((s) => ({ reopenNonce: s.reopenNonce + 1 })),
}));
