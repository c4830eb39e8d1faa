// The compact shell of a business tenant on a narrow window: its brand at the top, four tabs at
// the bottom, one business view between them.
import { lazy, Suspense, useEffect, useState } from "react";
import { useAuthStore } from "../../state/auth";
import { Icon, type IconName } from "../../ui/icons";
import "../shell.css";

const CalendarView = lazy(() => import("../../views/calendar/CalendarView"));
const BusinessDashboardView = lazy(() => import("../../views/business/BusinessDashboardView"));
const PhoneView = lazy(() => import("../../views/communications/CommunicationsView").then((m) => ({ default: m.PhoneView })));
const SmsView = lazy(() => import("../../views/communications/CommunicationsView").then((m) => ({ default: m.SmsView })));

export const NARROW_PX = 768;

export function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => typeof window !== "undefined" && window.innerWidth < NARROW_PX);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < NARROW_PX);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return narrow;
}

type Tab = "dashboard" | "phone" | "sms" | "calendar";

const TABS: ReadonlyArray<{ id: Tab; label: string; icon: IconName }> = [
  { id: "dashboard", label: "Home", icon: "layout" },
  { id: "phone", label: "Phone", icon: "phone" },
  { id: "sms", label: "SMS", icon: "message" },
  { id: "calendar", label: "Calendar", icon: "calendar" },
];

interface CallContext {
  number: string;
  name: string;
  callId: string;
}

function TabView({ tab, call }: { tab: Tab; call: CallContext }) {
  switch (tab) {
    case "dashboard":
      return <BusinessDashboardView />;
    case "phone":
      return <PhoneView initialNumber={call.number} initialCallId={call.callId} />;
    case "sms":
      return <SmsView initialNumber={call.number} initialName={call.name} />;
    case "calendar":
      return <CalendarView />;
  }
}

export default function MobileShell() {
  const user = useAuthStore((s) => s.user);
  const b = user?.org_branding && typeof user.org_branding === "object" ? (user.org_branding as Record<string, unknown>) : {};
  const accent = typeof b.accent_color === "string" && b.accent_color !== "" ? b.accent_color : "#FF6D00";
  const logo = typeof b.logo_url === "string" && b.logo_url !== "" ? b.logo_url : null;
  const orgName = typeof b.org_name === "string" && b.org_name !== "" ? b.org_name : "CORVU_OS";
  const [tab, setTab] = useState<Tab>("dashboard");
  const [call, setCall] = useState<CallContext>({ number: "", name: "", callId: "" });

  useEffect(() => {
    const onNavigate = (e: Event) => {
      const d = (e as CustomEvent).detail as Record<string, unknown> | null;
      if (!d || d.nav !== "communications") return;
      const text = (v: unknown) => (typeof v === "string" ? v : "");
      setCall({ number: text(d.commsNumber), name: text(d.commsName), callId: text(d.commsCallId) });
      setTab(d.commsTab === "sms" ? "sms" : "phone");
    };
    window.addEventListener("corvu-navigate", onNavigate);
    return () => window.removeEventListener("corvu-navigate", onNavigate);
  }, []);

  return (
    <div className="mobile-shell" data-testid="mobile-shell" style={{ ["--tenant-accent" as string]: accent }}>
      <header className="mobile-header">
        {logo && <img src={logo} alt="" className="mobile-logo" />}
        <span className="mobile-brand" style={{ color: accent }}>
          {orgName}
        </span>
        {b.powered_by !== false && <span className="mobile-powered">Powered by CORVU OS</span>}
      </header>
      <main className="mobile-content">
        <div key={tab} className="mobile-fade">
          <Suspense fallback={<div className="loading-ring" style={{ width: 24, height: 24, margin: "40px auto" }} />}>
            <TabView tab={tab} call={call} />
          </Suspense>
        </div>
      </main>
      <nav className="mobile-tabs" aria-label="Sections">
        {TABS.map((t) => {
          const on = t.id === tab;
          return (
            <button
              key={t.id}
              type="button"
              className={`mobile-tab${on ? " mobile-tab-on" : ""}`}
              aria-current={on ? "page" : undefined}
              onClick={() => setTab(t.id)}
              style={{ color: on ? accent : undefined }}
            >
              <Icon name={t.icon} size={22} stroke={on ? 2.2 : 1.5} />
              <span>{t.label}</span>
            </button>
          );
        })}
      </nav>
    </div>
  );
}
