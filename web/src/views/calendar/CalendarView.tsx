// The full calendar: a month of the connected calendars' events, the selected day's list, the
// event dialog and the answer to showing requests. The cloud is the only store.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { calendarCloud, isNotConnected } from "../../queries/calendar";
import { Icon } from "../../ui/icons";
import { EventDialog, type DialogState } from "./EventDialog";
import {
  addMonths,
  CALENDAR_CHANGED,
  calendarFilter,
  countsByDay,
  DAY_MS,
  ENABLED_KEY,
  eventColor,
  eventsOnDay,
  formatTime,
  monthCells,
  monthTitle,
  pickerLabel,
  restoreEnabled,
  sameDay,
  visibleEvents,
  type Calendar,
  type CalendarEvent,
} from "./calendarModel";
import { useCompactLayout } from "./useCompactLayout";
import "./calendar.css";

type Connection = "unknown" | "not-connected" | "failed" | "ok";
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

function readStoredEnabled(): string | null {
  try {
    return localStorage.getItem(ENABLED_KEY);
  } catch {
    return null;
  }
}

export default function CalendarView() {
  return (
    <section className="calendar-view" aria-label="Calendar">
      <h1 className="calendar-heading">Calendar</h1>
      <CalendarPanel />
    </section>
  );
}

export function CalendarPanel() {
  const compact = useCompactLayout();
  const [month, setMonth] = useState(() => new Date(new Date().getFullYear(), new Date().getMonth(), 1));
  const [selected, setSelected] = useState(() => new Date());
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [calendars, setCalendars] = useState<Calendar[]>([]);
  const [enabled, setEnabled] = useState<ReadonlySet<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const [connection, setConnection] = useState<Connection>("unknown");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const connectionRef = useRef(connection);
  connectionRef.current = connection;
  const filterRef = useRef<{ enabled: ReadonlySet<string>; count: number }>({ enabled, count: calendars.length });
  filterRef.current = { enabled, count: calendars.length };
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const fetchEvents = useCallback(async () => {
    if (connectionRef.current === "not-connected") return;
    setLoading(true);
    const now = Date.now();
    const { enabled: en, count } = filterRef.current;
    try {
      const list = await calendarCloud.events(new Date(now - 30 * DAY_MS), new Date(now + 90 * DAY_MS), calendarFilter(en, count));
      if (!alive.current) return;
      setEvents(list);
      setConnection((c) => (c === "failed" ? "ok" : c));
    } catch (e) {
      if (!alive.current) return;
      setConnection(isNotConnected(e) ? "not-connected" : "failed");
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  // The calendars and the events are asked together when the view opens.
  useEffect(() => {
    calendarCloud.calendars().then(
      (list) => {
        if (!alive.current) return;
        setCalendars(list);
        setEnabled(restoreEnabled(readStoredEnabled(), list));
      },
      (e: unknown) => {
        if (alive.current && isNotConnected(e)) setConnection("not-connected");
      },
    );
  }, []);

  useEffect(() => {
    void fetchEvents();
  }, [enabled.size, fetchEvents]);

  useEffect(() => {
    if (enabled.size === 0) return;
    try {
      localStorage.setItem(ENABLED_KEY, JSON.stringify([...enabled]));
    } catch {
      /* the choice still holds for this visit */
    }
  }, [enabled]);

  useEffect(() => {
    const onChanged = () => void fetchEvents();
    window.addEventListener(CALENDAR_CHANGED, onChanged);
    return () => window.removeEventListener(CALENDAR_CHANGED, onChanged);
  }, [fetchEvents]);

  const shown = useMemo(() => visibleEvents(events, enabled), [events, enabled]);
  const counts = useMemo(() => countsByDay(shown, month), [shown, month]);
  const dayEvents = useMemo(() => eventsOnDay(shown, selected), [shown, selected]);

  if (connection === "not-connected") {
    return (
      <div className="calendar-panel calendar-not-connected" data-testid="calendar-not-connected">
        <Icon name="calendar" size={36} />
        <h2>Google Calendar Not Connected</h2>
        <p>
          Connect your Google Calendar in Integrations to see your schedule here. Showings, appointments, and meetings will appear
          automatically.
        </p>
        <button
          type="button"
          className="calendar-primary"
          onClick={() => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "integrations" } }))}
        >
          Open Integrations
        </button>
      </div>
    );
  }

  const toggleCalendar = (id: string) =>
    setEnabled((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const openCreate = () => setDialog({ mode: "create", event: null, prefillDate: selected, prefillHour: null });
  const afterChange = () => {
    setDialog(null);
    void fetchEvents();
  };

  return (
    <div className={`calendar-panel${compact ? " is-compact" : ""}`} data-testid="calendar-panel">
      <header className="calendar-header">
        <CalendarPicker calendars={calendars} enabled={enabled} open={pickerOpen} setOpen={setPickerOpen} onToggle={toggleCalendar} />
        {!compact && (
          <button type="button" className="calendar-arrow" aria-label="Previous month" onClick={() => setMonth((m) => addMonths(m, -1))}>
            <Icon name="chevronLeft" />
          </button>
        )}
        <h2 className="calendar-title">{monthTitle(month)}</h2>
        {!compact && (
          <button type="button" className="calendar-arrow" aria-label="Next month" onClick={() => setMonth((m) => addMonths(m, 1))}>
            <Icon name="chevronRight" />
          </button>
        )}
      </header>
      {loading && <div className="calendar-loading">Loading events...</div>}
      <div className="calendar-body">
        <MonthGrid
          month={month}
          selected={selected}
          counts={counts}
          compact={compact}
          onSelect={setSelected}
          onSwipe={(n) => setMonth((m) => addMonths(m, n))}
        />
        <aside className="calendar-day" aria-label="Selected day">
          <div className="calendar-day-head">
            <span>{selected.toLocaleDateString("en-US", { weekday: "long", month: "short", day: "numeric" })}</span>
            <button type="button" className="calendar-add" aria-label="New event" onClick={openCreate}>
              +
            </button>
          </div>
          {dayEvents.length === 0 ? (
            <div className="calendar-empty">
              <Icon name="calendar" size={22} />
              <span>No events</span>
            </div>
          ) : (
            <ul className="calendar-list">
              {dayEvents.map((e) => (
                <li key={e.id}>
                  <button
                    type="button"
                    className="calendar-row"
                    style={{ borderLeftColor: eventColor(e, calendars) }}
                    onClick={() => setDialog({ mode: "view", event: e, prefillDate: null, prefillHour: null })}
                  >
                    <span className="calendar-row-title">{e.title}</span>
                    <span className="calendar-row-time">
                      {e.is_all_day ? "All day" : `${formatTime(e.start)}${e.end ? ` - ${formatTime(e.end)}` : ""}`}
                    </span>
                    {e.location && <span className="calendar-row-meta">{e.location}</span>}
                    {e.status === "requested" && <span className="calendar-badge">PENDING APPROVAL</span>}
                    {e.calendar_name && <span className="calendar-row-meta">{e.calendar_name}</span>}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </aside>
      </div>
      {dialog && (
        <EventDialog state={dialog} calendars={calendars} onState={setDialog} onClose={() => setDialog(null)} onChanged={afterChange} />
      )}
    </div>
  );
}

function MonthGrid(props: {
  month: Date;
  selected: Date;
  counts: Map<number, number>;
  compact: boolean;
  onSelect: (d: Date) => void;
  onSwipe: (n: number) => void;
}) {
  const { month, selected, counts, compact } = props;
  const today = new Date();
  const drag = useRef<number | null>(null);
  const onDown = (e: ReactPointerEvent) => {
    if (compact) drag.current = e.clientX;
  };
  const onUp = (e: ReactPointerEvent) => {
    if (drag.current === null) return;
    const dx = e.clientX - drag.current;
    drag.current = null;
    if (Math.abs(dx) > 50) props.onSwipe(dx > 0 ? -1 : 1);
  };
  return (
    <div className="calendar-grid" role="grid" aria-label={monthTitle(month)} onPointerDown={onDown} onPointerUp={onUp}>
      {WEEKDAYS.map((w) => (
        <div key={w} className="calendar-weekday" role="columnheader">
          {compact ? w[0] : w}
        </div>
      ))}
      {monthCells(month).map((day, i) => {
        if (day === null) return <div key={`b${i}`} className="calendar-cell is-blank" />;
        const date = new Date(month.getFullYear(), month.getMonth(), day);
        const count = counts.get(day) ?? 0;
        const cls = `calendar-cell${sameDay(date, today) ? " is-today" : ""}${sameDay(date, selected) ? " is-selected" : ""}`;
        return (
          <button
            key={day}
            type="button"
            role="gridcell"
            className={cls}
            aria-selected={sameDay(date, selected)}
            onClick={() => props.onSelect(date)}
          >
            <span className="calendar-daynum">{day}</span>
            {count > 0 && (compact ? <span className="calendar-dot" /> : <span className="calendar-count">{count}</span>)}
          </button>
        );
      })}
    </div>
  );
}

function CalendarPicker(props: {
  calendars: readonly Calendar[];
  enabled: ReadonlySet<string>;
  open: boolean;
  setOpen: (o: boolean) => void;
  onToggle: (id: string) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const { open, setOpen } = props;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open, setOpen]);
  return (
    <div className="calendar-picker" ref={ref}>
      <button type="button" className="calendar-picker-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {pickerLabel(props.enabled, props.calendars)}
      </button>
      {open && (
        <div className="calendar-picker-menu" role="group" aria-label="Calendars">
          <div className="calendar-picker-head">Calendars</div>
          {props.calendars.length === 0 ? (
            <p className="calendar-picker-empty">No calendars discovered yet. Connect Google Calendar in Integrations.</p>
          ) : (
            props.calendars.map((c) => (
              <label key={c.id} className="calendar-picker-row">
                <input
                  type="checkbox"
                  checked={props.enabled.has(c.id)}
                  onChange={() => props.onToggle(c.id)}
                  style={{ accentColor: c.color }}
                />
                <span>{c.name}</span>
              </label>
            ))
          )}
        </div>
      )}
    </div>
  );
}
