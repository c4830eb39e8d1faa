// The event dialog: details of an event or a showing request, and the form that creates or
// edits one. A failed save keeps everything the user typed.
import { useEffect, useRef, useState } from "react";
import { calendarCloud } from "../../queries/calendar";
import { Spinner } from "../../ui/kit";
import {
  addGuest,
  eventBody,
  isShowingRequest,
  prefillForm,
  TIME_CHOICES,
  timeLine,
  typedGuest,
  type Calendar,
  type CalendarEvent,
  type EventForm,
  type Guest,
} from "./calendarModel";

export interface DialogState {
  mode: "view" | "edit" | "create";
  event: CalendarEvent | null;
  prefillDate: Date | null;
  prefillHour: number | null;
}

const SEARCH_DELAY_MS = 200;

export function EventDialog(props: {
  state: DialogState;
  calendars: readonly Calendar[];
  onState: (s: DialogState) => void;
  onClose: () => void;
  onChanged: () => void;
}) {
  const { state, calendars } = props;
  const heading =
    state.mode === "create"
      ? "New Event"
      : state.mode === "edit"
        ? "Edit Event"
        : state.event && isShowingRequest(state.event)
          ? "Showing Request"
          : "Event Details";
  return (
    <div className="calendar-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="calendar-dialog" role="dialog" aria-modal="true" aria-label={heading}>
        <header className="calendar-dialog-head">
          <h3>{heading}</h3>
          <button type="button" className="calendar-close" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </header>
        {state.mode === "view" && state.event ? (
          <EventDetails event={state.event} onEdit={() => props.onState({ ...state, mode: "edit" })} onChanged={props.onChanged} />
        ) : (
          <EventFormView
            key={state.mode}
            state={state}
            calendars={calendars}
            onCancel={() => (state.mode === "edit" ? props.onState({ ...state, mode: "view" }) : props.onClose())}
            onSaved={props.onChanged}
          />
        )}
      </div>
    </div>
  );
}

function EventDetails({ event, onEdit, onChanged }: { event: CalendarEvent; onEdit: () => void; onChanged: () => void }) {
  const [busy, setBusy] = useState(false);
  const request = isShowingRequest(event);
  const answer = (approve: boolean) => {
    // Approve and decline close either way; the list shows what the cloud kept.
    void (approve ? calendarCloud.approve(event.id) : calendarCloud.decline(event.id)).catch(() => undefined).finally(onChanged);
  };
  const remove = async () => {
    setBusy(true);
    try {
      await calendarCloud.remove(event.id, event.calendar_id || "primary");
      onChanged();
    } catch {
      setBusy(false);
    }
  };
  const prospect = (
    [
      ["Name", event.guest_name],
      ["Phone", event.guest_phone],
      ["Email", event.guest_email],
      ["Property", event.property_name],
    ] as const
  ).filter(([, v]) => !!v);
  return (
    <div className="calendar-dialog-body">
      <div className="calendar-detail-title">{event.title}</div>
      {request && prospect.length > 0 && (
        <div className="calendar-detail-block">
          <div className="calendar-detail-label">Prospect Details</div>
          {prospect.map(([k, v]) => (
            <div key={k} className="calendar-detail-line">
              {k}: {v}
            </div>
          ))}
        </div>
      )}
      <div className="calendar-detail-line">{timeLine(event)}</div>
      {event.location && <div className="calendar-detail-line">{event.location}</div>}
      {!request && event.calendar_name && <div className="calendar-detail-line is-muted">{event.calendar_name}</div>}
      {event.guests && event.guests.length > 0 && (
        <div className="calendar-detail-line is-muted">{event.guests.map((g) => g.name || g.email).join(", ")}</div>
      )}
      {event.description && (
        <div className="calendar-detail-block">
          <div className="calendar-detail-label">Description</div>
          <div className="calendar-detail-text">{event.description}</div>
        </div>
      )}
      <footer className="calendar-dialog-foot">
        {request ? (
          <>
            <button type="button" className="calendar-secondary is-danger" onClick={() => answer(false)}>
              {" Decline"}
            </button>
            <button type="button" className="calendar-primary" onClick={() => answer(true)}>
              {" Approve"}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="calendar-secondary is-danger" disabled={busy} onClick={() => void remove()}>
              {busy ? <Spinner /> : null}
              {" Delete"}
            </button>
            <button type="button" className="calendar-primary" onClick={onEdit}>
              {" Edit"}
            </button>
          </>
        )}
      </footer>
    </div>
  );
}

function EventFormView(props: { state: DialogState; calendars: readonly Calendar[]; onCancel: () => void; onSaved: () => void }) {
  const { state, calendars } = props;
  const [form, setForm] = useState<EventForm>(() => prefillForm(state.event, calendars, state.prefillDate, state.prefillHour));
  const [saving, setSaving] = useState(false);
  const set = <K extends keyof EventForm>(key: K, value: EventForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const blank = !form.title.trim();

  const save = async () => {
    if (blank) return;
    setSaving(true);
    const body = eventBody(form);
    try {
      if (state.mode === "create") await calendarCloud.create(body);
      // An update always names the event's own calendar, whatever the form's choice.
      else if (state.event) await calendarCloud.update(state.event.id, { ...body, calendar_id: state.event.calendar_id || "primary" });
      props.onSaved();
    } catch {
      setSaving(false);
    }
  };

  const timeOptions = (value: string) =>
    TIME_CHOICES.some((t) => t.value === value) ? TIME_CHOICES : [{ value, label: value }, ...TIME_CHOICES];

  return (
    <form
      className="calendar-dialog-body calendar-form"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <label className="calendar-field">
        <span>Title</span>
        <input autoFocus value={form.title} placeholder="Event title..." onChange={(e) => set("title", e.target.value)} />
      </label>
      <label className="calendar-switch">
        <input type="checkbox" role="switch" checked={form.allDay} onChange={(e) => set("allDay", e.target.checked)} />
        <span>All day</span>
      </label>
      <div className="calendar-field-row">
        <label className="calendar-field">
          <span>Start</span>
          <input type="date" value={form.startDate} onChange={(e) => set("startDate", e.target.value)} />
        </label>
        {!form.allDay && (
          <label className="calendar-field">
            <span>Time</span>
            <select aria-label="Start time" value={form.startTime} onChange={(e) => set("startTime", e.target.value)}>
              {timeOptions(form.startTime).map((t) => (
                <option key={t.value} value={t.value}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      <div className="calendar-field-row">
        <label className="calendar-field">
          <span>End</span>
          <input type="date" value={form.endDate} onChange={(e) => set("endDate", e.target.value)} />
        </label>
        {!form.allDay && (
          <label className="calendar-field">
            <span>Time</span>
            <select aria-label="End time" value={form.endTime} onChange={(e) => set("endTime", e.target.value)}>
              {timeOptions(form.endTime).map((t) => (
                <option key={t.value} value={t.value}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      <label className="calendar-field">
        <span>Location</span>
        <input value={form.location} placeholder="Add location..." onChange={(e) => set("location", e.target.value)} />
      </label>
      <label className="calendar-field">
        <span>Description</span>
        <textarea rows={2} value={form.description} placeholder="Add description..." onChange={(e) => set("description", e.target.value)} />
      </label>
      <GuestField guests={form.guests} onChange={(g) => set("guests", g)} />
      {calendars.length > 1 && (
        <label className="calendar-field">
          <span>Calendar</span>
          <select value={form.calendarId} onChange={(e) => set("calendarId", e.target.value)}>
            {calendars.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
                {c.is_primary ? " (Primary)" : ""}
              </option>
            ))}
          </select>
        </label>
      )}
      <footer className="calendar-dialog-foot">
        <button type="button" className="calendar-secondary" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="submit" className="calendar-primary" disabled={saving || blank}>
          {saving ? <Spinner /> : null}
          {state.mode === "create" ? "Create" : "Save"}
        </button>
      </footer>
    </form>
  );
}

function GuestField({ guests, onChange }: { guests: Guest[]; onChange: (g: Guest[]) => void }) {
  const [text, setText] = useState("");
  const [hits, setHits] = useState<Guest[]>([]);
  const ref = useRef<HTMLDivElement>(null);
  const pending = useRef<{ timer?: ReturnType<typeof setTimeout>; abort?: AbortController }>({});

  useEffect(() => {
    const p = pending.current;
    clearTimeout(p.timer);
    p.abort?.abort();
    if (text.trim().length < 2) {
      setHits([]);
      return;
    }
    p.timer = setTimeout(() => {
      const abort = new AbortController();
      p.abort = abort;
      calendarCloud.searchContacts(text.trim(), abort.signal).then(
        (list) => !abort.signal.aborted && setHits(list),
        () => !abort.signal.aborted && setHits([]),
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(p.timer);
  }, [text]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setHits([]);
    };
    document.addEventListener("mousedown", onDown);
    return () => {
      document.removeEventListener("mousedown", onDown);
      pending.current.abort?.abort();
    };
  }, []);

  const add = (g: Guest) => {
    onChange(addGuest(guests, g));
    setText("");
    setHits([]);
  };

  return (
    <div className="calendar-field calendar-guests" ref={ref}>
      <span>{" Guests"}</span>
      {guests.length > 0 && (
        <div className="calendar-chips">
          {guests.map((g) => (
            <span key={g.email} className="calendar-chip">
              {g.name || g.email}
              <button
                type="button"
                aria-label={`Remove ${g.name || g.email}`}
                onClick={() => onChange(guests.filter((x) => x.email !== g.email))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <input
        value={text}
        placeholder="Search contacts or enter email..."
        aria-label="Guests"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          const g = typedGuest(text);
          if (g) add(g);
        }}
      />
      {hits.length > 0 && (
        <ul className="calendar-suggestions" role="listbox" aria-label="Contacts">
          {hits.map((h) => (
            <li key={h.email}>
              <button type="button" role="option" aria-selected="false" onClick={() => add(h)}>
                <span>{h.name}</span>
                <span className="is-muted">{h.email}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
