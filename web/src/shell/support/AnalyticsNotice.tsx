// The one-time notice that tells a signed-in user about usage analytics, with the switch itself.
import { useEffect, useRef } from "react";
import { ANALYTICS_COPY, useAnalyticsConsentStore } from "../../state/analyticsConsent";
import { useAuthStore } from "../../state/auth";
import { useCornerPlace } from "../../state/cornerStack";
import { useFirstRunStore } from "../../state/firstRun";
import { floatingPanelStyle, InlineError, OnOffSwitch, PanelButton, SettingRow } from "../../ui/kit";
import { fonts, textTones } from "../../ui/tokens";
import "./support.css";

function ChartIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="#FF6D00" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <path d="M4 20V10 M10 20V4 M16 20v-7 M22 20H2" />
    </svg>
  );
}

/** Loads the consent on sign-in and forgets it on sign-out. */
export function useAnalyticsConsentLoader(): void {
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  useEffect(() => {
    const store = useAnalyticsConsentStore.getState();
    if (!signedIn) store.reset();
    else if (store.phase === "idle") void store.load();
  }, [signedIn]);
}

export default function AnalyticsNotice() {
  useAnalyticsConsentLoader();
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const { consent, phase, saving, saveError, noticeOpen, setEnabled, dismissNotice } = useAnalyticsConsentStore();
  // The first run's steps lie below this layer; the notice waits until they are done.
  const firstRunShowing = useFirstRunStore((s) => s.owns && !s.done);
  const showing = signedIn && noticeOpen && phase === "ready" && !!consent && !firstRunShowing;
  const ref = useRef<HTMLDivElement | null>(null);
  const place = useCornerPlace("analytics", ref, showing);
  if (!showing || !consent) return null;
  const veto = consent.sale_share_opt_out;
  return (
    <div
      ref={ref}
      className="analytics-notice"
      role="dialog"
      aria-labelledby="analytics-notice-title"
      aria-hidden={place.waiting || undefined}
      style={{ ...floatingPanelStyle, fontFamily: fonts.sans, bottom: place.bottom, visibility: place.waiting ? "hidden" : undefined }}
      data-testid="analytics-notice"
    >
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <ChartIcon />
        <span id="analytics-notice-title" style={{ fontSize: 13, fontWeight: 600, color: textTones.heading, flex: 1 }}>
          {ANALYTICS_COPY.noticeTitle}
        </span>
        <button
          type="button"
          className="support-close"
          aria-label={ANALYTICS_COPY.closeLabel}
          disabled={saving}
          onClick={() => void dismissNotice()}
        >
          ✕
        </button>
      </div>
      <p style={{ margin: 0, fontSize: 12, lineHeight: 1.5, color: textTones.secondary }}>
        {consent.default_enabled ? ANALYTICS_COPY.noticeBodyDefaultOn : ANALYTICS_COPY.noticeBodyDefaultOff}
      </p>
      <SettingRow label={ANALYTICS_COPY.toggleLabel} hint={veto ? ANALYTICS_COPY.saleShareVetoHint : ANALYTICS_COPY.toggleHint}>
        <OnOffSwitch
          enabled={consent.enabled && !veto}
          disabled={saving || veto}
          label={ANALYTICS_COPY.toggleLabel}
          onClick={() => void setEnabled(!consent.enabled)}
        />
      </SettingRow>
      {saveError && <InlineError>{ANALYTICS_COPY.saveError}</InlineError>}
      <div style={{ display: "flex", justifyContent: "flex-end" }}>
        <PanelButton tone="primary" small busy={saving} onClick={() => void dismissNotice()}>
          {ANALYTICS_COPY.doneLabel}
        </PanelButton>
      </div>
    </div>
  );
}
