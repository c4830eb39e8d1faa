// The SMS panel: the threads the cloud keeps with contacts, one thread's messages with a composer
// that can attach an image, the AI switch, and a first message to a new number.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { communications, type Rec } from "../../queries/communications";
import { toSafeHref } from "../../ui/safeHref";
import { useCompactLayout } from "../calendar/useCompactLayout";
import { isNumberLike, lastDigits, phoneMatches } from "./callText";

export const SUGGEST_DELAY_MS = 200;
const txt = (v: unknown): string => (typeof v === "string" ? v : "");
const threadName = (t: Rec) => txt(t.contact_name) || txt(t.contact_phone);

interface Suggestion {
  id: string;
  name: string;
  phone: string;
  email: string;
  contact_type: string;
}

interface Attachment {
  url: string;
  preview: string;
}

/** Threads whose name or number holds the query, as recent suggestions (at most five). */
export function recentSuggestions(threads: readonly Rec[], query: string): Suggestion[] {
  const q = query.toLowerCase();
  return threads
    .filter((t) => txt(t.contact_name).toLowerCase().includes(q) || txt(t.contact_phone).includes(query))
    .slice(0, 5)
    .map((t) => ({
      id: txt(t.id),
      name: txt(t.contact_name) || txt(t.contact_phone),
      phone: txt(t.contact_phone),
      email: "",
      contact_type: "recent",
    }));
}

export function SmsView({ initialNumber = "", initialName = "" }: { initialNumber?: string; initialName?: string }) {
  const compact = useCompactLayout();
  const [threads, setThreads] = useState<Rec[]>([]);
  const [selected, setSelected] = useState<Rec | null>(null);
  const [messages, setMessages] = useState<Rec[]>([]);
  const [text, setText] = useState("");
  const [filter, setFilter] = useState("");
  const [loading, setLoading] = useState(true);
  const [compose, setCompose] = useState(false);
  const [attachment, setAttachment] = useState<Attachment | null>(null);
  const [uploading, setUploading] = useState(false);
  const [query, setQuery] = useState("");
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [recipient, setRecipient] = useState<{ number: string; name: string } | null>(null);
  const listEnd = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const composeArea = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const scrollToEnd = (smooth: boolean) =>
    setTimeout(() => listEnd.current?.scrollIntoView?.({ behavior: smooth ? "smooth" : "auto", block: "end" }), 50);

  const loadThreads = useCallback(async () => {
    const list = await communications.threads();
    if (alive.current) setThreads(list);
    return list;
  }, []);

  useEffect(() => {
    void loadThreads().then((list) => {
      if (!alive.current) return;
      setLoading(false);
      if (!initialNumber) return;
      const hit = list.find((t) => phoneMatches(t.contact_phone, initialNumber));
      if (hit) setSelected(hit);
      else {
        setCompose(true);
        setRecipient({ number: initialNumber, name: initialName });
      }
    });
    // The initial number counts only when the panel opens.
  }, []);

  const dropAttachment = () => {
    setAttachment((a) => {
      if (a) URL.revokeObjectURL(a.preview);
      return null;
    });
  };

  useEffect(() => {
    dropAttachment();
    if (!selected) {
      setMessages([]);
      return;
    }
    let live = true;
    const thread = selected.id;
    void communications.messages(txt(thread)).then((list) => {
      if (!live) return;
      // A message sent while the list was on its way is not in it yet; keep it below.
      setMessages((m) => [...list, ...m.filter((x) => x.local_thread === thread)]);
      scrollToEnd(false);
    });
    return () => {
      live = false;
    };
  }, [selected?.id]);

  // Suggestions: recent threads at once, the directory 200 ms after the last change.
  useEffect(() => {
    if (query.trim().length < 2) {
      setSuggestions([]);
      return;
    }
    const recent = recentSuggestions(threads, query.trim());
    setSuggestions(recent);
    let live = true;
    const timer = setTimeout(() => {
      communications.searchContacts(query.trim()).then(
        (contacts) => {
          if (!live) return;
          const phones = new Set(recent.map((r) => r.phone));
          const more = contacts
            .filter((c) => txt(c.phone) && !phones.has(txt(c.phone)))
            .map((c) => ({
              id: txt(c.id),
              name: txt(c.name),
              phone: txt(c.phone),
              email: txt(c.email),
              contact_type: txt(c.contact_type),
            }));
          setSuggestions([...recent, ...more]);
        },
        () => live && setSuggestions(recent),
      );
    }, SUGGEST_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, threads]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (composeArea.current && !composeArea.current.contains(e.target as Node)) setSuggestions([]);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const chooseNumber = (number: string, name?: string) => {
    const digits = lastDigits(number);
    const fromSuggestion = suggestions.find((s) => s.phone.replace(/\D/g, "").endsWith(digits) && digits !== "");
    const thread = threads.find((t) => phoneMatches(t.contact_phone, number));
    setRecipient({ number, name: name || fromSuggestion?.name || txt(thread?.contact_name) });
    setQuery("");
    setSuggestions([]);
    if (thread) {
      setSelected(thread);
      setCompose(false);
    }
  };

  const send = async () => {
    const body = text.trim();
    if (!body && !attachment) return;
    if (!selected && !recipient) return;
    if (!selected && recipient) {
      setText("");
      try {
        await communications.sendNew(recipient.number, body, recipient.name);
        const list = await loadThreads();
        const hit = list.find((t) => phoneMatches(t.contact_phone, recipient.number));
        if (hit) setSelected(hit);
        setCompose(false);
      } catch {
        /* the composer stays as it was */
      }
      return;
    }
    const media = attachment?.url;
    setText("");
    dropAttachment();
    const optimistic: Rec = {
      id: `opt-${Date.now()}`,
      direction: "outbound",
      body: body || "(media)",
      status: "sending",
      sent_at: new Date().toISOString(),
      media_urls: media ? [media] : [],
      local_thread: selected!.id,
    };
    setMessages((m) => [...m, optimistic]);
    scrollToEnd(true);
    let outcome: "sent" | "failed" = "sent";
    try {
      await communications.send(txt(selected!.id), body, media);
    } catch {
      outcome = "failed";
    }
    if (alive.current) setMessages((m) => m.map((x) => (x.status === "sending" ? { ...x, status: outcome } : x)));
  };

  const toggleAi = async () => {
    if (!selected) return;
    const next = selected.ai_enabled !== true;
    try {
      await communications.setAi(txt(selected.id), next);
    } catch {
      return;
    }
    const id = selected.id;
    setSelected((s) => (s && s.id === id ? { ...s, ai_enabled: next } : s));
    setThreads((ts) => ts.map((t) => (t.id === id ? { ...t, ai_enabled: next } : t)));
  };

  const attach = async (file: File | undefined) => {
    if (!file || !selected) return;
    setUploading(true);
    try {
      const url = await communications.uploadMedia(file);
      setAttachment({ url, preview: URL.createObjectURL(file) });
    } catch {
      /* no attachment */
    } finally {
      setUploading(false);
      if (fileInput.current) fileInput.current.value = "";
    }
  };

  const shown = useMemo(() => threads.filter((t) => threadName(t).toLowerCase().includes(filter.toLowerCase())), [threads, filter]);

  const list = (
    <div className="sms-threads">
      <div className="sms-threads-head">
        <input
          className="comms-input"
          value={filter}
          placeholder="Search threads..."
          aria-label="Search threads"
          onChange={(e) => setFilter(e.target.value)}
        />
        <button
          type="button"
          className="comms-button"
          onClick={() => {
            setCompose(true);
            setSelected(null);
            setRecipient(null);
            setQuery("");
          }}
        >
          {" New Message"}
        </button>
      </div>
      {loading ? (
        <p className="comms-empty">Loading...</p>
      ) : shown.length === 0 ? (
        <p className="comms-empty">No SMS threads yet. Messages will appear when Twilio is connected.</p>
      ) : (
        shown.map((t) => {
          const d = new Date(txt(t.last_message_at));
          return (
            <button
              key={txt(t.id)}
              type="button"
              className={`comms-row${selected?.id === t.id ? " is-selected" : ""}`}
              onClick={() => {
                setSelected(t);
                setCompose(false);
              }}
            >
              <span className="comms-row-main">
                <span className="comms-row-name">
                  {threadName(t)}
                  {t.ai_enabled === true && <span className="sms-ai-badge">AI</span>}
                </span>
                <span className="comms-muted">{txt(t.contact_phone)}</span>
              </span>
              <span className="comms-muted">
                {Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" })}
              </span>
            </button>
          );
        })
      )}
    </div>
  );

  const composer = (forThread: boolean) => (
    <div className="sms-composer">
      {forThread && attachment && (
        <div className="sms-attachment">
          <img src={attachment.preview} alt="" />
          <button type="button" aria-label="Remove attachment" onClick={dropAttachment}>
            ×
          </button>
        </div>
      )}
      <div className="sms-composer-row">
        {forThread && (
          <>
            <input
              ref={fileInput}
              type="file"
              accept="image/*"
              hidden
              onChange={(e) => void attach(e.target.files?.[0])}
              data-testid="sms-file"
            />
            <button type="button" className="comms-button" aria-label="Attach image" onClick={() => fileInput.current?.click()}>
              {uploading ? (
                "..."
              ) : (
                <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
                  <path d="M4 5h16v14H4z M4 16l5-5l4 4l3-3l4 4 M15 9.5a1.5 1.5 0 1 0 0.01 0" />
                </svg>
              )}
            </button>
          </>
        )}
        <textarea
          className="sms-text"
          rows={1}
          value={text}
          disabled={!forThread && !recipient}
          placeholder={
            forThread ? "Type a message..." : recipient ? `Message ${recipient.name || recipient.number}...` : "Select a recipient first..."
          }
          onChange={(e) => {
            setText(e.target.value);
            e.target.style.height = "auto";
            e.target.style.height = `${Math.min(120, e.target.scrollHeight)}px`;
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button
          type="button"
          className="comms-call"
          aria-label="Send"
          disabled={forThread ? !text.trim() && !attachment : !text.trim() || !recipient}
          onClick={() => void send()}
        >
          Send
        </button>
      </div>
    </div>
  );

  const thread = selected && (
    <div className="sms-thread">
      <header className="sms-thread-head">
        <button type="button" className="comms-back" onClick={() => setSelected(null)}>
          {compact ? "← Back" : "←"}
        </button>
        <span className="comms-row-name">{threadName(selected)}</span>
        {!compact && <span className="comms-muted">{txt(selected.contact_phone)}</span>}
        <label className="sms-ai-switch">
          <input type="checkbox" role="switch" checked={selected.ai_enabled === true} onChange={() => void toggleAi()} />
          AI
        </label>
      </header>
      <div className="sms-messages">
        {messages.map((m) => {
          const urls = (Array.isArray(m.media_urls) ? m.media_urls : [])
            .map((u) => toSafeHref(typeof u === "string" ? u : ""))
            .filter((u): u is string => !!u);
          const body = txt(m.body);
          const d = new Date(txt(m.sent_at));
          return (
            <div key={txt(m.id)} className={`sms-message${m.direction === "outbound" ? " is-out" : ""}`}>
              {urls.map((u) => (
                <a key={u} href={u} target="_blank" rel="noopener noreferrer">
                  <img src={u} alt="" className="sms-image" referrerPolicy="no-referrer" />
                </a>
              ))}
              {body && body !== "(media)" && <div className="sms-body">{body}</div>}
              <div className="comms-muted sms-time">
                {Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}
                {m.status === "sending" ? " · Sending..." : ""}
              </div>
            </div>
          );
        })}
        <div ref={listEnd} />
      </div>
      {composer(true)}
    </div>
  );

  const composeView = (
    <div className="sms-compose" ref={composeArea}>
      {compact && (
        <button
          type="button"
          className="comms-back"
          onClick={() => {
            setCompose(false);
            setRecipient(null);
            setQuery("");
            setSuggestions([]);
          }}
        >
          ← Back
        </button>
      )}
      <div className="sms-to">
        <span className="comms-muted">To:</span>
        {recipient ? (
          <span className="sms-recipient">
            {recipient.name || recipient.number}
            <button type="button" aria-label="Clear recipient" onClick={() => setRecipient(null)}>
              ×
            </button>
          </span>
        ) : (
          <input
            autoFocus
            className="comms-input"
            value={query}
            placeholder="Enter phone number or search contacts..."
            aria-label="Recipient"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && query.trim()) {
                e.preventDefault();
                chooseNumber(query.trim());
              }
            }}
          />
        )}
      </div>
      {!recipient && query.trim() !== "" && (
        <ul className="sms-suggestions" role="listbox" aria-label="Recipients">
          {isNumberLike(query) && (
            <li>
              <button type="button" role="option" aria-selected="false" onClick={() => chooseNumber(query.trim())}>
                {`Send to ${query.trim()}`} <span className="comms-muted">new message</span>
              </button>
            </li>
          )}
          {suggestions
            .filter((s) => s.phone)
            .map((s) => (
              <li key={`${s.contact_type}:${s.id}`}>
                <button type="button" role="option" aria-selected="false" onClick={() => chooseNumber(s.phone, s.name)}>
                  {s.name} <span className="comms-muted">{s.phone}</span> <span className="comms-muted">{s.contact_type}</span>
                </button>
              </li>
            ))}
        </ul>
      )}
      {compact && !recipient && query === "" && <p className="comms-empty">Type a phone number or search by name</p>}
      <div className="sms-spacer" />
      {composer(false)}
    </div>
  );

  if (compact) return <div className="comms-sms is-compact">{compose ? composeView : selected ? thread : list}</div>;
  return (
    <div className="comms-sms">
      {list}
      <div className="sms-pane">{compose ? composeView : selected ? thread : <p className="comms-empty">Select a conversation</p>}</div>
    </div>
  );
}
