// The page's copy of the user's usage-analytics consent. A change shows at once and is put back
// when the cloud refuses it.
import { create } from "zustand";
import { user } from "../api/catalogue/account";

export interface AnalyticsConsent {
  enabled?: boolean;
  default_enabled?: boolean;
  sale_share_opt_out?: boolean;
  show_notice?: boolean;
  notice_seen?: boolean;
  chosen?: boolean;
  allowed?: boolean;
  [key: string]: unknown;
}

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

export type ConsentPhase = "idle" | "loading" | "ready" | "error";

interface AnalyticsConsentState {
  consent: AnalyticsConsent | null;
  phase: ConsentPhase;
  saving: boolean;
  saveError: boolean;
  noticeOpen: boolean;
  load: () => Promise<void>;
  setEnabled: (on: boolean) => Promise<void>;
  dismissNotice: () => Promise<void>;
  reset: () => void;
}

function asConsent(v: unknown): AnalyticsConsent | null {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as AnalyticsConsent) : null;
}

export const useAnalyticsConsentStore = create<AnalyticsConsentState>((set, get) => {
  const applyChange = async (change: { enabled?: boolean; notice_seen?: boolean }) => {
    const previous = get().consent;
    if (!previous) return;
    const local: AnalyticsConsent = { ...previous };
    if (change.enabled !== undefined) {
      local.enabled = change.enabled;
      local.chosen = true;
      local.show_notice = false;
      local.allowed = change.enabled && local.sale_share_opt_out !== true;
    }
    if (change.notice_seen === true) {
      local.notice_seen = true;
      local.show_notice = false;
      if (!local.chosen) local.allowed = local.enabled === true && local.sale_share_opt_out !== true;
    }
    set({ consent: local, saving: true, saveError: false });
    try {
      const reply = asConsent(await user.updateAnalyticsConsent(change));
      set({ consent: reply ?? local, saving: false });
    } catch {
      set({ consent: previous, saving: false, saveError: true });
    }
  };
  return {
    consent: null,
    phase: "idle",
    saving: false,
    saveError: false,
    noticeOpen: false,
    load: async () => {
      if (get().phase === "loading") return;
      set({ phase: "loading" });
      try {
        const reply = asConsent(await user.getAnalyticsConsent());
        if (!reply) throw new Error("not a consent record");
        set({ consent: reply, phase: "ready", noticeOpen: reply.show_notice === true });
      } catch {
        set({ phase: "error" });
      }
    },
    setEnabled: (on) => applyChange({ enabled: on }),
    dismissNotice: () => {
      set({ noticeOpen: false });
      return applyChange({ notice_seen: true });
    },
    reset: () => set({ consent: null, phase: "idle", saving: false, saveError: false, noticeOpen: false }),
  };
});
