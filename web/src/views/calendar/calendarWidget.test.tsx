import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeJwt, stubFetch, type SeenRequest } from "../../test/fakes";
import CalendarWidget from "./CalendarWidget";
import type { CalendarEvent } from "./calendarModel";
import {
  containsToday,
  daySummary,
  eventsOfDay,
  fetchWindow,
  hourLabel,
  placeInDay,
  readChosenSources,
  readViewKind,
  toggleSource,
  visibleBySource,
  widgetTitle,
} from "./calendarWidgetModel";

const ev = (id: string, start: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({ id, title: id, start, ...extra });

describe("the calendar card's periods and titles", () => {
  it.each([
    ["month", new Date(2025, 0, 15), "JANUARY 2025"],
    ["day", new Date(2025, 0, 5), "SUNDAY, JAN 5"],
    ["week", new Date(2025, 0, 8), "JAN 5 – 11, 2025"],
    ["week", new Date(2025, 0, 31), "JAN 26 – FEB 1, 2025"],
    ["week", new Date(2024, 11, 31), "DEC 29, 2024 – JAN 4, 2025"],
  ] as const)("%s view of %s reads %s", (view, date, want) => {
    expect(widgetTitle(date, view)).toBe(want);
  });

  it("fetches the shown period widened by seven days on each side", () => {
    const w = fetchWindow(new Date(2025, 0, 8), "week");
    expect([w.start, w.end]).toEqual([new Date(2024, 11, 29), new Date(2025, 0, 19)]);
    const m = fetchWindow(new Date(2025, 1, 10), "month");
    expect([m.start, m.end]).toEqual([new Date(2025, 0, 25), new Date(2025, 2, 8)]);
  });

  it.each([
    ["month, another day of the current month", new Date(2025, 0, 28), "month", true],
    ["month, next month", new Date(2025, 1, 1), "month", false],
    ["week holding today", new Date(2025, 0, 11), "week", true],
    ["the next week", new Date(2025, 0, 12), "week", false],
    ["day, today", new Date(2025, 0, 8, 18), "day", true],
  ] as const)("Today is disabled when the period holds today: %s", (_, shown, view, want) => {
    expect(containsToday(shown, view, new Date(2025, 0, 8, 10))).toBe(want);
  });

  it("labels hours without one for midnight, compact without the space", () => {
    expect([0, 1, 11, 12, 13, 23].map((h) => hourLabel(h, false))).toEqual(["", "1 AM", "11 AM", "12 PM", "1 PM", "11 PM"]);
    expect(hourLabel(1, true)).toBe("1AM");
  });

  it.each([
    ["missing", null, "month"],
    ["a view kind", "week", "week"],
    ["anything else", "year", "month"],
  ])("reads the stored view kind: %s", (_, stored, want) => {
    expect(readViewKind(stored)).toBe(want);
  });
});

describe("the time grid", () => {
  const day = new Date(2025, 0, 6);
  it.each([
    ["an hour at 9:00", ev("a", "2025-01-06T09:00:00", { end: "2025-01-06T10:00:00" }), 396, 44],
    ["no end: 30 minutes", ev("b", "2025-01-06T09:00:00"), 396, 22],
    ["an end before the start: 30 minutes", ev("c", "2025-01-06T09:00:00", { end: "2025-01-06T08:00:00" }), 396, 22],
    ["an end that does not parse: 30 minutes", ev("d", "2025-01-06T09:00:00", { end: "soon" }), 396, 22],
    ["five minutes: at least 14 px", ev("e", "2025-01-06T09:00:00", { end: "2025-01-06T09:05:00" }), 396, 14],
    ["22:00 to 02:00, clipped at midnight", ev("f", "2025-01-06T22:00:00", { end: "2025-01-07T02:00:00" }), 968, 88],
  ])("places %s", (_, e, top, height) => {
    const b = placeInDay(e, day, 44);
    expect(b && { top: Math.round(b.top), height: Math.round(b.height) }).toEqual({ top, height });
  });

  it("draws an overnight event in the next day's column from midnight, and never all-day events", () => {
    const overnight = ev("f", "2025-01-06T22:00:00", { end: "2025-01-07T02:00:00" });
    expect(placeInDay(overnight, new Date(2025, 0, 7), 44)).toMatchObject({ top: 0, height: 88 });
    expect(placeInDay(overnight, new Date(2025, 0, 8), 44)).toBeNull();
    expect(placeInDay(ev("g", "2025-01-06T09:00:00", { allDay: true }), day, 44)).toBeNull();
  });

  it("sums up the day with its all-day events", () => {
    const events = [
      ev("t1", "2025-01-06T09:00:00"),
      ev("t2", "2025-01-05T23:50:00", { end: "2025-01-06T00:30:00" }),
      ev("a1", "2025-01-06", { is_all_day: true }),
      ev("a2", "2025-01-04", { allDay: true, end: "2025-01-08" }),
      ev("other", "2025-01-07T09:00:00"),
    ];
    const d = eventsOfDay(events, day);
    expect([d.timed.map((e) => e.id), d.allDay.map((e) => e.id)]).toEqual([
      ["t1", "t2"],
      ["a1", "a2"],
    ]);
    expect(daySummary(d.timed.length, d.allDay.length)).toBe("4 events · 2 all day");
    expect(daySummary(1, 0)).toBe("1 event");
  });
});

describe("the source choice", () => {
  const events = [ev("1", "x", { calendar_name: "Work" }), ev("2", "x", { source: "Home" }), ev("3", "x")];
  it("shows everything with none chosen and the chosen sources otherwise", () => {
    expect(visibleBySource(events, new Set()).length).toBe(3);
    const one = toggleSource(new Set(), "Home");
    expect(visibleBySource(events, one).map((e) => e.id)).toEqual(["2"]);
    expect(visibleBySource(events, toggleSource(one, "Calendar")).map((e) => e.id)).toEqual(["2", "3"]);
    expect(toggleSource(one, "Home").size).toBe(0);
  });

  it.each([
    [null, []],
    ['["Work"]', ["Work"]],
    ["{broken", []],
    ['{"a":1}', []],
  ])("reads the stored choice %s", (stored, want) => {
    expect([...readChosenSources(stored)]).toEqual(want);
  });
});

describe("the calendar card", () => {
  let seen: SeenRequest[];
  const EVENTS = [
    ev("standup", new Date().toISOString(), { calendar_name: "Work", color: "#4285f4" }),
    ev("dentist", new Date().toISOString(), { calendar_name: "Home", status: "tentative" }),
  ];
  beforeEach(() => {
    seen = stubFetch((req) => {
      if (req.path.startsWith("/calendar/events")) return { status: 200, body: { events: EVENTS } };
      if (req.path === "/integrations") return { status: 200, body: [{ status: "connected", composio_toolkit: "outlook" }] };
      return { status: 200, body: {} };
    });
  });
  afterEach(() => vi.useRealTimers());

  it("switches views with the arrow keys, wrapping, and stores the choice", async () => {
    render(<CalendarWidget size="standard" />);
    const group = await screen.findByRole("radiogroup", { name: "Calendar view" });
    const checked = () => within(group).getByRole("radio", { checked: true }).textContent;
    expect(checked()).toBe("Month");
    fireEvent.keyDown(group, { key: "ArrowLeft" });
    expect(checked()).toBe("Day");
    expect(localStorage.getItem("corvu_calendar_view")).toBe("day");
    fireEvent.keyDown(group, { key: "ArrowDown" });
    expect(checked()).toBe("Month");
    fireEvent.keyDown(group, { key: "End" });
    expect(checked()).toBe("Day");
    expect(document.activeElement?.textContent).toBe("Day");
  });

  it("lists today's events, marks the tentative one pending, and hides a source chosen away", async () => {
    localStorage.setItem("corvu_jwt", makeJwt({ exp: 9_999_999_999 }));
    render(<CalendarWidget />);
    await screen.findByText("standup");
    expect(screen.getByText("Pending approval")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Jump to today" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Calendar sources" }));
    const pop = await screen.findByRole("dialog", { name: "Calendar sources" });
    await within(pop).findByText("Outlook");
    fireEvent.click(within(pop).getByRole("button", { name: /Home/ }));
    expect(screen.queryByText("standup")).toBeNull();
    expect(localStorage.getItem("corvu_widget_calendar_enabled")).toBe('["Home"]');
  });

  it("without a stored token it reads events but neither syncs nor lists integrations", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<CalendarWidget />);
    await screen.findByText("standup");
    act(() => void window.dispatchEvent(new Event("corvu-calendar-picker-toggle")));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300_000);
    });
    expect(seen.some((r) => r.path.startsWith("/calendar/sync") || r.path === "/integrations")).toBe(false);
    await waitFor(() => expect(seen.filter((r) => r.path.startsWith("/calendar/events")).length).toBeGreaterThan(0));
  });

  it("a signed-in card syncs every five minutes, not at mount", async () => {
    localStorage.setItem("corvu_jwt", makeJwt({ exp: 9_999_999_999 }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<CalendarWidget />);
    await screen.findByText("standup");
    expect(seen.some((r) => r.path.startsWith("/calendar/sync"))).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300_000);
    });
    await waitFor(() => expect(seen.filter((r) => r.method === "POST" && r.path === "/calendar/sync").length).toBe(1));
  });
});
