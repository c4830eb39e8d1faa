// The words of the message view: tool phrases for approvals and steps, durations and relative
// times, which status lines are drawn, the companion a line names, and the safe form of a chip's
// cloud call.

// The phrases are shared with the runtime, which words approval steps with them.
export { toolDetails, toolPhrase, type ToolDetails, type ToolPhrase } from "../../services/conversation/toolPhrase";

/** 999 → "999ms", 59,999 → "60.0s", 60,000 → "1m 00s"; nothing for a bad value. */
export function formatDuration(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "";
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`;
  const total = Math.round(ms / 1000);
  return `${Math.floor(total / 60)}m ${String(total % 60).padStart(2, "0")}s`;
}

export function relativeTime(time: string | number, now: number): string {
  const t = typeof time === "number" ? time : new Date(time).getTime();
  if (!Number.isFinite(t)) return "";
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 60) return "just now";
  const m = Math.floor(s / 60);
  if (m < 60) return m === 1 ? "1 minute ago" : `${m} minutes ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return h === 1 ? "1 hour ago" : `${h} hours ago`;
  const d = Math.floor(h / 24);
  if (d === 1) return "yesterday";
  if (d < 7) return `${d} days ago`;
  const w = Math.floor(d / 7);
  if (w < 5) return w === 1 ? "1 week ago" : `${w} weeks ago`;
  return new Date(t).toLocaleDateString("en-US", { month: "short", day: "numeric", ...(d > 365 ? { year: "numeric" } : {}) });
}

/** Whether a status line is left out of the transcript. */
export function statusHidden(content: string, botAck: boolean | undefined): boolean {
  const c = content.trim();
  if (/^delegated to /i.test(c) || /\bdelegated$/i.test(c)) return true;
  return !botAck && /\bfinished$/i.test(c);
}

const NAME_RULES: RegExp[] = [
  /^(\S+)\s*[—–-]\s*(?:finished|failed|completed|done)\b/i,
  /\b[Dd]elegat\S*\s+to\s+(\S+)/,
  /^(\S+) (?:finished|failed|delegated|complete)/i,
  /received from (\S+)/,
  /[Aa]sking (\S+) for/,
  /^(\S+) spawned/,
];

/** The companion a line names, by the first of the rules `from`…`to` that finds one. */
export function nameInText(text: string, from = 0, to = NAME_RULES.length): string | null {
  for (const rule of NAME_RULES.slice(from, to)) {
    const m = rule.exec(text.trim());
    if (m) return m[1]!.replace(/[.,:;!?]+$/, "");
  }
  return null;
}

export const mentionsDelegation = (text: string) => /delegat/i.test(text);

const SOURCE_NAMES: Record<string, string> = {
  widget_swap: "Widget config",
  config_popup: "Config request",
  companion_config: "Companion config",
  bot_config: "Bot config",
  dashboard_config: "Dashboard config",
  canvas_config: "Canvas config",
  topology_config: "Configuration",
  Configuration: "Configuration",
  automation: "Automation",
};

export function sourceName(source: string): string {
  return SOURCE_NAMES[source] ?? source;
}

/** The label under an automation line. */
export function automationLabel(label: string | undefined): string {
  const l = (label ?? "").replace(/^Automation:\s*/, "").trim();
  return l || "a routine";
}

/**
 * The cloud path an "api_call" chip may post to, or null. Targets come from companion and cloud
 * output, and the post carries the user's token, so only a "/"-rooted path under the cloud API is
 * accepted: no scheme, no "//", no "." or ".." segment, no backslash.
 */
export function apiCallPath(target: string | undefined): string | null {
  const t = (target ?? "").trim();
  if (!t) return null;
  const at = t.indexOf("/api/");
  const path = at >= 0 ? t.slice(at + 4) : t;
  if (at > 0) return null;
  if (!path.startsWith("/") || path.startsWith("//") || path.includes("\\") || /[\s]/.test(path)) return null;
  if (/^[a-z][a-z0-9+.-]*:/i.test(path) || path.includes("://")) return null;
  let decoded: string;
  try {
    decoded = decodeURIComponent(path.split(/[?#]/)[0]!);
  } catch {
    return null;
  }
  if (decoded.split("/").some((seg) => seg === ".." || seg === ".")) return null;
  if (decoded.includes("//")) return null;
  return path;
}
