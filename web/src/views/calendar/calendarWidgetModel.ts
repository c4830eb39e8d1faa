// The dashboard calendar card's rules: its three views and their periods, titles, the time grid's
// placement of events, the day summary and the source choice. Pure, so the card only draws.
import { parseDate, sameDay, startOfDay, type CalendarEvent } from "./calendarModel";

export type WidgetViewKind = "month" | "week" | "day";
export const VIEW_KINDS: readonly WidgetViewKind[] = ["month", "week", "day"];
export const VIEW_LABELS: Record<WidgetViewKind, string> = { month: "Month", week: "Week", day: "Day" };

export const VIEW_KEY = "corvu_calendar_view";
export const SOURCES_KEY = "corvu_widget_calendar_enabled";
export const ACCENT = "#FF6D00";
export const DEFAULT_MINUTES = 30;
export const MIN_BLOCK_PX = 14;
export const SYNC_EVERY_MS = 300_000;
export const NOW_EVERY_MS = 60_000;

export const CALENDAR_TOOLKITS: Record<string, { label: string; color: string }> = {
  googlecalendar: { label: "Google Calendar", color: "#4285f4" },
  outlook: { label: "Outlook", color: "#0078d4" },
  calendly: { label: "Calendly", color: "#006bff" },
};

export interface WidgetMetrics {
  rowHeight: number;
  gridHeight: number;
  gutter: number;
  weekdays: readonly string[];
  compact: boolean;
}

export function metricsFor(size: string | undefined): WidgetMetrics {
  return size === "compact"
    ? { rowHeight: 36, gridHeight: 232, gutter: 26, weekdays: ["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"], compact: true }
    : { rowHeight: 44, gridHeight: 360, gutter: 40, weekdays: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"], compact: false };
}

export function readViewKind(stored: string | null): WidgetViewKind {
  return (VIEW_KINDS as readonly string[]).includes(stored ?? "") ? (stored as WidgetViewKind) : "month";
}

/** The stored source choice; anything that is not a list of names reads as none chosen. */
export function readChosenSources(stored: string | null): Set<string> {
  if (!stored) return new Set();
  try {
    const v: unknown = JSON.parse(stored);
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  } catch {
    return new Set();
  }
}

export const isAllDay = (e: CalendarEvent) => e.is_all_day === true || e.allDay === true;
export const sourceName = (e: CalendarEvent) => e.calendar_name || e.source || "Calendar";

export function visibleBySource(events: readonly CalendarEvent[], chosen: ReadonlySet<string>): CalendarEvent[] {
  return chosen.size === 0 ? [...events] : events.filter((e) => chosen.has(sourceName(e)));
}

/** With none chosen a click shows that source alone; removing the last chosen shows all again. */
export function toggleSource(chosen: ReadonlySet<string>, name: string): Set<string> {
  const next = new Set(chosen);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  return next;
}

export interface SourceRow {
  name: string;
  color: string;
  count: number;
}

/** One row per source, in order of first appearance, coloured by its first event. */
export function sourceRows(events: readonly CalendarEvent[]): SourceRow[] {
  const rows = new Map<string, SourceRow>();
  for (const e of events) {
    const name = sourceName(e);
    const row = rows.get(name);
    if (row) row.count += 1;
    else rows.set(name, { name, color: e.color || ACCENT, count: 1 });
  }
  return [...rows.values()];
}

function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

/** The Sunday that starts the week holding `d`. */
export function weekStart(d: Date): Date {
  return addDays(startOfDay(d), -d.getDay());
}

export function periodOf(shown: Date, view: WidgetViewKind): { start: Date; end: Date } {
  if (view === "day") return { start: startOfDay(shown), end: addDays(startOfDay(shown), 1) };
  if (view === "week") {
    const start = weekStart(shown);
    return { start, end: addDays(start, 7) };
  }
  return { start: new Date(shown.getFullYear(), shown.getMonth(), 1), end: new Date(shown.getFullYear(), shown.getMonth() + 1, 1) };
}

/** The period widened by a week on each side, so neighbouring days are ready when stepping. */
export function fetchWindow(shown: Date, view: WidgetViewKind): { start: Date; end: Date } {
  const p = periodOf(shown, view);
  return { start: addDays(p.start, -7), end: addDays(p.end, 7) };
}

export function stepDate(shown: Date, view: WidgetViewKind, dir: 1 | -1): Date {
  if (view === "month") return new Date(shown.getFullYear(), shown.getMonth() + dir, 1);
  return addDays(shown, view === "week" ? 7 * dir : dir);
}

export function containsToday(shown: Date, view: WidgetViewKind, today: Date): boolean {
  if (view === "month") return shown.getFullYear() === today.getFullYear() && shown.getMonth() === today.getMonth();
  if (view === "day") return sameDay(shown, today);
  const start = weekStart(shown);
  return Array.from({ length: 7 }, (_, i) => addDays(start, i)).some((d) => sameDay(d, today));
}

const MONTHS_SHORT = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

export function widgetTitle(shown: Date, view: WidgetViewKind): string {
  if (view === "month") return `${shown.toLocaleDateString("en-US", { month: "long" }).toUpperCase()} ${shown.getFullYear()}`;
  if (view === "day") {
    const weekday = shown.toLocaleDateString("en-US", { weekday: "long" }).toUpperCase();
    return `${weekday}, ${MONTHS_SHORT[shown.getMonth()]} ${shown.getDate()}`;
  }
  const a = weekStart(shown);
  const b = addDays(a, 6);
  if (a.getFullYear() !== b.getFullYear())
    return `${MONTHS_SHORT[a.getMonth()]} ${a.getDate()}, ${a.getFullYear()} – ${MONTHS_SHORT[b.getMonth()]} ${b.getDate()}, ${b.getFullYear()}`;
  if (a.getMonth() !== b.getMonth())
    return `${MONTHS_SHORT[a.getMonth()]} ${a.getDate()} – ${MONTHS_SHORT[b.getMonth()]} ${b.getDate()}, ${b.getFullYear()}`;
  return `${MONTHS_SHORT[a.getMonth()]} ${a.getDate()} – ${b.getDate()}, ${b.getFullYear()}`;
}

export function weekDays(shown: Date): Date[] {
  const start = weekStart(shown);
  return Array.from({ length: 7 }, (_, i) => addDays(start, i));
}

/** Hour 0 has no label; then 1 AM … 12 PM … 11 PM (compact drops the space). */
export function hourLabel(hour: number, compact: boolean): string {
  if (hour === 0) return "";
  const h = hour % 12 === 0 ? 12 : hour % 12;
  return `${h}${compact ? "" : " "}${hour < 12 ? "AM" : "PM"}`;
}

/** Start and end of a timed event; an end that is missing, unparsable or not after the start gives 30 minutes. */
export function timedSpan(e: CalendarEvent): { start: Date; end: Date } | null {
  const start = parseDate(e.start);
  if (!start) return null;
  const end = parseDate(e.end);
  return { start, end: end && end > start ? end : new Date(start.getTime() + DEFAULT_MINUTES * 60_000) };
}

export interface PlacedBlock {
  event: CalendarEvent;
  top: number;
  height: number;
  start: Date;
  end: Date;
}

/** Where a timed event sits in a day's column, clipped at midnight; null when it misses the day. */
export function placeInDay(e: CalendarEvent, day: Date, rowHeight: number): PlacedBlock | null {
  if (isAllDay(e)) return null;
  const span = timedSpan(e);
  if (!span) return null;
  const dayStart = startOfDay(day);
  const dayEnd = addDays(dayStart, 1);
  if (span.end <= dayStart || span.start >= dayEnd) return null;
  const from = span.start > dayStart ? span.start : dayStart;
  const to = span.end < dayEnd ? span.end : dayEnd;
  const hours = (ms: number) => ms / 3_600_000;
  return {
    event: e,
    top: hours(from.getTime() - dayStart.getTime()) * rowHeight,
    height: Math.max(MIN_BLOCK_PX, hours(to.getTime() - from.getTime()) * rowHeight),
    start: span.start,
    end: span.end,
  };
}

/** The day view's events: all-day ones touching the day and timed ones overlapping it. */
export function eventsOfDay(events: readonly CalendarEvent[], day: Date): { timed: CalendarEvent[]; allDay: CalendarEvent[] } {
  const dayStart = startOfDay(day);
  const dayEnd = addDays(dayStart, 1);
  const timed: CalendarEvent[] = [];
  const allDay: CalendarEvent[] = [];
  for (const e of events) {
    const start = parseDate(e.start);
    if (!start || start >= dayEnd) continue;
    if (isAllDay(e)) {
      const end = parseDate(e.end) ?? start;
      if (end > dayStart || sameDay(start, day)) allDay.push(e);
    } else {
      const end = timedSpan(e)?.end ?? start;
      if (end > dayStart) timed.push(e);
    }
  }
  return { timed, allDay };
}

export function daySummary(timed: number, allDay: number): string {
  const n = timed + allDay;
  return `${n} ${n === 1 ? "event" : "events"}${allDay > 0 ? ` · ${allDay} all day` : ""}`;
}

/** The month list: events starting on the day, the month list looking at `is_all_day` alone. */
export function monthListTimes(e: CalendarEvent): string {
  if (e.is_all_day === true) return "All day";
  const start = parseDate(e.start);
  const end = parseDate(e.end);
  const t = (d: Date) => d.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
  return start ? `${t(start)}${end ? ` - ${t(end)}` : ""}` : "";
}

export const EMPTY_NONE_LOADED = "Connect a calendar via the integration button";
export const EMPTY_NO_EVENTS = "No events";

/** The day cell the month view highlights: the selected day, else today in the current month. */
export function highlightedDay(shown: Date, selected: Date | null, today: Date): Date | null {
  if (selected) return selected;
  return containsToday(shown, "month", today) ? today : null;
}
