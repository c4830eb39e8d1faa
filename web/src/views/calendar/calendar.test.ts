import { describe, expect, it } from "vitest";
import {
  addGuest,
  addMonths,
  calendarFilter,
  eventBody,
  eventColor,
  eventsOnDay,
  formatTime,
  monthCells,
  pickerLabel,
  prefillForm,
  restoreEnabled,
  TIME_CHOICES,
  timeLine,
  typedGuest,
  visibleEvents,
  type Calendar,
  type CalendarEvent,
} from "./calendarModel";

const CALS: Calendar[] = [
  { id: "primary", name: "Office", color: "#3a7bd5", is_primary: true },
  { id: "show", name: "Showings", color: "#f59e0b", is_primary: false },
  { id: "home", name: "Home", color: "#10b981", is_primary: false },
];
const ev = (id: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({ id, title: id, start: "2025-01-06T09:00:00", ...extra });

describe("which calendars and events show", () => {
  it.each([
    ["missing key: every calendar", null, ["primary", "show", "home"]],
    ["stored set", '["show"]', ["show"]],
    ["unparsable: every calendar", "{nope", ["primary", "show", "home"]],
  ])("restores the enabled set: %s", (_, stored, want) => {
    expect([...restoreEnabled(stored, CALS)]).toEqual(want);
  });

  it.each([
    ["none enabled", [], "0/3", null],
    ["some enabled", ["show"], "1/3", ["show"]],
    ["all enabled", ["primary", "show", "home"], "All (3)", null],
    ["a stored set of gone calendars that reaches the count", ["x", "y", "z"], "All (3)", null],
  ])("%s: the button and the filter", (_, ids, label, filter) => {
    const enabled = new Set(ids);
    expect(pickerLabel(enabled, CALS)).toBe(label);
    expect(calendarFilter(enabled, CALS.length)).toEqual(filter);
  });

  it("shows events without a calendar always, and everything when nothing is enabled", () => {
    const events = [ev("a", { calendar_id: "show" }), ev("b", { calendar_id: "home" }), ev("c")];
    expect(visibleEvents(events, new Set(["show"])).map((e) => e.id)).toEqual(["a", "c"]);
    expect(visibleEvents(events, new Set()).map((e) => e.id)).toEqual(["a", "b", "c"]);
    // Ids of calendars that are gone hide the events of the others although no filter is sent.
    expect(visibleEvents(events, new Set(["x", "y", "z"])).map((e) => e.id)).toEqual(["c"]);
  });

  it.each([
    ["its own colour", { color: "#123456", calendar_id: "show" }, "#123456"],
    ["the default blue takes the calendar's", { color: "#3b82f6", calendar_id: "show" }, "#f59e0b"],
    ["no colour and no calendar", {}, "#3b82f6"],
  ])("event colour: %s", (_, extra, want) => {
    expect(eventColor(ev("e", extra), CALS)).toBe(want);
  });

  it("lists a day's events by start and lays the month out from its first weekday", () => {
    const day = new Date(2025, 0, 6);
    const list = eventsOnDay(
      [
        ev("late", { start: "2025-01-06T15:00:00" }),
        ev("early", { start: "2025-01-06T08:00:00" }),
        ev("other", { start: "2025-01-07T08:00:00" }),
      ],
      day,
    );
    expect(list.map((e) => e.id)).toEqual(["early", "late"]);
    const cells = monthCells(new Date(2025, 0, 1)); // 1 January 2025 is a Wednesday
    expect(cells.slice(0, 4)).toEqual([null, null, null, 1]);
    expect(cells.filter((c) => c !== null)).toHaveLength(31);
    expect(addMonths(new Date(2025, 0, 31), 1).getMonth()).toBe(1);
  });
});

describe("the event dialog", () => {
  it("offers 72 quarter hours from 6 AM", () => {
    expect(TIME_CHOICES).toHaveLength(72);
    expect(TIME_CHOICES[0]).toEqual({ value: "06:00", label: "6:00 AM" });
    expect(TIME_CHOICES.find((t) => t.value === "12:00")!.label).toBe("12:00 PM");
    expect(TIME_CHOICES.at(-1)).toEqual({ value: "23:45", label: "11:45 PM" });
  });

  it.each([
    ["5:10 rounds to 05:15, off the list, and is kept", "2025-01-06T05:10:00", "2025-01-06T06:00:00", "05:15", "06:00"],
    ["rounding to 60 carries into the hour", "2025-01-06T09:53:00", "2025-01-06T10:52:00", "10:00", "10:45"],
  ])("prefill: %s", (_, start, end, st, et) => {
    const f = prefillForm(ev("e", { start, end, calendar_id: "show" }), CALS, null, null);
    expect([f.startTime, f.endTime, f.calendarId]).toEqual([st, et, "show"]);
    expect(eventBody(f).start).toBe(`2025-01-06T${st}:00`);
  });

  it("a new event takes the selected day, 9 to 10, and the primary calendar; an all-day body sends dates", () => {
    const f = prefillForm(null, CALS, new Date(2025, 2, 4), null);
    expect(f).toMatchObject({
      startDate: "2025-03-04",
      startTime: "09:00",
      endDate: "2025-03-04",
      endTime: "10:00",
      calendarId: "primary",
    });
    const body = eventBody({
      ...f,
      title: "  Lunch ",
      allDay: true,
      guests: [
        { name: "", email: "" },
        { name: "Ada", email: "ada@x.com" },
      ],
    });
    expect(body).toEqual({
      title: "Lunch",
      all_day: true,
      start: "2025-03-04",
      end: "2025-03-04",
      location: "",
      description: "",
      calendar_id: "primary",
      guests: [{ name: "Ada", email: "ada@x.com" }],
    });
  });

  it("adds a typed guest only with an @, and never the same address twice", () => {
    expect(typedGuest("no address")).toBeNull();
    const g = typedGuest("  bo@x.com ")!;
    expect(g).toEqual({ name: "", email: "bo@x.com" });
    expect(addGuest([g], { name: "Bo", email: "bo@x.com" })).toHaveLength(1);
  });

  it("writes times and time lines in US English; what doesn't parse is empty", () => {
    expect(formatTime("2025-01-06T09:05:00")).toBe("9:05 AM");
    expect(formatTime("not a time")).toBe("");
    expect(timeLine(ev("a", { is_all_day: true, start: "2025-01-05" }))).toBe("All day — Sunday, January 5");
    expect(timeLine(ev("b", { end: "2025-01-06T10:00:00" }))).toBe("9:00 AM - 10:00 AM — Mon, Jan 6");
  });
});
