// Conversations, the local assistant sessions' cloud side, and the account's inference mode.
import { del, get, optionalQuery, patch, post, queryFromRecord, seg, streamAddress, timeZone } from "./request";
import type { BodyRecord, PathArg, QueryRecord } from "./request";

export interface OutgoingMessage {
  content: string;
  /** Only sent when there is at least one; the content type follows from it. */
  attachments?: readonly unknown[];
}

export const conversations = {
  list: async <T = unknown>(query?: QueryRecord) => get<T>(`/conversations${queryFromRecord(query)}`),
  get: async <T = unknown>(id: PathArg) => get<T>(`/conversations/${seg(id)}`),
  create: async <T = unknown>(record?: BodyRecord) => post<T>("/conversations", record),
  update: async <T = unknown>(id: PathArg, record: BodyRecord) => patch<T>(`/conversations/${seg(id)}`, record),
  remove: async <T = unknown>(id: PathArg) => del<T>(`/conversations/${seg(id)}`),
  listMessages: async <T = unknown>(id: PathArg, query?: QueryRecord) =>
    get<T>(`/conversations/${seg(id)}/messages${queryFromRecord(query)}`),
  /** The reply itself arrives through the event stream. */
  sendMessage: async <T = unknown>(id: PathArg, message: OutgoingMessage) => {
    const withFiles = message.attachments !== undefined && message.attachments.length > 0;
    const body: Record<string, unknown> = {
      content: message.content,
      content_type: withFiles ? "text_with_attachments" : "text",
    };
    if (withFiles) body.attachments = message.attachments;
    body.timezone = timeZone();
    return post<T>(`/conversations/${seg(id)}/messages`, body);
  },
  /** Stops the reply in progress. */
  cancel: async <T = unknown>(id: PathArg) => post<T>(`/conversations/${seg(id)}/cancel`),
  editMessage: async <T = unknown>(messageId: PathArg, record: BodyRecord) => patch<T>(`/messages/${seg(messageId)}`, record),
  retryMessage: async <T = unknown>(messageId: PathArg) => post<T>(`/messages/${seg(messageId)}/retry`),
  /** Relays a locally run reply to the cloud: a delta, a commit or the final done record. */
  byoSubStream: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/conversations/${seg(id)}/byo-sub-stream`, record),
  /** The answer of a background run the cloud ordered: its text, or the failure. */
  byoSubBackgroundResult: async <T = unknown>(record: { task_id: string; result_text?: string; error?: string }) =>
    post<T>("/conversations/byo-sub/background-result", record),
  saveToolTrail: async <T = unknown>(messageId: PathArg, trail: unknown) =>
    post<T>(`/conversations/messages/${seg(messageId)}/tool-trail`, { trail }),
  streamUrl: (id: PathArg): string => streamAddress(`/conversations/${seg(id)}/stream`),
  /** The tenant's stream: "{BASE_URL}/api/stream", which is the API root's "/stream". */
  tenantStreamUrl: (): string => streamAddress("/stream"),
};

export const byoSub = {
  sessionInit: async <T = unknown>(helperId: PathArg) => get<T>(`/byo-sub/session-init/${seg(helperId)}`),
  turnContext: async <T = unknown>(helperId: PathArg, question: string) =>
    get<T>(`/byo-sub/turn-context/${seg(helperId)}?q=${encodeURIComponent(question)}` + `&tz=${encodeURIComponent(timeZone())}`),
  compactionBootstrap: async <T = unknown>(helperId: PathArg, conversationId?: string) =>
    get<T>(`/byo-sub/compaction-bootstrap/${seg(helperId)}` + optionalQuery([["conversation_id", conversationId || undefined]])),
  /** Stores a locally produced turn. */
  persist: async <T = unknown>(record: {
    conversation_id: string;
    helper_id: string;
    helper_name: string;
    user_content: string;
    assistant_response: string;
    message_id: string;
    continuing?: boolean;
    extra_data?: unknown;
  }) => post<T>("/byo-sub/persist", record),
};

export type InferenceMode = "all_api" | "claude_code";

export const billing = {
  switchInferenceMode: async <T = unknown>(mode: InferenceMode) => patch<T>("/billing/inference-mode", { mode }),
  validateApiKey: async <T = unknown>(apiKey: string) => post<T>("/billing/validate-api-key", { api_key: apiKey }),
  activateByok: async <T = unknown>(apiKey: string) => post<T>("/billing/activate-byok", { api_key: apiKey }),
  deactivateByok: async <T = unknown>() => post<T>("/billing/deactivate-byok"),
};
