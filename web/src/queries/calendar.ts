// The calendar's cloud calls, shared by the calendar view and the calendar widget. Replies are
// checked leniently: a record without an id or a start is dropped, not the whole list.
import { ApiError, apiFetch, getStoredJwt } from "../api/client";

export { ApiError };

export interface Calendar {
  id: string;
  name: string;
  color: string;
  is_primary: boolean;
}

export interface Guest {
  name: string;
  email: string;
}

export interface CalendarEvent {
  id: string;
  title: string;
  start: string;
  end?: string | null;
  is_all_day?: boolean;
  allDay?: boolean;
  location?: string | null;
  description?: string | null;
  status?: string | null;
  calendar_id?: string | null;
  calendar_name?: string | null;
  source?: string | null;
  color?: string | null;
  guests?: Guest[];
  guest_name?: string | null;
  guest_phone?: string | null;
  guest_email?: string | null;
  property_name?: string | null;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === "object" && !Array.isArray(v);
}
const textOr = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const optText = (v: unknown): string | null => (typeof v === "string" ? v : null);

function readCalendar(v: unknown): Calendar | null {
  if (!isRecord(v) || typeof v.id !== "string") return null;
  return { id: v.id, name: textOr(v.name, v.id), color: textOr(v.color, "#3b82f6"), is_primary: v.is_primary === true };
}

function readGuest(v: unknown): Guest | null {
  return isRecord(v) ? { name: textOr(v.name), email: textOr(v.email) } : null;
}

export function readEvent(v: unknown): CalendarEvent | null {
  if (!isRecord(v) || typeof v.id !== "string" || typeof v.start !== "string") return null;
  return {
    id: v.id,
    title: textOr(v.title, "(no title)"),
    start: v.start,
    end: optText(v.end),
    is_all_day: v.is_all_day === true,
    allDay: v.allDay === true,
    location: optText(v.location),
    description: optText(v.description),
    status: optText(v.status),
    calendar_id: optText(v.calendar_id),
    calendar_name: optText(v.calendar_name),
    source: optText(v.source),
    color: optText(v.color),
    guests: Array.isArray(v.guests) ? v.guests.map(readGuest).filter((g): g is Guest => g !== null) : [],
    guest_name: optText(v.guest_name),
    guest_phone: optText(v.guest_phone),
    guest_email: optText(v.guest_email),
    property_name: optText(v.property_name),
  };
}

function listOf<T>(reply: unknown, key: string, read: (v: unknown) => T | null): T[] {
  const list = isRecord(reply) ? reply[key] : null;
  return Array.isArray(list) ? list.map(read).filter((x): x is T => x !== null) : [];
}

export const isNotConnected = (e: unknown) => e instanceof ApiError && e.status === 404;

export const calendarCloud = {
  calendars: async (): Promise<Calendar[]> => listOf(await apiFetch("/calendar/calendars"), "calendars", readCalendar),
  /** Events from `from` to `to`; the ids go as they are, joined with commas. */
  events: async (from: Date, to: Date, calendarIds?: readonly string[] | null): Promise<CalendarEvent[]> => {
    let path = `/calendar/events?time_min=${encodeURIComponent(from.toISOString())}&time_max=${encodeURIComponent(to.toISOString())}`;
    if (calendarIds?.length) path += `&calendar_ids=${calendarIds.join(",")}`;
    return listOf(await apiFetch(path), "events", readEvent);
  },
  create: (body: Record<string, unknown>) => apiFetch("/calendar/events", { method: "POST", body: JSON.stringify(body) }),
  update: (id: string, body: Record<string, unknown>) =>
    apiFetch(`/calendar/events/${encodeURIComponent(id)}`, { method: "PUT", body: JSON.stringify(body) }),
  remove: (id: string, calendarId: string) =>
    apiFetch(`/calendar/events/${encodeURIComponent(id)}?calendar_id=${encodeURIComponent(calendarId)}`, { method: "DELETE" }),
  approve: (id: string) => apiFetch(`/calendar/events/${encodeURIComponent(id)}/approve`, { method: "POST" }),
  decline: (id: string) => apiFetch(`/calendar/events/${encodeURIComponent(id)}/decline`, { method: "POST" }),
  searchContacts: async (q: string, signal?: AbortSignal): Promise<Guest[]> => {
    const reply = await apiFetch(`/modules/property_management/contacts?search=${encodeURIComponent(q)}&limit=8`, { signal });
    return listOf(reply, "contacts", readGuest).filter((g) => g.email);
  },
  /** Toolkits of the connected integrations (GET /integrations answers the list itself). */
  connectedToolkits: async (): Promise<string[]> => {
    const reply = await apiFetch("/integrations");
    if (!Array.isArray(reply)) return [];
    return reply
      .filter((i): i is Record<string, unknown> => isRecord(i) && i.status === "connected" && typeof i.composio_toolkit === "string")
      .map((i) => i.composio_toolkit as string);
  },
  signedIn: () => !!getStoredJwt(),
  sync: (force: boolean) => apiFetch(`/calendar/sync${force ? "?force=true" : ""}`, { method: "POST" }),
};
