import { describe, expect, it } from "vitest";
import {
  REPEAT_CHOICES,
  commitHour,
  commitMinute,
  cronProblem,
  isPast,
  newSchedule,
  ordinal,
  scheduleFromChoice,
  scheduleFromTask,
} from "./schedule";

describe("scheduleFromChoice", () => {
  const tue = new Date(2024, 2, 5, 9, 0);
  const the22nd = new Date(2024, 2, 22, 12, 5);
  it.each([
    [tue, 9, 0, "week", "0 9 * * 2", "Weekly on Tue at 9 AM"],
    [the22nd, 12, 5, "month", "5 12 22 * *", "Monthly on the 22nd at 12:05 PM"],
    [tue, 0, 0, "day", "0 0 * * *", "Daily at 12 AM"],
    [tue, 13, 7, "none", "7 13 5 3 *", "Once on Mar 5 at 1:07 PM"],
    [tue, 9, 30, "hour", "30 * * * *", "Every hour at :30 starting Mar 5 at 9:30 AM"],
    [tue, 9, 0, "15min", "*/15 * * * *", "Every 15 min starting Mar 5 at 9 AM"],
  ] as const)("%s %i:%i %s", (date, hour, minute, repeat, cron, description) => {
    expect(scheduleFromChoice(date, hour, minute, repeat)).toEqual({ cron, description });
  });

  it("reads monthly days with their English suffixes", () => {
    expect([1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31].map(ordinal)).toEqual([
      "1st",
      "2nd",
      "3rd",
      "4th",
      "11th",
      "12th",
      "13th",
      "21st",
      "22nd",
      "23rd",
      "31st",
    ]);
  });

  it("offers no choice that five cron fields cannot express", () => {
    expect(REPEAT_CHOICES.map((c) => c.label)).not.toContain("Every 2 weeks");
  });
});

describe("scheduleFromTask", () => {
  const now = new Date(2024, 2, 5, 8, 0);
  it.each([
    ["0 0 * * *", "day", 0, 0],
    ["*/15 * * * *", "15min", 9, 0],
    ["20 * * * *", "hour", 0, 20],
    ["5 12 22 * *", "month", 12, 5],
    ["0 9 * * 2", "week", 9, 0],
    ["7 13 5 3 *", "none", 13, 7],
  ] as const)("%s reopens as %s at %i:%i", (cron, repeat, hour, minute) => {
    const f = scheduleFromTask({ schedule_cron: cron }, now);
    expect({ repeat: f.repeat, hour: f.hour, minute: f.minute }).toEqual({ repeat, hour, minute });
  });

  it("a stored fortnightly description reopens as the weekly schedule it really is", () => {
    expect(scheduleFromTask({ schedule_cron: "0 9 * * 2" }, now).repeat).toBe("week");
  });

  it("takes the date and time from next_run_at", () => {
    const at = new Date(2024, 5, 1, 17, 45);
    const f = scheduleFromTask({ schedule_cron: "0 9 * * *", next_run_at: at.toISOString() }, now);
    expect([f.date.getDate(), f.hour, f.minute, f.repeat]).toEqual([1, 17, 45, "day"]);
  });

  it("without a cron takes 9 AM weekly", () => {
    const f = scheduleFromTask({}, now);
    expect([f.hour, f.minute, f.repeat]).toEqual([9, 0, "week"]);
  });
});

describe("time fields", () => {
  it.each([
    ["13", false, 0],
    ["13", true, 12],
    ["0", false, 1],
    ["x", true, 13],
    ["12", false, 0],
    ["12", true, 12],
    ["7", true, 19],
  ] as const)("hour %s (afternoon %s) stores %i", (typed, pm, stored) => {
    expect(commitHour(typed, pm)).toBe(stored);
  });

  it.each([
    ["", 0],
    ["-3", 0],
    ["75", 59],
    ["07", 7],
  ] as const)("minute %s stores %i", (typed, stored) => expect(commitMinute(typed)).toBe(stored));

  it("a new dialog at 23:50 offers tomorrow at 12:05 AM", () => {
    const f = newSchedule(new Date(2024, 2, 5, 23, 50));
    expect([f.date.getDate(), f.hour, f.minute, f.repeat]).toEqual([6, 0, 5, "week"]);
    expect(scheduleFromChoice(f.date, f.hour, f.minute, "day").description).toBe("Daily at 12:05 AM");
  });

  it("a time already gone today is in the past, whatever the repeat", () => {
    const now = new Date(2024, 2, 5, 10, 0);
    expect(isPast({ date: now, hour: 9, minute: 59 }, now)).toBe(true);
    expect(isPast({ date: now, hour: 10, minute: 0 }, now)).toBe(false);
    expect(isPast({ date: new Date(2024, 2, 4, 23, 0), hour: 23, minute: 0 }, now)).toBe(true);
  });
});

describe("cronProblem", () => {
  it.each(["0 9 * * 2", "*/15 * * * *", "0,30 8-17 * * 1-5", "5 12 22 * *"])("accepts %s", (c) => expect(cronProblem(c)).toBeNull());
  it.each([
    ["every monday", "isn't a five-part cron expression"],
    ["0 9 * *", "isn't a five-part cron expression"],
    ["61 9 * * *", 'invalid minute ("61")'],
    ["0 25 * * *", 'invalid hour ("25")'],
    ["0 9 0 * *", "invalid day of the month"],
    ["0 9 * 13 *", "invalid month"],
    ["0 9 * * mon", "invalid day of the week"],
    ["*/0 * * * *", "invalid minute"],
  ])("refuses %s with a sentence", (c, part) => expect(cronProblem(c)).toContain(part));
});
