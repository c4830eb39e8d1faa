// The two test tabs of the communications page: try the phone agent with a live test call and
// spoken voice previews, try the SMS agent in a test chat, set both agents up, and watch the
// tools they run as the tenant stream reports them.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  agentBench,
  communications,
  type AgentChannel,
  type AgentConfig,
  type AgentProperty,
  type AgentRecord,
  type AgentVoice,
} from "../../queries/communications";
import { Icon } from "../../ui/icons";
import {
  addToolEntry,
  callStatus,
  clock,
  DEFAULT_AGENT_NAME,
  markedSentence,
  previewText,
  propertyMatches,
  selectedVoiceId,
  toolEntryOf,
  twoDigitTime,
  type ToolEntry,
} from "./benchModel";
import { joinAudioRoom, type AgentVoiceState, type AudioRoom } from "./roomClient";
import "./bench.css";

/** The agent configuration, read once when a tab is shown; `ended` also after a failed read. */
function useAgentConfig() {
  const [config, setConfig] = useState<AgentConfig | null>(null);
  const [ended, setEnded] = useState(false);
  useEffect(() => {
    let live = true;
    void agentBench.config().then((c) => {
      if (!live) return;
      setConfig(c);
      setEnded(true);
    });
    return () => {
      live = false;
    };
  }, []);
  return { config, ended };
}

function useToolActivity() {
  const [entries, setEntries] = useState<ToolEntry[]>([]);
  useEffect(
    () =>
      communications.onToolExecuted((data) => {
        const entry = toolEntryOf(data);
        if (entry) setEntries((list) => addToolEntry(list, entry));
      }),
    [],
  );
  return { entries, clear: () => setEntries([]) };
}

export function PhoneTestTab() {
  const { config, ended } = useAgentConfig();
  const tools = useToolActivity();
  const [agentName, setAgentName] = useState(DEFAULT_AGENT_NAME);
  useEffect(() => {
    if (config?.phone?.name) setAgentName(config.phone.name);
  }, [config]);
  return (
    <div className="bench" data-testid="phone-test">
      <VoiceTest agentName={agentName} config={config} />
      <div className="bench-columns">
        {ended && <AgentSettings channel="phone" config={config} onRenamed={setAgentName} />}
        <ToolActivity entries={tools.entries} onClear={tools.clear} />
      </div>
    </div>
  );
}

export function SmsTestTab() {
  const { config, ended } = useAgentConfig();
  const tools = useToolActivity();
  return (
    <div className="bench" data-testid="sms-test">
      <SmsTestChat />
      <div className="bench-columns">
        {ended && <AgentSettings channel="sms" config={config} />}
        <ToolActivity entries={tools.entries} onClear={tools.clear} />
      </div>
    </div>
  );
}

function useOutsidePress(open: boolean, close: () => void) {
  const ref = useRef<HTMLDivElement | null>(null);
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  return ref;
}

function VoiceTest({ agentName, config }: { agentName: string; config: AgentConfig | null }) {
  const [voices, setVoices] = useState<AgentVoice[]>([]);
  const [voiceId, setVoiceId] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [previewing, setPreviewing] = useState<string | null>(null);
  const player = useRef<HTMLAudioElement | null>(null);
  const [call, setCall] = useState<{ token: string; url: string } | null>(null);
  const [requesting, setRequesting] = useState(false);
  const [connected, setConnected] = useState(false);
  const [agentState, setAgentState] = useState<AgentVoiceState>("other");
  const [muted, setMuted] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const room = useRef<AudioRoom | null>(null);
  const listRef = useOutsidePress(listOpen, () => setListOpen(false));

  useEffect(() => {
    let live = true;
    void agentBench.voices().then((v) => {
      if (live) setVoices(v);
    });
    return () => {
      live = false;
    };
  }, []);
  // The stored voice is chosen once both reads are in; nothing is saved for a voice not listed.
  useEffect(() => {
    setVoiceId(selectedVoiceId(voices, config?.phone?.config.phone_voice_id));
  }, [voices, config]);

  const stopPlayback = () => {
    player.current?.pause();
    player.current = null;
    setPreviewing(null);
  };
  useEffect(() => () => player.current?.pause(), []);

  const preview = async (v: AgentVoice) => {
    if (previewing) {
      stopPlayback();
      return;
    }
    setPreviewing(v.id);
    try {
      const audio = await agentBench.preview(v.id, agentName, previewText(agentName));
      if (!audio) {
        setPreviewing(null);
        return;
      }
      const el = new Audio(`data:audio/mpeg;base64,${audio}`);
      player.current = el;
      el.onended = () => {
        if (player.current === el) stopPlayback();
      };
      await el.play();
    } catch {
      setPreviewing(null);
      player.current = null;
    }
  };

  const choose = (v: AgentVoice) => {
    setVoiceId(v.id);
    setListOpen(false);
    void agentBench.patch("phone", { config: { phone_voice_id: v.id } }).catch(() => undefined);
  };

  const endCall = useCallback(() => {
    room.current?.leave();
    room.current = null;
    setCall(null);
    setConnected(false);
    setAgentState("other");
    setMuted(false);
    setElapsed(0);
  }, []);

  // The clock runs from the moment the token arrives, and stops when the tab goes.
  useEffect(() => {
    if (!call) return;
    const id = window.setInterval(() => setElapsed((s) => s + 1), 1000);
    return () => window.clearInterval(id);
  }, [call]);
  useEffect(() => () => room.current?.leave(), []);

  const startCall = async () => {
    setRequesting(true);
    try {
      const t = await agentBench.testCallToken(voiceId);
      setElapsed(0);
      setCall(t);
      room.current = await joinAudioRoom(t.url, t.token, {
        onConnected: setConnected,
        onAgentState: setAgentState,
        onDisconnected: endCall,
      });
    } catch {
      room.current?.leave();
      room.current = null;
      setCall(null);
      setElapsed(0);
    } finally {
      setRequesting(false);
    }
  };

  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    // Muted means the microphone track is off, not only the label.
    void room.current?.setMicrophone(!next).catch(() => setMuted(!next));
  };

  const selected = voices.find((v) => v.id === voiceId);
  return (
    <section className="bench-card bench-voice" aria-label="Voice test">
      <div className="bench-card-head">Voice Test</div>
      <div className="bench-voice-row">
        <div className="bench-picker" ref={listRef}>
          <button
            type="button"
            className="bench-button"
            aria-haspopup="listbox"
            aria-expanded={listOpen}
            onClick={() => setListOpen((o) => !o)}
          >
            {selected?.name ?? "Select voice"}
          </button>
          {listOpen && (
            <ul className="bench-menu" role="listbox" aria-label="Voices">
              {voices.map((v) => (
                <li key={v.id} className="bench-menu-row" role="option" aria-selected={v.id === voiceId}>
                  <button type="button" className="bench-menu-pick" onClick={() => choose(v)}>
                    <span>{v.name}</span>
                    <span className="bench-muted">{v.adjectives}</span>
                  </button>
                  <button
                    type="button"
                    className="bench-preview"
                    title={`Preview ${v.name}`}
                    aria-label={`Preview ${v.name}`}
                    onClick={() => void preview(v)}
                  >
                    {previewing === v.id ? "◼" : "▶"}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        {!call ? (
          <button type="button" className="bench-button bench-primary" disabled={requesting} onClick={() => void startCall()}>
            <Icon name="phone" size={13} /> {requesting ? "Connecting..." : "Start Test Call"}
          </button>
        ) : (
          <div className="bench-call" data-testid="test-call">
            <span className="bench-call-status" data-state={connected ? agentState : "connecting"}>
              {callStatus(connected, agentState)}
            </span>
            <span className="bench-clock">{clock(elapsed)}</span>
            <button type="button" className={`bench-button${muted ? " bench-warn" : ""}`} aria-pressed={muted} onClick={toggleMute}>
              {muted ? "Unmute" : "Mute"}
            </button>
            <button type="button" className="bench-button bench-danger" onClick={endCall}>
              End Call
            </button>
          </div>
        )}
      </div>
    </section>
  );
}

function AgentSettings({
  channel,
  config,
  onRenamed,
}: {
  channel: AgentChannel;
  config: AgentConfig | null;
  onRenamed?: (name: string) => void;
}) {
  const agent: AgentRecord | null = config?.[channel] ?? null;
  // Mounted once the read has ended, so the fields open filled; later records refill them.
  const [name, setName] = useState(() => agent?.name ?? "");
  const [transfer, setTransfer] = useState(() => agent?.config.emergency_transfer_number ?? "");
  const [persona, setPersona] = useState(() => agent?.persona ?? "");
  // A field that saved on leaving and was refused: its text stays in the field, this says so.
  const [unsavedField, setUnsavedField] = useState<string | null>(null);
  const [saving, setSaving] = useState<"idle" | "saving" | "saved">("idle");
  const [chosen, setChosen] = useState<string[]>(() => config?.marketed_property_ids ?? []);
  const [search, setSearch] = useState("");
  const savedTimer = useRef<number | undefined>(undefined);
  const dropRef = useOutsidePress(search !== "", () => setSearch(""));
  const label = channel === "phone" ? "Phone" : "SMS";

  // The fields were filled from this record at mount; refilling from it again in an effect
  // that runs late would overwrite whatever was typed in between.
  const filledFrom = useRef(config);
  useEffect(() => {
    if (config === filledFrom.current) return;
    filledFrom.current = config;
    if (agent) {
      if (agent.name !== null) setName(agent.name);
      if (agent.persona !== null) setPersona(agent.persona);
      if (agent.config.emergency_transfer_number !== null) setTransfer(agent.config.emergency_transfer_number);
    }
    if (config?.marketed_property_ids.length) setChosen(config.marketed_property_ids);
  }, [config, agent]);
  useEffect(() => () => window.clearTimeout(savedTimer.current), []);

  if (!agent) {
    return (
      <section className="bench-card" aria-label={`${label} Settings`}>
        <div className="bench-card-head">{label} Settings</div>
        <p className="bench-muted bench-none">
          No {channel}-enabled companion found.
          <br />
          Create one with config.{channel}_enabled = true
        </p>
      </section>
    );
  }

  const saveName = () => {
    const v = name.trim();
    if (!v) return;
    agentBench
      .patch(channel, { name: v })
      .then(() => {
        setUnsavedField((f) => (f === "Agent Name" ? null : f));
        onRenamed?.(v);
      })
      .catch(() => setUnsavedField("Agent Name"));
  };
  const saveTransfer = (v: string) =>
    void agentBench.patch(channel, { config: { emergency_transfer_number: v } }).then(
      () => setUnsavedField((f) => (f === "Transfer Number" ? null : f)),
      () => setUnsavedField("Transfer Number"),
    );
  const savePersona = async () => {
    setSaving("saving");
    try {
      await agentBench.patch(channel, { persona });
      setSaving("saved");
      window.clearTimeout(savedTimer.current);
      savedTimer.current = window.setTimeout(() => setSaving("idle"), 2000);
    } catch {
      setSaving("idle");
    }
  };
  const setMarketed = (next: string[]) => {
    setChosen(next);
    void agentBench.patch(channel, { config: { marketed_property_ids: next } }).catch(() => undefined);
  };
  const leaveOnEnter = (e: KeyboardEvent<HTMLInputElement>, onEnter?: () => void) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    onEnter?.();
    e.currentTarget.blur();
  };

  const all = config?.all_properties ?? [];
  const byId = new Map(all.map((p) => [p.property_id, p]));
  const matches = search ? propertyMatches(all, chosen, search) : [];
  const where = (p: AgentProperty) => p.address || p.name;

  return (
    <section className="bench-card bench-settings" aria-label={`${label} Settings`}>
      <div className="bench-card-head">{label} Settings</div>
      {unsavedField && (
        <p className="bench-unsaved" role="alert">
          {`${unsavedField} didn't save — what you typed is still in the field. Leave the field or press Enter to try again.`}
        </p>
      )}
      {channel === "phone" && (
        <>
          <label className="bench-field">
            <span>Agent Name</span>
            <input
              className="bench-input"
              value={name}
              placeholder="Agent name (used in greeting + voice preview)"
              onChange={(e) => setName(e.target.value)}
              onBlur={saveName}
              onKeyDown={(e) => leaveOnEnter(e)}
            />
          </label>
          <label className="bench-field">
            <span>Transfer Number</span>
            <input
              className="bench-input"
              value={transfer}
              placeholder="+1 512 555 0100 — calls transfer here"
              onChange={(e) => setTransfer(e.target.value)}
              onBlur={(e) => {
                // Enter has saved already (also an empty number); leaving saves only a number.
                if (e.currentTarget.dataset.entered === "1") {
                  delete e.currentTarget.dataset.entered;
                  return;
                }
                if (transfer.trim()) saveTransfer(transfer.trim());
              }}
              onKeyDown={(e) =>
                leaveOnEnter(e, () => {
                  saveTransfer(transfer.trim());
                  e.currentTarget.dataset.entered = "1";
                })
              }
            />
          </label>
        </>
      )}
      <label className="bench-field">
        <span>System Prompt</span>
        <textarea
          className="bench-input bench-prompt"
          value={persona}
          spellCheck={false}
          placeholder="Agent personality, behavior rules, tool access..."
          onChange={(e) => setPersona(e.target.value)}
        />
      </label>
      <button
        type="button"
        className="bench-button bench-primary bench-save"
        disabled={saving === "saving"}
        onClick={() => void savePersona()}
      >
        {saving === "saving" ? "..." : saving === "saved" ? "Saved" : "Save"}
      </button>
      <div className="bench-sub">Context Injection</div>
      <p className="bench-muted">
        Data automatically injected at every {channel === "phone" ? "call" : "message"}. The agent receives this without needing tool calls.
      </p>
      <ul className="bench-context">
        {[
          "Caller/contact identification",
          "Property details",
          ...(channel === "sms" ? ["Conversation thread history"] : []),
          "Calendar availability (next 7 days)",
        ].map((item) => (
          <li key={item}>
            <span>{item}</span>
            <span className="bench-active">Active</span>
          </li>
        ))}
      </ul>
      <div className="bench-sub">Actively Marketed Properties</div>
      <p className="bench-muted">{markedSentence(chosen.length)}</p>
      <div className="bench-search" ref={dropRef}>
        <input
          className="bench-input"
          value={search}
          placeholder="Search all properties..."
          aria-label="Search all properties"
          onChange={(e) => setSearch(e.target.value)}
        />
        {search && (
          <ul className="bench-menu" role="listbox" aria-label="Matching properties">
            {matches.length === 0 ? (
              <li className="bench-muted bench-menu-empty">No matching properties</li>
            ) : (
              matches.map((p) => (
                <li key={p.property_id} role="option" aria-selected={false}>
                  <button
                    type="button"
                    className="bench-menu-pick"
                    onClick={() => {
                      setMarketed([...chosen, p.property_id]);
                      setSearch("");
                    }}
                  >
                    <span>{where(p)}</span>
                    <span className="bench-muted">{p.status}</span>
                  </button>
                </li>
              ))
            )}
          </ul>
        )}
      </div>
      <ul className="bench-chosen" aria-label="Marketed properties">
        {chosen.map((id) => {
          const p = byId.get(id);
          return (
            <li key={id}>
              <span>{p ? where(p) : id}</span>
              <span className="bench-muted">{p?.status ?? ""}</span>
              <button
                type="button"
                className="bench-remove"
                aria-label={`Remove ${p ? where(p) : id}`}
                onClick={() => setMarketed(chosen.filter((x) => x !== id))}
              >
                <Icon name="cross" size={11} />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

interface TestMessage {
  id: string;
  direction: "inbound" | "outbound";
  body: string;
  at: number;
}

function SmsTestChat() {
  const [messages, setMessages] = useState<TestMessage[]>([]);
  const [text, setText] = useState("");
  const [waiting, setWaiting] = useState(false);
  const end = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages, waiting]);

  const send = async () => {
    const body = text.trim();
    if (!body || waiting) return;
    setMessages((m) => [...m, { id: `u-${Date.now()}`, direction: "inbound", body, at: Date.now() }]);
    setText("");
    setWaiting(true);
    try {
      const answer = await agentBench.smsTest(body);
      if (answer) setMessages((m) => [...m, { id: `ai-${Date.now()}`, direction: "outbound", body: answer, at: Date.now() }]);
    } catch {
      /* no answer is shown */
    } finally {
      setWaiting(false);
    }
  };

  return (
    <section className="bench-card bench-chat" aria-label="SMS test chat">
      <div className="bench-card-head">
        SMS Test
        {messages.length > 0 && (
          <button
            type="button"
            className="bench-link"
            onClick={() => {
              setMessages([]);
              void agentBench.clearSmsTest().catch(() => undefined);
            }}
          >
            Clear
          </button>
        )}
      </div>
      <div className="bench-messages">
        {messages.length === 0 && !waiting && <div className="bench-muted bench-none">Type a message to test the SMS agent</div>}
        {messages.map((m) => (
          <div key={m.id} className={`bench-message is-${m.direction}`}>
            <div className="bench-message-meta">
              {m.direction === "inbound" ? "You" : "Agent"} · {twoDigitTime(m.at, false)}
            </div>
            <div className="bench-message-body">{m.body}</div>
          </div>
        ))}
        {waiting && <div className="bench-message is-outbound bench-thinking">Thinking...</div>}
        <div ref={end} />
      </div>
      <div className="bench-compose">
        <input
          className="bench-input"
          value={text}
          disabled={waiting}
          placeholder="Type a test message..."
          aria-label="Test message"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" className="bench-button bench-primary" disabled={waiting || !text.trim()} onClick={() => void send()}>
          Send
        </button>
      </div>
    </section>
  );
}

function ToolActivity({ entries, onClear }: { entries: ToolEntry[]; onClear: () => void }) {
  return (
    <section className="bench-card bench-tools" aria-label="Tool Activity">
      <div className="bench-card-head">
        Tool Activity
        {entries.length > 0 && (
          <button type="button" className="bench-link" onClick={onClear}>
            Clear
          </button>
        )}
      </div>
      {entries.length === 0 ? (
        <div className="bench-muted bench-none">Tool calls will appear here in real-time during tests</div>
      ) : (
        <ul className="bench-tool-list">
          {entries.map((t) => (
            <li key={t.id} className="bench-tool" data-status={t.status === "success" ? "success" : "failed"}>
              <span className={t.status === "success" ? "bench-ok" : "bench-bad"}>{t.status === "success" ? "✓" : "✗"}</span>
              <span className={t.status === "success" ? "bench-tool-name" : "bench-tool-name bench-bad"}>{t.tool}</span>
              <span className="bench-muted">{twoDigitTime(t.at, true)}</span>
              {t.preview && <div className="bench-tool-preview">{t.preview}</div>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
