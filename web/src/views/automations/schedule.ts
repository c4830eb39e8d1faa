// The automation editor's schedule: a first-run date and time plus a repeat choice, turned into a
// five-field cron expression and the sentence the list shows, and read back from a stored task.

export type Repeat = "none" | "15min" | "hour" | "day" | "week" | "month";

// "Every 2 weeks" is not offered: five cron fields cannot say "every other week", and saving it
// as the weekly expression would run the task twice as often as the user chose.
export const REPEAT_CHOICES: ReadonlyArray<{ value: Repeat; label: string }> = [
  { value: "none", label: "Don't repeat" },
  { value: "15min", label: "Every 15 min" },
  { value: "hour", label: "Every hour" },
  { value: "day", label: "Every day" },
  { value: "week", label: "Every week" },
  { value: "month", label: "Every month" },
];

export interface ScheduleForm {
  /** Only the local calendar date of this instant is used. */
  date: Date;
  hour: number;
  minute: number;
  repeat: Repeat;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function timeText(hour: number, minute: number): string {
  const h12 = hour % 12 === 0 ? 12 : hour % 12;
  return `${h12}${minute !== 0 ? `:${pad2(minute)}` : ""} ${hour < 12 ? "AM" : "PM"}`;
}

export function ordinal(day: number): string {
  const mod100 = day % 100;
  if (mod100 >= 11 && mod100 <= 13) return `${day}th`;
  const last = day % 10;
  return `${day}${last === 1 ? "st" : last === 2 ? "nd" : last === 3 ? "rd" : "th"}`;
}

const dateText = (d: Date) => d.toLocaleDateString("en-US", { month: "short", day: "numeric" });
const weekdayText = (d: Date) => d.toLocaleDateString("en-US", { weekday: "short" });

export function scheduleFromChoice(date: Date, hour: number, minute: number, repeat: Repeat): { cron: string; description: string } {
  const time = timeText(hour, minute);
  const day = date.getDate();
  switch (repeat) {
    case "none":
      return { cron: `${minute} ${hour} ${day} ${date.getMonth() + 1} *`, description: `Once on ${dateText(date)} at ${time}` };
    case "15min":
      return { cron: "*/15 * * * *", description: `Every 15 min starting ${dateText(date)} at ${time}` };
    case "hour":
      return { cron: `${minute} * * * *`, description: `Every hour at :${pad2(minute)} starting ${dateText(date)} at ${time}` };
    case "day":
      return { cron: `${minute} ${hour} * * *`, description: `Daily at ${time}` };
    case "week":
      return { cron: `${minute} ${hour} * * ${date.getDay()}`, description: `Weekly on ${weekdayText(date)} at ${time}` };
    case "month":
      return { cron: `${minute} ${hour} ${day} * *`, description: `Monthly on the ${ordinal(day)} at ${time}` };
  }
}

/** A new task's schedule: a quarter of an hour from now, weekly. */
export function newSchedule(now: Date): ScheduleForm {
  const t = new Date(now.getTime() + 15 * 60_000);
  return { date: t, hour: t.getHours(), minute: t.getMinutes(), repeat: "week" };
}

/** The schedule of a stored task; `next_run_at` (when it parses) decides the date and time. */
export function scheduleFromTask(task: { schedule_cron?: string | null; next_run_at?: string | null }, now: Date): ScheduleForm {
  let form: ScheduleForm = { ...newSchedule(now), hour: 9, minute: 0, repeat: "week" };
  const cron = task.schedule_cron?.trim();
  if (cron) {
    const f = cron.split(/\s+/);
    const num = (s: string | undefined, fallback: number) => (s !== undefined && /^\d+$/.test(s) ? Number(s) : fallback);
    let minute = num(f[0], 0);
    let hour = num(f[1], 9);
    let repeat: Repeat;
    if (f[0] === "*/15") repeat = "15min";
    else if (f[1] === "*") {
      repeat = "hour";
      hour = 0;
    } else if (f[2] === "*" && f[4] !== "*") repeat = "week";
    else if (f[2] === "*" && f[3] === "*" && f[4] === "*") repeat = "day";
    else if (f[3] === "*" && f[2] !== "*") repeat = "month";
    else repeat = "none";
    minute = Math.min(59, minute);
    hour = Math.min(23, hour);
    form = { ...form, hour, minute, repeat };
  }
  if (task.next_run_at) {
    const at = new Date(task.next_run_at);
    if (!Number.isNaN(at.getTime())) form = { ...form, date: at, hour: at.getHours(), minute: at.getMinutes() };
  }
  return form;
}

/** The hour field on leaving it: 1..12 on the clock face, stored in the half of the day shown. */
export function commitHour(typed: string, afternoon: boolean): number {
  let n = Number.parseInt(typed, 10);
  if (!Number.isFinite(n) || n < 1) n = 1;
  if (n > 12) n = 12;
  if (afternoon) return n === 12 ? 12 : n + 12;
  return n === 12 ? 0 : n;
}

export function commitMinute(typed: string): number {
  const n = Number.parseInt(typed, 10);
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(59, n);
}

/** True when the first run (that date, that hour and minute, local time) lies before now. */
export function isPast(form: Pick<ScheduleForm, "date" | "hour" | "minute">, now: Date): boolean {
  const d = form.date;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), form.hour, form.minute, 0, 0).getTime() < now.getTime();
}

const FIELD_RANGES: ReadonlyArray<{ name: string; min: number; max: number }> = [
  { name: "minute", min: 0, max: 59 },
  { name: "hour", min: 0, max: 23 },
  { name: "day of the month", min: 1, max: 31 },
  { name: "month", min: 1, max: 12 },
  { name: "day of the week", min: 0, max: 7 },
];

function fieldFits(part: string, min: number, max: number): boolean {
  return part.split(",").every((item) => {
    const m = /^(\*|(\d+)(?:-(\d+))?)(?:\/(\d+))?$/.exec(item);
    if (!m) return false;
    if (m[4] !== undefined && Number(m[4]) < 1) return false;
    if (m[1] === "*") return true;
    const lo = Number(m[2]);
    const hi = m[3] !== undefined ? Number(m[3]) : lo;
    return lo >= min && hi <= max && lo <= hi;
  });
}

/** Why a stored cron text cannot be read as five fields, or null when it can. */
export function cronProblem(cron: string): string | null {
  const fields = cron
    .trim()
    .split(/\s+/)
    .filter((f) => f !== "");
  if (fields.length !== 5) {
    return `The schedule "${cron}" isn't a five-part cron expression; pick a time and repeat to replace it.`;
  }
  for (const [i, spec] of FIELD_RANGES.entries()) {
    if (!fieldFits(fields[i]!, spec.min, spec.max)) {
      return `The schedule "${cron}" has an invalid ${spec.name} ("${fields[i]}"); pick a time and repeat to replace it.`;
    }
  }
  return null;
}
