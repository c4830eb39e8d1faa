// The agent test bench's rules: the tool activity list, the property search, which voice is
// selected, the preview text and the call clock.
import type { AgentProperty, AgentVoice } from "../../queries/communications";

export const MAX_TOOL_ENTRIES = 50;
export const DEFAULT_AGENT_NAME = "Phone Agent";

export interface ToolEntry {
  id: string;
  tool: string;
  status: string;
  preview: string;
  channel: string;
  at: number;
}

/** One "tool_executed" event as an entry; null when it cannot be parsed. */
export function toolEntryOf(data: string, now = Date.now(), random = Math.random): ToolEntry | null {
  let v: unknown;
  try {
    v = JSON.parse(data);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.tool !== "string") return null;
  return {
    id: `t-${now}-${random().toString(36).slice(2, 6).padEnd(4, "0")}`,
    tool: r.tool,
    status: typeof r.status === "string" ? r.status : "",
    preview: typeof r.result_preview === "string" ? r.result_preview : "",
    channel: typeof r.channel === "string" ? r.channel : "unknown",
    at: now,
  };
}

export function addToolEntry(list: readonly ToolEntry[], entry: ToolEntry): ToolEntry[] {
  return [entry, ...list].slice(0, MAX_TOOL_ENTRIES);
}

/** The properties not chosen that match the text (name and address, ignoring case), at most 15. */
export function propertyMatches(all: readonly AgentProperty[], chosen: readonly string[], text: string): AgentProperty[] {
  const q = text.toLowerCase();
  return all.filter((p) => !chosen.includes(p.property_id) && `${p.name} ${p.address}`.toLowerCase().includes(q)).slice(0, 15);
}

/** The stored voice when it is listed, else the first voice. */
export function selectedVoiceId(voices: readonly AgentVoice[], stored: string | null | undefined): string | null {
  if (stored && voices.some((v) => v.id === stored)) return stored;
  return voices[0]?.id ?? null;
}

export const previewText = (agentName: string) => `Hey, this is ${agentName}. How can I help you today?`;

export function clock(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function callStatus(connected: boolean, agent: string): string {
  if (!connected) return "Connecting...";
  if (agent === "speaking") return "Agent Speaking";
  if (agent === "thinking") return "Thinking...";
  if (agent === "listening") return "Listening";
  return "Connecting...";
}

export function markedSentence(count: number): string {
  return `Only selected properties are injected into the agent's context. ${
    count === 0 ? "None selected — agent has no property data." : `${count} selected.`
  }`;
}

export const twoDigitTime = (at: number, seconds: boolean) =>
  new Date(at).toLocaleTimeString("en-US", {
    hour: "2-digit",
    minute: "2-digit",
    ...(seconds ? { second: "2-digit" } : {}),
    hour12: false,
  });
