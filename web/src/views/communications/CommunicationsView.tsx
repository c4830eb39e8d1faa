// The business communications page: calls placed from the page with their log and analysis, and
// the SMS threads. The shell hands over a tab, a number, a name or a call through sessionStorage.
import { useEffect, useState } from "react";
import { communications } from "../../queries/communications";
import { useCompactLayout } from "../calendar/useCompactLayout";
import { PhoneTestTab, SmsTestTab } from "./AgentTestBench";
import { TAB_FOCUS, takeHandoff } from "./callText";
import { PhoneView } from "./PhoneView";
import { SmsView } from "./SmsView";
import "../business/business.css";
import "./communications.css";

export { PhoneView, SmsView };

type Tab = "phone" | "sms" | "phone-test" | "sms-test";
const TABS: ReadonlyArray<{ id: Tab; label: string }> = [
  { id: "phone", label: "Phone" },
  { id: "sms", label: "SMS" },
  { id: "phone-test", label: "Phone Test" },
  { id: "sms-test", label: "SMS Test" },
];
// The test benches need the room of the wide layout.
const WIDE_ONLY: ReadonlySet<string> = new Set(["phone-test", "sms-test"]);

export default function CommunicationsView() {
  const [handoff] = useState(() => {
    try {
      return takeHandoff();
    } catch {
      return null;
    }
  });
  const [tab, setTab] = useState<string>(handoff?.tab ?? "phone");
  const compact = useCompactLayout();

  useEffect(() => {
    void communications.reportFocus(TAB_FOCUS[tab] ?? tab);
  }, [tab]);

  return (
    <section className="comms-view" aria-label="Communications">
      <h1 className="comms-title">Communications</h1>
      <div className="biz-tabs comms-tabs" role="tablist">
        {TABS.filter((t) => !compact || !WIDE_ONLY.has(t.id)).map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            className={`biz-tab${tab === t.id ? " is-active" : ""}`}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      {tab === "phone" && <PhoneView initialNumber={handoff?.number ?? ""} initialCallId={handoff?.callId ?? ""} />}
      {tab === "sms" && <SmsView initialNumber={handoff?.number ?? ""} initialName={handoff?.name ?? ""} />}
      {tab === "phone-test" && !compact && <PhoneTestTab />}
      {tab === "sms-test" && !compact && <SmsTestTab />}
    </section>
  );
}
