// What the world and voice read from the cloud: the companions list (records that do not have
// the shape of a companion are left out rather than failing the list), the tasks in flight, and
// the voice-room calls.
import { tasks } from "../api/catalogue/companions";
import { livekit } from "../api/catalogue/services";
import { boolean, nullable, optional, record, text, type ShapeOf } from "../validation/shape";

export const worldHelper = record({
  id: text,
  name: optional(nullable(text)),
  color: optional(nullable(text)),
  agent_type: optional(nullable(text)),
  is_orchestrator: optional(nullable(boolean)),
  is_pinned: optional(nullable(boolean)),
  parent_companion_id: optional(nullable(text)),
  voice_id: optional(nullable(text)),
  personality_summary: optional(nullable(text)),
  is_custom: optional(nullable(boolean)),
});
export type WorldHelper = ShapeOf<typeof worldHelper>;

export { companionsQuery as worldHelpersQuery } from "./companions";

export interface InflightTask {
  correlation_id: string;
  agent_name: string;
  event_type: string;
  detail: string;
  started_at: string | null;
  elapsed_seconds: number;
  status: string;
}

/** The running and queued tasks; an empty list when the request fails. */
export async function fetchInflightTasks(now = Date.now()): Promise<InflightTask[]> {
  try {
    const reply: unknown = await tasks.list();
    const list = Array.isArray(reply)
      ? reply
      : Array.isArray((reply as { tasks?: unknown })?.tasks)
        ? (reply as { tasks: unknown[] }).tasks
        : [];
    const out: InflightTask[] = [];
    for (const raw of list) {
      if (!raw || typeof raw !== "object") continue;
      const t = raw as Record<string, unknown>;
      if (t.status !== "running" && t.status !== "queued") continue;
      const started = typeof t.started_at === "string" ? t.started_at : null;
      out.push({
        correlation_id: typeof t.correlation_id === "string" ? t.correlation_id : typeof t.id === "string" ? t.id : "",
        agent_name: typeof t.helper_name === "string" && t.helper_name !== "" ? t.helper_name : "Unknown",
        event_type: "task_dispatch",
        detail: typeof t.title === "string" ? t.title : "",
        started_at: started,
        elapsed_seconds: started ? Math.max(0, Math.round((now - Date.parse(started)) / 1000)) : 0,
        status: t.status,
      });
    }
    return out;
  } catch {
    return [];
  }
}

export interface VoiceGrant {
  token: string;
  url: string;
  room: string;
}

/** POST /livekit/token; a reply without a token or address is a failure. */
export async function requestVoiceToken(body: {
  room: string;
  helper_id: string;
  helper_name: string;
  voice_id: string;
}): Promise<VoiceGrant> {
  const r = (await livekit.token(body)) as Record<string, unknown> | null;
  if (!r || typeof r.token !== "string" || r.token === "" || typeof r.url !== "string" || r.url === "")
    throw new Error("The voice token reply had no token.");
  return { token: r.token, url: r.url, room: typeof r.room === "string" && r.room !== "" ? r.room : body.room };
}

export async function requestVoiceSwap(body: {
  helper_id: string;
  helper_name: string;
  voice_id: string;
  room: string;
}): Promise<{ ok: boolean; reason: string | null }> {
  const r = (await livekit.swap(body)) as Record<string, unknown> | null;
  return { ok: r?.ok !== false, reason: typeof r?.reason === "string" ? r.reason : null };
}

export function sendVoiceSignal(action: "wake" | "sleep", room: string): Promise<unknown> {
  return livekit.wake(action, room);
}
