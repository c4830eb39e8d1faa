// Shared by the page benchmarks that time what their browsers spend.
import { readFileSync, readdirSync } from "node:fs";

/** Processor seconds used so far by the browsers this bench started (all below it), from /proc. */
export function cpuSeconds() {
  const root = process.pid;
  const rows = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      // Fields after the command's closing parenthesis: state, ppid, … utime (12th), stime (13th).
      const f = readFileSync(`/proc/${d}/stat`, "utf8").split(") ").pop().split(" ");
      rows.push([Number(d), Number(f[1]), (Number(f[11]) + Number(f[12])) / 100]);
    } catch {
      // Gone meanwhile.
    }
  }
  const mine = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of rows) if (mine.has(ppid) && !mine.has(pid)) grew = Boolean(mine.add(pid));
  }
  return rows.filter(([pid]) => mine.has(pid) && pid !== root).reduce((a, r) => a + r[2], 0);
}
