// How calls read in the log and the detail.
import type { Rec } from "../../queries/communications";

const txt = (v: unknown): string => (typeof v === "string" ? v : "");

/** 2m 5s; empty without a positive duration. */
export function durationText(seconds: unknown): string {
  if (typeof seconds !== "number" || !(seconds > 0)) return "";
  return `${Math.floor(seconds / 60)}m ${Math.floor(seconds % 60)}s`;
}

export function sentimentColor(s: unknown): string {
  if (s === "positive") return "#10b981";
  if (s === "negative" || s === "frustrated" || s === "urgent") return "#ef4444";
  return s ? "rgba(255,255,255,0.6)" : "rgba(255,255,255,0.45)";
}

export function callerName(c: Rec, fallback = "Unknown"): string {
  return txt(c.contact_name) || txt(c.from_number) || fallback;
}

export interface TranscriptLine {
  speaker: "CALLER" | "AGENT" | null;
  text: string;
}

/** Lines of a transcript, speakers taken from their "CALLER:" or "AGENT:" prefix. */
export function transcriptLines(text: string): TranscriptLine[] {
  return text
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const m = /^(CALLER|AGENT):\s*/.exec(l);
      return m ? { speaker: m[1] as "CALLER" | "AGENT", text: l.slice(m[0].length) } : { speaker: null, text: l };
    });
}

export const TAB_FOCUS: Record<string, string> = {
  phone: "call logs",
  sms: "SMS threads",
  "phone-test": "testing phone calls",
  "sms-test": "testing SMS",
};

export const HANDOFF_KEYS = {
  tab: "corvu_comms_tab",
  number: "corvu_comms_number",
  name: "corvu_comms_name",
  callId: "corvu_comms_call_id",
} as const;

/** The hand-off of the shell, read and removed when a tab is given; nothing otherwise. */
export function takeHandoff(storage: Storage = sessionStorage): { tab: string; number: string; name: string; callId: string } | null {
  const tab = storage.getItem(HANDOFF_KEYS.tab);
  if (!tab) return null;
  const out = {
    tab,
    number: storage.getItem(HANDOFF_KEYS.number) ?? "",
    name: storage.getItem(HANDOFF_KEYS.name) ?? "",
    callId: storage.getItem(HANDOFF_KEYS.callId) ?? "",
  };
  for (const k of Object.values(HANDOFF_KEYS)) storage.removeItem(k);
  return out;
}

/** The last ten digits of a number. */
export function lastDigits(n: string): string {
  return n.replace(/\D/g, "").slice(-10);
}

export function phoneMatches(phone: unknown, number: string): boolean {
  const want = lastDigits(number);
  return want !== "" && txt(phone).replace(/\D/g, "").endsWith(want);
}

export function isNumberLike(q: string): boolean {
  const t = q.trim();
  return t.length >= 3 && /^[\d+\-() ]+$/.test(t);
}
