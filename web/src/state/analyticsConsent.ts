// The page's copy of the user's usage-analytics consent. A change shows at once and is undone
// when the cloud refuses it.
import { create } from "zustand";
import { fetchAnalyticsConsent, patchAnalyticsConsent, type ConsentChange, type ConsentRecord } from "../queries/analyticsConsent";

export type { ConsentRecord } from "../queries/analyticsConsent";

export const ANALYTICS_COPY = {
  noticeTitle: "Usage analytics",
  noticeBodyDefaultOn:
    "Corvu OS records which screens you open and which features you use, so we can see what works and where people get stuck. It never records your conversations, what Corvu says back, your files, or anything you type. It's on for your account — you can switch it off right here, now or later.",
  noticeBodyDefaultOff:
    "Corvu OS can record which screens you open and which features you use, so we can see what works and where people get stuck. It never records your conversations, what Corvu says back, your files, or anything you type. It stays off unless you switch it on.",
  toggleLabel: "Usage analytics",
  toggleHint: "Which screens and features you use — never your conversations, files, or anything you type.",
  saleShareVetoHint: "Off while “Do not sell or share my personal information” is on.",
  doneLabel: "Done",
  closeLabel: "Close",
  saveError: "That didn't save — try again.",
  loadError: "Couldn't load this setting — reopen Settings to try again.",
  privacyIntro:
    "The data needed to run and secure the service is always on. Everything below is yours to switch off any time — personalization and adaptive learning are what let Corvu remember you.",
} as const;

/** The record as it reads once the change is applied, before the cloud answers. */
export function applyLocally(current: ConsentRecord, change: ConsentChange): ConsentRecord {
  const next = { ...current };
  if ("enabled" in change) {
    next.enabled = change.enabled;
    next.chosen = true;
    next.show_notice = false;
    next.allowed = next.enabled && !next.sale_share_opt_out;
  }
  if ("notice_seen" in change && change.notice_seen) {
    next.notice_seen = true;
    next.show_notice = false;
    if (!next.chosen) next.allowed = next.enabled && !next.sale_share_opt_out;
  }
  return next;
}

export type ConsentPhase = "idle" | "loading" | "ready" | "error";

interface ConsentState {
  consent: ConsentRecord | null;
  phase: ConsentPhase;
  saving: boolean;
  saveError: boolean;
  noticeOpen: boolean;
  load: () => Promise<void>;
  setEnabled: (on: boolean) => Promise<void>;
  dismissNotice: () => Promise<void>;
  reset: () => void;
}

const INITIAL = { consent: null, phase: "idle" as const, saving: false, saveError: false, noticeOpen: false };

export const useAnalyticsConsentStore = create<ConsentState>((set, get) => {
  const apply = async (change: ConsentChange) => {
    const previous = get().consent;
    if (!previous) return;
    set({ consent: applyLocally(previous, change), saving: true, saveError: false });
    try {
      set({ consent: await patchAnalyticsConsent(change), saving: false });
    } catch {
      set({ consent: previous, saving: false, saveError: true });
    }
  };
  return {
    ...INITIAL,
    load: async () => {
      if (get().phase === "loading") return;
      set({ phase: "loading" });
      try {
        const consent = await fetchAnalyticsConsent();
        set({ consent, phase: "ready", noticeOpen: consent.show_notice });
      } catch {
        set({ phase: "error" });
      }
    },
    setEnabled: (on) => apply({ enabled: on }),
    dismissNotice: async () => {
      set({ noticeOpen: false });
      await apply({ notice_seen: true });
    },
    reset: () => set({ ...INITIAL }),
  };
});
