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
};
