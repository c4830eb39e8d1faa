// The calendar's records and the rules the view and the widget share: which events show, their
// colours, the month grid, times and the event body the cloud takes.

import type { Calendar, CalendarEvent, Guest } from "../../queries/calendar";

export type { Calendar, CalendarEvent, Guest };

export const ENABLED_KEY = "corvu_calendar_enabled";
export const DEFAULT_EVENT_COLOR = "#3b82f6";
export const CALENDAR_CHANGED = "corvu-calendar-changed";
export const DAY_MS = 86_400_000;

/** Dates and times from the cloud; null when they don't parse. */
export function parseDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  // A bare date is a local calendar day, not UTC midnight.
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const d = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function startOfDay(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

/** 9:05 AM; empty text for what doesn't parse. */
export function formatTime(value: string | Date | null | undefined): string {
  const d = value instanceof Date ? value : parseDate(value);
  return d ? d.toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" }) : "";
}

/** The stored enabled ids when present and parsable, else every calendar. */
export function restoreEnabled(stored: string | null, calendars: readonly Calendar[]): Set<string> {
  if (stored !== null) {
    try {
      const v: unknown = JSON.parse(stored);
      if (Array.isArray(v)) return new Set(v.filter((x): x is string => typeof x === "string"));
    } catch {
      /* falls through to every calendar */
    }
  }
  return new Set(calendars.map((c) => c.id));
}

/** Events of enabled calendars, those without a calendar, or everything when nothing is enabled. */
export function visibleEvents(events: readonly CalendarEvent[], enabled: ReadonlySet<string>): CalendarEvent[] {
  if (enabled.size === 0) return events.slice();
  return events.filter((e) => !e.calendar_id || enabled.has(e.calendar_id));
}

/** The ids to filter by: only when some but not all calendars are enabled. */
export function calendarFilter(enabled: ReadonlySet<string>, calendarCount: number): string[] | null {
  return enabled.size > 0 && enabled.size < calendarCount ? [...enabled] : null;
}

export function eventColor(e: CalendarEvent, calendars: readonly Calendar[]): string {
  if (e.color && e.color !== DEFAULT_EVENT_COLOR) return e.color;
  return calendars.find((c) => c.id === e.calendar_id)?.color ?? DEFAULT_EVENT_COLOR;
}

export function pickerLabel(enabled: ReadonlySet<string>, calendars: readonly Calendar[]): string {
  if (calendars.length === 0) return "Calendars";
  if (enabled.size < calendars.length) return `${enabled.size}/${calendars.length}`;
  return `All (${calendars.length})`;
}

/** Blank cells before the 1st (its weekday, Sunday 0), then one per day. */
export function monthCells(month: Date): Array<number | null> {
  const first = new Date(month.getFullYear(), month.getMonth(), 1);
  const days = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
  return [...Array.from({ length: first.getDay() }, () => null), ...Array.from({ length: days }, (_, i) => i + 1)];
}

export function addMonths(month: Date, n: number): Date {
  return new Date(month.getFullYear(), month.getMonth() + n, 1);
}

export function monthTitle(month: Date): string {
  return `${month.toLocaleDateString("en-US", { month: "long" })} ${month.getFullYear()}`;
}

/** Visible events starting on each day of the shown month, by day number. */
export function countsByDay(events: readonly CalendarEvent[], month: Date): Map<number, number> {
  const out = new Map<number, number>();
  for (const e of events) {
    const s = parseDate(e.start);
    if (!s || s.getFullYear() !== month.getFullYear() || s.getMonth() !== month.getMonth()) continue;
    out.set(s.getDate(), (out.get(s.getDate()) ?? 0) + 1);
  }
  return out;
}

/** The day's events in order of start. */
export function eventsOnDay(events: readonly CalendarEvent[], day: Date): CalendarEvent[] {
  return events
    .map((e) => ({ e, s: parseDate(e.start) }))
    .filter((x): x is { e: CalendarEvent; s: Date } => x.s !== null && sameDay(x.s, day))
    .sort((a, b) => a.s.getTime() - b.s.getTime())
    .map((x) => x.e);
}

export const isShowingRequest = (e: CalendarEvent) => e.status === "requested" || e.status === "tentative";

/** 06:00 to 23:45 in quarter hours. */
export const TIME_CHOICES: ReadonlyArray<{ value: string; label: string }> = Array.from({ length: 72 }, (_, i) => {
  const minutes = 6 * 60 + i * 15;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  const h12 = h % 12 === 0 ? 12 : h % 12;
  return { value: `${pad(h)}:${pad(m)}`, label: `${h12}:${pad(m)} ${h < 12 ? "AM" : "PM"}` };
});

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** HH:MM of a time rounded to the nearest quarter hour; 60 minutes carry into the hour. */
export function roundedQuarter(d: Date): string {
  let h = d.getHours();
  let m = Math.round(d.getMinutes() / 15) * 15;
  if (m === 60) {
    m = 0;
    h += 1;
  }
  return `${pad(h % 24)}:${pad(m)}`;
}

export interface EventForm {
  title: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  location: string;
  description: string;
  calendarId: string;
  guests: Guest[];
}

export function prefillForm(
  event: CalendarEvent | null,
  calendars: readonly Calendar[],
  prefillDate: Date | null,
  prefillHour: number | null,
  today: Date = new Date(),
): EventForm {
  const start = event ? parseDate(event.start) : null;
  const end = event ? (parseDate(event.end) ?? null) : null;
  const allDay = !!event?.is_all_day;
  const hour = prefillHour ?? 9;
  const startDay = start ?? prefillDate ?? today;
  return {
    title: event?.title ?? "",
    allDay,
    startDate: isoDate(startDay),
    startTime: start && !allDay ? roundedQuarter(start) : `${pad(hour)}:00`,
    endDate: event ? isoDate(end ?? start ?? startDay) : isoDate(prefillDate ?? today),
    endTime: end && !allDay ? roundedQuarter(end) : `${pad((hour + 1) % 24)}:00`,
    location: event?.location ?? "",
    description: event?.description ?? "",
    calendarId: event?.calendar_id ?? calendars.find((c) => c.is_primary)?.id ?? "primary",
    guests: (event?.guests ?? []).map((g) => ({ name: g.name ?? "", email: g.email ?? "" })),
  };
}

/** The body of a create or update: dates for all-day events, local wall-clock times otherwise. */
export function eventBody(form: EventForm): Record<string, unknown> {
  return {
    title: form.title.trim(),
    all_day: form.allDay,
    start: form.allDay ? form.startDate : `${form.startDate}T${form.startTime}:00`,
    end: form.allDay ? form.endDate : `${form.endDate}T${form.endTime}:00`,
    location: form.location.trim(),
    description: form.description.trim(),
    calendar_id: form.calendarId,
    guests: form.guests.filter((g) => g.email).map((g) => ({ name: g.name, email: g.email })),
  };
}

/** Adds a guest unless that email is already invited. */
export function addGuest(guests: readonly Guest[], guest: Guest): Guest[] {
  return guests.some((g) => g.email === guest.email) ? guests.slice() : [...guests, guest];
}

/** "All day — Monday, January 5", or "9:00 AM - 10:00 AM — Mon, Jan 5". */
export function timeLine(e: CalendarEvent): string {
  const s = parseDate(e.start);
  if (!s) return "";
  if (e.is_all_day) return `All day — ${s.toLocaleDateString("en-US", { weekday: "long", month: "long", day: "numeric" })}`;
  return `${formatTime(s)} - ${formatTime(e.end)} — ${s.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric" })}`;
}

/** Guests typed as text: an address when it holds "@", else nothing. */
export function typedGuest(text: string): Guest | null {
  const t = text.trim();
  return t.includes("@") ? { name: "", email: t } : null;
}
