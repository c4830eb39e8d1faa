// The calendar card of the dashboards: the cloud's events in a month, week or day view with a time
// grid, a periodic sync, a per-source show and hide choice and a way to connect a calendar. It
// keeps no data of its own beyond the view kind and the chosen sources.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { calendarCloud } from "../../queries/calendar";
import { Icon } from "../../ui/icons";
import { CALENDAR_CHANGED, eventsOnDay, monthCells, parseDate, sameDay, type CalendarEvent } from "./calendarModel";
import {
  ACCENT,
  CALENDAR_TOOLKITS,
  containsToday,
  daySummary,
  EMPTY_NO_EVENTS,
  EMPTY_NONE_LOADED,
  eventsOfDay,
  fetchWindow,
  highlightedDay,
  hourLabel,
  metricsFor,
  monthListTimes,
  NOW_EVERY_MS,
  placeInDay,
  readChosenSources,
  readViewKind,
  sourceRows,
  SOURCES_KEY,
  stepDate,
  SYNC_EVERY_MS,
  toggleSource,
  VIEW_KEY,
  VIEW_KINDS,
  VIEW_LABELS,
  visibleBySource,
  weekDays,
  widgetTitle,
  type WidgetMetrics,
  type WidgetViewKind,
} from "./calendarWidgetModel";
import "./calendarWidget.css";

export const PICKER_TOGGLE = "corvu-calendar-picker-toggle";

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function writeStored(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* a full or blocked store only loses the preference */
  }
}

const timeOf = (d: Date) => d.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });

interface ConnectedRow {
  toolkit: string;
  label: string;
  color: string;
}

export default function CalendarWidget({ size }: { config?: Record<string, unknown>; size?: string }) {
  const metrics = useMemo(() => metricsFor(size), [size]);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [shown, setShown] = useState(() => new Date());
  const [selected, setSelected] = useState<Date | null>(null);
  const [view, setViewState] = useState<WidgetViewKind>(() => readViewKind(readStored(VIEW_KEY)));
  const [now, setNow] = useState(() => new Date());
  const [firstLoad, setFirstLoad] = useState(true);
  const [syncing, setSyncing] = useState(false);
  const [popover, setPopover] = useState<{ top: number; left: number } | null>(null);
  const [connected, setConnected] = useState<ConnectedRow[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(() => readChosenSources(readStored(SOURCES_KEY)));
  const frame = useRef<HTMLDivElement | null>(null);
  const popoverRef = useRef<HTMLDivElement | null>(null);
  const shownRef = useRef({ shown, view });
  shownRef.current = { shown, view };

  const setView = useCallback((v: WidgetViewKind) => {
    setViewState(v);
    writeStored(VIEW_KEY, v);
  }, []);

  const fetchEvents = useCallback(async () => {
    const { shown: s, view: v } = shownRef.current;
    const w = fetchWindow(s, v);
    try {
      setEvents(await calendarCloud.events(w.start, w.end));
    } catch {
      /* a failed read keeps what is shown */
    } finally {
      setFirstLoad(false);
    }
  }, []);

  // The fetch window moves with the shown date and the view.
  const windowKey = useMemo(() => {
    const w = fetchWindow(shown, view);
    return `${w.start.getTime()}-${w.end.getTime()}`;
  }, [shown, view]);
  useEffect(() => {
    void fetchEvents();
  }, [windowKey, fetchEvents]);

  useEffect(() => {
    const onChanged = () => void fetchEvents();
    window.addEventListener(CALENDAR_CHANGED, onChanged);
    return () => window.removeEventListener(CALENDAR_CHANGED, onChanged);
  }, [fetchEvents]);

  // The connected sources are synced every five minutes, never at mount.
  useEffect(() => {
    const id = window.setInterval(() => {
      if (!calendarCloud.signedIn()) return;
      void calendarCloud
        .sync(false)
        .catch(() => undefined)
        .then(fetchEvents);
    }, SYNC_EVERY_MS);
    return () => window.clearInterval(id);
  }, [fetchEvents]);

  useEffect(() => {
    if (view === "month") return;
    const id = window.setInterval(() => setNow(new Date()), NOW_EVERY_MS);
    return () => window.clearInterval(id);
  }, [view]);

  useEffect(() => {
    if (chosen.size > 0) writeStored(SOURCES_KEY, JSON.stringify([...chosen]));
  }, [chosen]);

  useEffect(() => {
    const onToggle = () => {
      const r = frame.current?.getBoundingClientRect();
      setPopover((open) => (open ? null : { top: (r?.top ?? 0) + 8, left: (r?.right ?? 0) + 8 }));
    };
    window.addEventListener(PICKER_TOGGLE, onToggle);
    return () => window.removeEventListener(PICKER_TOGGLE, onToggle);
  }, []);

  useEffect(() => {
    if (!popover) return;
    const onDown = (e: MouseEvent) => {
      if (popoverRef.current && !popoverRef.current.contains(e.target as Node)) setPopover(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [popover]);

  const popoverOpen = popover !== null;
  useEffect(() => {
    if (!popoverOpen || !calendarCloud.signedIn()) return;
    let live = true;
    calendarCloud
      .connectedToolkits()
      .then((toolkits) => {
        if (!live) return;
        setConnected(
          toolkits.flatMap((t) => {
            const known = CALENDAR_TOOLKITS[t];
            return known ? [{ toolkit: t, ...known }] : [];
          }),
        );
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [popoverOpen, events.length]);

  const manualSync = async () => {
    setSyncing(true);
    try {
      await calendarCloud.sync(true);
    } catch {
      /* the busy state still ends */
    } finally {
      setSyncing(false);
    }
    await fetchEvents();
  };

  const connectCalendar = () => {
    setPopover(null);
    try {
      sessionStorage.setItem("corvu_integrations_filter", "calendar");
    } catch {
      /* the integrations view then opens unfiltered */
    }
    window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "integrations" } }));
  };

  const today = now;
  const visible = useMemo(() => visibleBySource(events, chosen), [events, chosen]);
  const step = (dir: 1 | -1) => {
    setShown((s) => stepDate(s, view, dir));
    setSelected(null);
  };

  return (
    <div className="cw" ref={frame} data-testid="calendar-widget" data-size={metrics.compact ? "compact" : "standard"}>
      <div className="cw-head">
        <div className="cw-nav">
          <button type="button" className="cw-icon" aria-label={`Previous ${view}`} title={`Previous ${view}`} onClick={() => step(-1)}>
            <Icon name="chevronLeft" size={13} />
          </button>
          <span className="cw-title">{widgetTitle(shown, view)}</span>
          <button type="button" className="cw-icon" aria-label={`Next ${view}`} title={`Next ${view}`} onClick={() => step(1)}>
            <Icon name="chevronRight" size={13} />
          </button>
        </div>
        <div className="cw-tools">
          <button
            type="button"
            className="cw-today"
            aria-label="Jump to today"
            disabled={containsToday(shown, view, today)}
            onClick={() => {
              setShown(new Date());
              setSelected(null);
            }}
          >
            Today
          </button>
          <ViewSwitch view={view} onChange={setView} />
          <button
            type="button"
            className="cw-icon"
            aria-label="Calendar sources"
            title="Calendar sources"
            onClick={() => window.dispatchEvent(new Event(PICKER_TOGGLE))}
          >
            <Icon name="calendar" size={13} />
          </button>
        </div>
      </div>
      {firstLoad ? (
        <div className="cw-loading" aria-busy="true">
          <span className="cw-spinner" />
        </div>
      ) : view === "month" ? (
        <MonthView
          shown={shown}
          selected={selected}
          today={today}
          events={visible}
          anyLoaded={events.length > 0}
          onSelect={setSelected}
          metrics={metrics}
        />
      ) : (
        <TimeGrid
          view={view}
          shown={shown}
          now={now}
          events={visible}
          anyLoaded={events.length > 0}
          metrics={metrics}
          onOpenDay={(d) => {
            setShown(d);
            setView("day");
          }}
        />
      )}
      {popover && (
        <div
          ref={popoverRef}
          className="cw-popover"
          role="dialog"
          aria-label="Calendar sources"
          style={{ top: popover.top, left: popover.left }}
        >
          {connected.length > 0 && (
            <div className="cw-pop-section">
              <div className="cw-pop-head">Connected</div>
              {connected.map((c) => (
                <button key={c.toolkit} type="button" className="cw-pop-row" disabled={syncing} onClick={() => void manualSync()}>
                  <span className="cw-logo" style={{ background: c.color }} aria-hidden="true">
                    {c.label.charAt(0)}
                  </span>
                  <span style={{ color: c.color }}>{c.label}</span>
                  <span className="cw-pop-state">{syncing ? " Syncing" : events.length > 0 ? "Synced" : "Sync"}</span>
                </button>
              ))}
            </div>
          )}
          {events.length > 0 && (
            <div className="cw-pop-section">
              <div className="cw-pop-head">Show / Hide</div>
              {sourceRows(events).map((row) => {
                const on = chosen.size === 0 || chosen.has(row.name);
                return (
                  <button
                    key={row.name}
                    type="button"
                    className="cw-pop-row"
                    aria-pressed={on}
                    data-on={on}
                    onClick={() => setChosen((c) => toggleSource(c, row.name))}
                  >
                    <span className="cw-dot" style={{ background: row.color }} />
                    <span>{row.name}</span>
                    <span className="cw-pop-state">{row.count}</span>
                  </button>
                );
              })}
            </div>
          )}
          <button type="button" className="cw-connect" onClick={connectCalendar}>
            <Icon name="calendar" size={12} /> Connect Calendar
          </button>
        </div>
      )}
    </div>
  );
}

function ViewSwitch({ view, onChange }: { view: WidgetViewKind; onChange: (v: WidgetViewKind) => void }) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const pick = (v: WidgetViewKind) => {
    onChange(v);
    refs.current[VIEW_KINDS.indexOf(v)]?.focus();
  };
  const onKey = (e: KeyboardEvent) => {
    const i = VIEW_KINDS.indexOf(view);
    const n = VIEW_KINDS.length;
    const to: Record<string, number> = { ArrowRight: i + 1, ArrowDown: i + 1, ArrowLeft: i - 1, ArrowUp: i - 1, Home: 0, End: n - 1 };
    const target = to[e.key];
    if (target === undefined) return;
    e.preventDefault();
    pick(VIEW_KINDS[(target + n) % n]!);
  };
  return (
    <div className="cw-switch" role="radiogroup" aria-label="Calendar view" onKeyDown={onKey}>
      {VIEW_KINDS.map((v, i) => (
        <button
          key={v}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={v === view}
          tabIndex={v === view ? 0 : -1}
          className="cw-switch-item"
          onClick={() => pick(v)}
        >
          {VIEW_LABELS[v]}
        </button>
      ))}
    </div>
  );
}

function MonthView({
  shown,
  selected,
  today,
  events,
  anyLoaded,
  onSelect,
  metrics,
}: {
  shown: Date;
  selected: Date | null;
  today: Date;
  events: CalendarEvent[];
  anyLoaded: boolean;
  onSelect: (d: Date) => void;
  metrics: WidgetMetrics;
}) {
  const cells = monthCells(shown);
  const padded = [...cells, ...Array.from({ length: 42 - cells.length }, () => null)];
  const highlighted = highlightedDay(shown, selected, today);
  const listDay = selected ?? (containsToday(shown, "month", today) ? today : null);
  const list = listDay ? eventsOnDay(events, listDay).slice(0, 4) : [];
  return (
    <div className="cw-month">
      <div className="cw-weekdays">
        {["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"].map((d) => (
          <span key={d}>{d}</span>
        ))}
      </div>
      <div className="cw-cells" style={{ gap: metrics.compact ? 1 : 2 }}>
        {padded.map((day, i) => {
          if (day === null) return <span key={i} className="cw-cell cw-blank" />;
          const date = new Date(shown.getFullYear(), shown.getMonth(), day);
          const count = eventsOnDay(events, date).length;
          return (
            <button
              key={i}
              type="button"
              className="cw-cell"
              data-today={sameDay(date, today) || undefined}
              data-highlight={(highlighted && sameDay(date, highlighted)) || undefined}
              title={count > 0 ? `${count} ${count === 1 ? "event" : "events"}` : undefined}
              onClick={() => onSelect(date)}
            >
              <span>{day}</span>
              {count > 0 && (
                <span className="cw-count">
                  <span className="cw-dot" />
                  {count > 1 && count}
                </span>
              )}
            </button>
          );
        })}
      </div>
      <div className="cw-list">
        <div className="cw-list-head">
          {selected ? selected.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric" }) : "Today"}
        </div>
        {list.length === 0 ? (
          <div className="cw-empty">{anyLoaded ? EMPTY_NO_EVENTS : EMPTY_NONE_LOADED}</div>
        ) : (
          list.map((e) => (
            <div key={e.id} className="cw-row">
              <span className="cw-dot" style={{ background: e.color || ACCENT }} />
              <span className="cw-row-title">{e.title}</span>
              <span className="cw-row-time">{monthListTimes(e)}</span>
              {e.location && <span className="cw-row-loc">{e.location}</span>}
              {e.status === "tentative" && <span className="cw-pending">Pending approval</span>}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

function TimeGrid({
  view,
  shown,
  now,
  events,
  anyLoaded,
  metrics,
  onOpenDay,
}: {
  view: "week" | "day";
  shown: Date;
  now: Date;
  events: CalendarEvent[];
  anyLoaded: boolean;
  metrics: WidgetMetrics;
  onOpenDay: (d: Date) => void;
}) {
  const days = view === "week" ? weekDays(shown) : [shown];
  const scroller = useRef<HTMLDivElement | null>(null);
  // Opens at 8:00 whenever what is shown changes.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 8 * metrics.rowHeight;
  }, [view, shown, metrics]);
  const todayIndex = days.findIndex((d) => sameDay(d, now));
  const nowTop = (now.getHours() + now.getMinutes() / 60) * metrics.rowHeight;
  const day = eventsOfDay(events, shown);
  const cols = `${metrics.gutter}px repeat(${days.length}, 1fr)`;
  return (
    <div className="cw-timegrid">
      {view === "week" && (
        <div className="cw-week-head" style={{ gridTemplateColumns: cols }}>
          <span />
          {days.map((d, i) => (
            <button
              key={i}
              type="button"
              className="cw-week-day"
              data-today={sameDay(d, now) || undefined}
              title={`Open ${d.toLocaleDateString("en-US", { weekday: "short" })} ${d.getDate()} in day view`}
              onClick={() => onOpenDay(d)}
            >
              <span>{metrics.weekdays[d.getDay()]}</span>
              <span className="cw-week-date">{d.getDate()}</span>
            </button>
          ))}
        </div>
      )}
      <div className="cw-scroll" ref={scroller} style={{ height: metrics.gridHeight }}>
        <div className="cw-grid" style={{ gridTemplateColumns: cols, height: 24 * metrics.rowHeight }}>
          <div className="cw-gutter">
            {Array.from({ length: 24 }, (_, h) => (
              <span key={h} className="cw-hour" style={{ top: h * metrics.rowHeight, height: metrics.rowHeight }}>
                {hourLabel(h, metrics.compact)}
              </span>
            ))}
          </div>
          {days.map((d, i) => (
            <div key={i} className="cw-col" style={{ backgroundSize: `100% ${metrics.rowHeight}px` }}>
              {events
                .map((e) => placeInDay(e, d, metrics.rowHeight))
                .filter((b) => b !== null)
                .map((b) => (
                  <div
                    key={b.event.id}
                    className="cw-block"
                    style={{ top: b.top, height: b.height, borderLeftColor: b.event.color || ACCENT }}
                    title={`${b.event.title} · ${timeOf(b.start)}`}
                  >
                    <span className="cw-block-title">{b.event.title}</span>
                    {view === "day" && b.height >= 24 && (
                      <span className="cw-block-time">
                        {timeOf(b.start)}
                        {parseDate(b.event.end) ? ` – ${timeOf(b.end)}` : ""}
                      </span>
                    )}
                  </div>
                ))}
              {i === todayIndex && (
                <div className="cw-now" style={{ top: nowTop }} data-testid="calendar-now-line">
                  <span className="cw-now-dot" />
                </div>
              )}
            </div>
          ))}
        </div>
      </div>
      {view === "day" && (
        <div className="cw-summary">
          {day.timed.length + day.allDay.length === 0 ? (
            <div className="cw-empty">{anyLoaded ? EMPTY_NO_EVENTS : EMPTY_NONE_LOADED}</div>
          ) : (
            <>
              <div className="cw-list-head">{daySummary(day.timed.length, day.allDay.length)}</div>
              {day.allDay.slice(0, 3).map((e) => (
                <div key={e.id} className="cw-row">
                  <span className="cw-dot" style={{ background: e.color || ACCENT }} />
                  <span className="cw-row-title">{e.title}</span>
                  <span className="cw-row-time">All day</span>
                </div>
              ))}
            </>
          )}
        </div>
      )}
      {view === "week" && !anyLoaded && <div className="cw-empty">{EMPTY_NONE_LOADED}</div>}
    </div>
  );
}
