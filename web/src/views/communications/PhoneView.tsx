// The phone panel: a dialer over the browser voice client, the call log with the cloud's call
// analysis, and one call's detail with its recording and transcript.
import { useCallback, useEffect, useRef, useState } from "react";
import { communications, type Rec } from "../../queries/communications";
import { useCompactLayout } from "../calendar/useCompactLayout";
import { callerName, durationText, sentimentColor, transcriptLines } from "./callText";
import { createTelephonyDevice, type TelephonyCall, type TelephonyDevice } from "./telephony";

type CallState = "idle" | "connecting" | "ringing" | "connected";
const KEYS = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"];
const STATUS: Record<Exclude<CallState, "idle">, string> = { connecting: "Connecting...", ringing: "Ringing...", connected: "Connected" };
const txt = (v: unknown): string => (typeof v === "string" ? v : "");
const hhmm = (v: unknown) => {
  const d = new Date(txt(v));
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
};

export function PhoneView({ initialNumber = "", initialCallId = "" }: { initialNumber?: string; initialCallId?: string }) {
  const compact = useCompactLayout();
  const [number, setNumber] = useState(initialNumber);
  const [state, setState] = useState<CallState>("idle");
  const [muted, setMuted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [calls, setCalls] = useState<Rec[]>([]);
  const [selected, setSelected] = useState<Rec | null>(null);
  const [sub, setSub] = useState<"dialer" | "log" | "detail">("dialer");
  const device = useRef<TelephonyDevice | null>(null);
  const call = useRef<TelephonyCall | null>(null);
  const alive = useRef(true);

  const loadCalls = useCallback(async () => {
    const list = await communications.calls();
    if (alive.current) setCalls(list);
  }, []);

  useEffect(() => {
    if (initialNumber) setNumber(initialNumber);
  }, [initialNumber]);

  useEffect(() => {
    alive.current = true;
    void loadCalls();
    const close = communications.onCallLogged(() => void loadCalls());
    let made: TelephonyDevice | null = null;
    void (async () => {
      const token = await communications.voiceToken();
      if (!token || !alive.current) return;
      try {
        made = await createTelephonyDevice(token);
        if (!alive.current) return made.destroy();
        await made.register();
        device.current = made;
        if (alive.current) setReady(true);
      } catch (e) {
        console.warn("[phone] Twilio Device init failed:", e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      alive.current = false;
      close();
      made?.destroy();
      device.current = null;
    };
  }, [loadCalls]);

  // The hand-off's call is selected once the log holds it.
  useEffect(() => {
    if (!initialCallId) return;
    const hit = calls.find((c) => c.id === initialCallId);
    if (hit) {
      setSelected(hit);
      if (compact) setSub("detail");
    }
  }, [calls.length, initialCallId]);

  const endCall = () => {
    call.current = null;
    setState("idle");
    setMuted(false);
  };

  const dial = async () => {
    const d = device.current;
    if (!d || !number.trim()) return;
    setError(null);
    setState("connecting");
    try {
      const c = await d.connect(number.trim());
      call.current = c;
      c.on("ringing", () => setState("ringing"));
      c.on("accept", () => setState("connected"));
      c.on("disconnect", () => {
        endCall();
        void loadCalls();
      });
      c.on("cancel", endCall);
      c.on("error", (e) => {
        setError(e?.message || "Call failed");
        endCall();
      });
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Failed to connect");
      setState("idle");
    }
  };

  const press = (k: string) => {
    if (state === "connected" && call.current) call.current.sendDigits(k);
    else setNumber((n) => n + k);
  };

  const dialer = (
    <div className="comms-dialer">
      <input
        className="comms-number"
        value={number}
        placeholder="Enter a number"
        aria-label="Phone number"
        onChange={(e) => setNumber(e.target.value)}
      />
      <div className="comms-keypad">
        {KEYS.map((k) => (
          <button key={k} type="button" className="comms-key" onClick={() => press(k)}>
            {k}
          </button>
        ))}
      </div>
      {error && (
        <p className="comms-error" role="alert">
          {error}
        </p>
      )}
      {state !== "idle" && <div className="comms-status">{STATUS[state]}</div>}
      <div className="comms-call-keys">
        {state === "idle" ? (
          <>
            <button type="button" className="comms-call" aria-label="Call" disabled={!number || !ready} onClick={() => void dial()}>
              Call
            </button>
            <button
              type="button"
              className="comms-erase"
              aria-label="Erase"
              disabled={!number}
              onClick={() => setNumber((n) => n.slice(0, -1))}
            >
              ⌫
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              className={`comms-mute${muted ? " is-on" : ""}`}
              aria-pressed={muted}
              onClick={() => {
                call.current?.mute(!muted);
                setMuted(!muted);
              }}
            >
              {muted ? "Unmute" : "Mute"}
            </button>
            <button
              type="button"
              className="comms-hangup"
              onClick={() => {
                call.current?.disconnect();
                endCall();
              }}
            >
              Hang up
            </button>
          </>
        )}
      </div>
    </div>
  );

  const log = (
    <div className="comms-log">
      <h3>Call Log</h3>
      {calls.length === 0 ? (
        <p className="comms-empty">{compact ? "No calls yet." : "No calls yet. Connect Twilio in Settings to enable calling."}</p>
      ) : (
        calls.map((c) => {
          const a = (c.call_analysis && typeof c.call_analysis === "object" ? c.call_analysis : {}) as Rec;
          const dur = durationText(c.duration_seconds);
          return (
            <button
              key={txt(c.id)}
              type="button"
              className={`comms-row${selected?.id === c.id ? " is-selected" : ""}`}
              onClick={() => {
                setSelected(c);
                if (compact) setSub("detail");
              }}
            >
              <span className="comms-row-main">
                <span className="comms-row-name">{callerName(c)}</span>
                <span className="comms-muted">
                  {txt(c.direction)} · {dur || txt(c.status)}
                  {!compact && c.is_test === true ? " · test" : ""}
                </span>
              </span>
              <span className="comms-row-side">
                <span className="comms-muted">{hhmm(c.started_at)}</span>
                {!compact && txt(a.caller_type) && <span className="comms-muted">{txt(a.caller_type)}</span>}
                {!compact && txt(a.sentiment) && <span style={{ color: sentimentColor(a.sentiment) }}>{txt(a.sentiment)}</span>}
              </span>
            </button>
          );
        })
      )}
    </div>
  );

  const detail = selected ? (
    <CallDetail key={txt(selected.id)} call={selected} />
  ) : (
    <p className="comms-empty">Select a call to view details</p>
  );

  if (compact) {
    return (
      <div className="comms-phone is-compact">
        <div className="comms-subtabs">
          <button type="button" className={sub === "dialer" ? "is-active" : ""} onClick={() => setSub("dialer")}>
            Dialer
          </button>
          <button type="button" className={sub !== "dialer" ? "is-active" : ""} onClick={() => setSub("log")}>
            Recent
          </button>
        </div>
        {sub === "dialer" && dialer}
        {sub === "log" && log}
        {sub === "detail" && (
          <>
            <button type="button" className="comms-back" onClick={() => setSub("log")}>
              ← Back
            </button>
            {detail}
          </>
        )}
      </div>
    );
  }
  return (
    <div className="comms-phone">
      {dialer}
      {log}
      <div className="comms-detail">{detail}</div>
    </div>
  );
}

function CallDetail({ call }: { call: Rec }) {
  const a = (call.call_analysis && typeof call.call_analysis === "object" ? call.call_analysis : null) as Rec | null;
  const started = new Date(txt(call.started_at));
  const actions = a && Array.isArray(a.action_items) ? a.action_items.filter((x): x is string => typeof x === "string") : [];
  const lines = txt(call.transcript) ? transcriptLines(txt(call.transcript)) : [];
  return (
    <div className="comms-call-detail">
      <header>
        <div>
          <h3>{callerName(call, "Unknown Caller")}</h3>
          <div className="comms-muted">
            {Number.isNaN(started.getTime()) ? "" : started.toLocaleString()} · {durationText(call.duration_seconds)}
            {call.is_test === true ? " · TEST" : ""}
          </div>
        </div>
        {a && txt(a.sentiment) && <span style={{ color: sentimentColor(a.sentiment) }}>{txt(a.sentiment)}</span>}
      </header>
      {call.has_recording === true && (
        <section>
          <h4>Recording</h4>
          <RecordingPlayer callId={txt(call.id)} />
        </section>
      )}
      {a && (
        <section>
          <h4>AI Analysis</h4>
          {txt(call.transcript_summary) && <p>{txt(call.transcript_summary)}</p>}
          {txt(a.caller_type) && <Fact label="Caller Type" value={txt(a.caller_type)} />}
          {txt(a.property_mentioned) && <Fact label="Property" value={txt(a.property_mentioned)} />}
          {txt(a.contact_name) && <Fact label="Name" value={txt(a.contact_name)} />}
          {actions.length > 0 && (
            <>
              <h5>Action Items</h5>
              <ul className="comms-actions">
                {actions.map((x) => (
                  <li key={x}>• {x}</li>
                ))}
              </ul>
            </>
          )}
        </section>
      )}
      {lines.length > 0 && (
        <section>
          <h4>Transcript</h4>
          {lines.map((l, i) => (
            <p key={i} className="comms-line">
              {l.speaker && <span className={`comms-speaker is-${l.speaker.toLowerCase()}`}>{l.speaker}</span>}
              {l.text}
            </p>
          ))}
        </section>
      )}
      {!a && lines.length === 0 && <p className="comms-empty">No transcript or analysis available for this call.</p>}
    </div>
  );
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="comms-fact">
      <span className="comms-muted">{label}</span>
      <span>{value}</span>
    </div>
  );
}

function RecordingPlayer({ callId }: { callId: string }) {
  const [state, setState] = useState<{ phase: "button" | "loading" | "failed" } | { phase: "ready"; url: string }>({ phase: "button" });
  const load = async () => {
    setState({ phase: "loading" });
    try {
      setState({ phase: "ready", url: await communications.recording(callId) });
    } catch {
      setState({ phase: "failed" });
    }
  };
  if (state.phase === "ready") return <audio className="comms-audio" src={state.url} controls />;
  return (
    <button type="button" className="comms-button" disabled={state.phase === "loading"} onClick={() => void load()}>
      {state.phase === "loading" ? "Loading..." : state.phase === "failed" ? "Failed — Retry" : "Play Recording"}
    </button>
  );
}
