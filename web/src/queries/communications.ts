// The communications records: calls, recordings, SMS threads and messages. Reads that fail give
// empty data; writes report their failures.
import { apiFetch, apiUpload, createManagedEventSource } from "../api/client";
import { activeContext, conversations } from "../api/catalogue";

export type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);

/** GET under /communications; a failure answers an empty record, so lists read as empty. */
export async function commsRead(path: string): Promise<Rec> {
  try {
    const r = await apiFetch(`/communications${path}`);
    return isRec(r) ? r : {};
  } catch {
    return {};
  }
}

const recs = (r: Rec, key: string): Rec[] => (Array.isArray(r[key]) ? (r[key] as unknown[]).filter(isRec) : []);
const seg = encodeURIComponent;

export const communications = {
  voiceToken: async (): Promise<string | null> => {
    const t = (await commsRead("/voice/token")).token;
    return typeof t === "string" && t ? t : null;
  },
  calls: async () => recs(await commsRead("/calls"), "calls"),
  recording: async (callId: string): Promise<string> => {
    const r = await apiFetch(`/communications/calls/${seg(callId)}/recording`);
    const url = isRec(r) ? r.url : null;
    if (typeof url !== "string" || !url) throw new Error("No recording address came back.");
    return url;
  },
  threads: async () => recs(await commsRead("/sms/threads"), "threads"),
  messages: async (threadId: string) => recs(await commsRead(`/sms/threads/${seg(threadId)}/messages`), "messages"),
  send: (threadId: string, body: string, mediaUrl?: string) =>
    apiFetch("/communications/sms/send", {
      method: "POST",
      body: JSON.stringify({ thread_id: threadId, body, ...(mediaUrl ? { media_url: mediaUrl } : {}) }),
    }),
  sendNew: (toNumber: string, body: string, contactName: string) =>
    apiFetch("/communications/sms/send-new", {
      method: "POST",
      body: JSON.stringify({ to_number: toNumber, body, contact_name: contactName }),
    }),
  setAi: (threadId: string, enabled: boolean) =>
    apiFetch(`/communications/sms/threads/${seg(threadId)}/ai`, { method: "PATCH", body: JSON.stringify({ ai_enabled: enabled }) }),
  uploadMedia: async (file: File): Promise<string> => {
    const form = new FormData();
    form.append("file", file);
    const r = await apiUpload("/communications/sms/upload-media", form);
    const url = isRec(r) ? r.url : null;
    if (typeof url !== "string" || !url) throw new Error("The upload gave no address.");
    return url;
  },
  searchContacts: async (q: string) => {
    const r = await apiFetch(`/modules/property_management/contacts?search=${seg(q)}&limit=10`);
    return isRec(r) ? recs(r, "contacts") : [];
  },
  reportFocus: (label: string) =>
    activeContext.update({ focus_type: "conversation", focus_path: `Communications — ${label}` }).catch(() => undefined),
  /** The tenant stream's "call_logged" events; returns the closer. */
  onCallLogged: (fn: () => void) => {
    const stream = createManagedEventSource(() => conversations.tenantStreamUrl(), { listeners: { call_logged: () => fn() } });
    return () => stream.close();
  },
  /** The tenant stream's "tool_executed" events, each handed over as it came; returns the closer. */
  onToolExecuted: (fn: (data: string) => void) => {
    const stream = createManagedEventSource(() => conversations.tenantStreamUrl(), {
      listeners: { tool_executed: (e: MessageEvent) => fn(typeof e.data === "string" ? e.data : "") },
    });
    return () => stream.close();
  },
};

export type AgentChannel = "phone" | "sms";

export interface AgentRecord {
  name: string | null;
  persona: string | null;
  config: { emergency_transfer_number: string | null; phone_voice_id: string | null; marketed_property_ids: string[] };
}

export interface AgentProperty {
  property_id: string;
  name: string;
  address: string;
  status: string;
}

export interface AgentConfig {
  phone: AgentRecord | null;
  sms: AgentRecord | null;
  all_properties: AgentProperty[];
  marketed_property_ids: string[];
}

export interface AgentVoice {
  id: string;
  name: string;
  adjectives: string;
}

const optText = (v: unknown): string | null => (typeof v === "string" ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function readAgent(v: unknown): AgentRecord | null {
  if (!isRec(v)) return null;
  const cfg = isRec(v.config) ? v.config : {};
  return {
    name: optText(v.name),
    persona: optText(v.persona),
    config: {
      emergency_transfer_number: optText(cfg.emergency_transfer_number),
      phone_voice_id: optText(cfg.phone_voice_id),
      marketed_property_ids: texts(cfg.marketed_property_ids),
    },
  };
}

function readProperty(v: Rec): AgentProperty | null {
  const id = optText(v.property_id) ?? optText(v.id);
  if (!id) return null;
  return { property_id: id, name: optText(v.name) ?? "", address: optText(v.address) ?? "", status: optText(v.status) ?? "" };
}

/** The phone and SMS agents' settings and the test bench's calls. */
export const agentBench = {
  /** Null when the read fails: the panels then say there is no agent. */
  config: async (): Promise<AgentConfig | null> => {
    try {
      const r = await apiFetch("/communications/agent-config");
      if (!isRec(r)) return null;
      return {
        phone: readAgent(r.phone),
        sms: readAgent(r.sms),
        all_properties: recs(r, "all_properties")
          .map(readProperty)
          .filter((p): p is AgentProperty => p !== null),
        marketed_property_ids: texts(r.marketed_property_ids),
      };
    } catch {
      return null;
    }
  },
  /** Exactly one change per call, as the cloud takes it. */
  patch: (channel: AgentChannel, body: Rec) =>
    apiFetch(`/communications/agent-config/${channel}`, { method: "PATCH", body: JSON.stringify(body) }),
  voices: async (): Promise<AgentVoice[]> => {
    try {
      const r = await apiFetch("/voices?gender=female&limit=10");
      return (isRec(r) ? recs(r, "voices") : []).flatMap((v) => {
        const id = optText(v.id) ?? optText(v.voice_id);
        return id ? [{ id, name: optText(v.name) ?? id, adjectives: optText(v.adjectives) ?? "" }] : [];
      });
    } catch {
      return [];
    }
  },
  /** Base64 MP3 of the spoken preview, or null. The voice id goes as it comes. */
  preview: async (voiceId: string, agentName: string, text: string): Promise<string | null> => {
    const r = await apiFetch(`/voices/preview?voice_id=${voiceId}&agent_name=${seg(agentName)}&text=${seg(text)}`, { method: "POST" });
    const audio = isRec(r) ? r.audio_base64 : null;
    return typeof audio === "string" && audio ? audio : null;
  },
  testCallToken: async (voiceId: string | null): Promise<{ token: string; url: string }> => {
    const r = await apiFetch("/livekit/token", { method: "POST", body: JSON.stringify({ agent_name: "phone-agent", voice_id: voiceId }) });
    if (!isRec(r) || typeof r.token !== "string" || typeof r.url !== "string") throw new Error("The room gave no token.");
    return { token: r.token, url: r.url };
  },
  smsTest: async (body: string): Promise<string> => {
    const r = await apiFetch("/communications/sms/test", { method: "POST", body: JSON.stringify({ body }) });
    return isRec(r) && typeof r.response === "string" ? r.response : "";
  },
  clearSmsTest: () => apiFetch("/communications/sms/test", { method: "DELETE", body: "{}" }),
};
