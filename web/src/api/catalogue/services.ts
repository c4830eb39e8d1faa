// The smaller service families: catalogue, marketplace, voices, creators, workers, viewer,
// feedback, health and the developer terminal.
import { del, get, post, queryFromRecord, seg, streamAddress } from "./request";
import type { BodyRecord, PathArg, QueryRecord } from "./request";

/** The catalogue of abilities and personalities. */
export const catalog = {
  get: async <T = unknown>() => get<T>("/catalog"),
};

export const marketplace = {
  listThemes: async <T = unknown>() => get<T>("/marketplace/themes"),
  listVoices: async <T = unknown>() => get<T>("/marketplace/voices"),
  listPersonas: async <T = unknown>() => get<T>("/marketplace/personas"),
};

export const voices = {
  /** Filters such as `{ gender: "female", limit: 10 }` go in the query. */
  list: async <T = unknown>(query?: QueryRecord) => get<T>(`/voices${queryFromRecord(query)}`),
};

/** Voice rooms: a room token, a companion switch and the wake and sleep signals. */
export const livekit = {
  token: async <T = unknown>(record: BodyRecord) => post<T>("/livekit/token", record),
  swap: async <T = unknown>(record: BodyRecord) => post<T>("/livekit/swap", record),
  wake: async <T = unknown>(action: "wake" | "sleep", room: string) => post<T>("/livekit/wake", { action, room }),
};

export const creator = {
  apply: async <T = unknown>(record: BodyRecord) => post<T>("/creator/apply", record),
  getStatus: async <T = unknown>() => get<T>("/creator/application/status"),
  respond: async <T = unknown>(id: PathArg, additionalInfo: string) =>
    post<T>(`/creator/application/${seg(id)}/respond`, { additional_info: additionalInfo }),
};

export const workers = {
  caps: async <T = unknown>() => get<T>("/workers/caps"),
  workOrder: async <T = unknown>(id: PathArg) => get<T>(`/workers/${seg(id)}/work-order`),
};

export const viewer = {
  listSessions: async <T = unknown>() => get<T>("/viewer/sessions"),
  open: async <T = unknown>(record: BodyRecord) => post<T>("/viewer/sessions", record),
  close: async <T = unknown>(id: PathArg) => del<T>(`/viewer/sessions/${seg(id)}`),
  save: async <T = unknown>(id: PathArg, record: BodyRecord) => post<T>(`/viewer/sessions/${seg(id)}/save`, record),
};

export const feedback = {
  checkinStatus: async <T = unknown>() => get<T>("/feedback/checkin"),
  submitCheckin: async <T = unknown>(record: BodyRecord) => post<T>("/feedback/checkin", record),
};

export const system = {
  health: async <T = unknown>() => get<T>("/health", { noAuth: true }),
};

export const devTerminal = {
  launch: async <T = unknown>(record: BodyRecord) => post<T>("/dev/terminal/launch", record),
  listSessions: async <T = unknown>() => get<T>("/dev/terminal/sessions"),
  streamUrl: (id: PathArg): string => streamAddress(`/dev/terminal/sessions/${seg(id)}/stream`),
};
