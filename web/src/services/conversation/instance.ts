// The state of one conversation runtime instance and the small readers its parts share. Each
// window that shows a conversation holds one instance; nothing here outlives it.
import type { ConnectionConfig } from "../../native/commands";
import { getThemeForAgent } from "../../state/orbTheme";

export interface SessionSettings {
  system_prompt: string;
  connection: ConnectionConfig | null;
  api_base_url: string;
  jwt_token: string;
}

export type InferenceMode = "claude_code" | "all_api";

/** What a server-sent event source offers the runtime; the page's EventSource in the window. */
export interface EventSourceLike {
  addEventListener(name: string, handler: (e: MessageEvent) => void): void;
  onopen: ((e: Event) => void) | null;
  onerror: ((e: Event) => void) | null;
  close(): void;
}

export interface QueryInvalidator {
  invalidateQueries(filters: { queryKey: readonly unknown[] }): unknown;
}

export interface RuntimeDeps {
  queries: QueryInvalidator | null;
  openStream: (url: string) => EventSourceLike;
}

export interface Conversation {
  id: string;
  status?: unknown;
  channel?: unknown;
  primary_helper_id?: unknown;
}

/** A local run in progress for a companion, so Stop can end it. */
export interface LocalRun {
  messageId: string;
  companionId: string;
  cancelled: boolean;
  /** Ends the run's wait for its first pause. */
  onCancel?: () => void;
  /** Settles when the run has ended (and, once stopped, its session with it). */
  done?: Promise<void>;
}

export interface Instance {
  deps: RuntimeDeps;
  disposed: boolean;
  // tenant stream
  stream: EventSourceLike | null;
  connected: boolean;
  retry: number;
  reconnectTimer: ReturnType<typeof setTimeout> | null;
  /** The second opening of the configuration an "open_configure" asks for, until it runs. */
  configureRepeatTimer: ReturnType<typeof setTimeout> | null;
  /** Per connection: the last reply ended as continuing; handled orders to answer locally. */
  lastEndContinuing: boolean;
  takenPrompts: Set<string>;
  runningBackground: Set<string>;
  // conversations
  replyText: Map<string, string>;
  ended: Set<string>;
  localBusy: Set<string>;
  localRuns: Map<string, LocalRun>;
  conversationIds: Map<string, string>;
  conversationWaits: Map<string, Promise<string | null>>;
  roster: Map<string, string>;
  rosterWait: Promise<void> | null;
  historyLoaded: Set<string>;
  conversations: Promise<Conversation[]> | null;
  mode: InferenceMode | null;
  sessionSettings: Map<string, SessionSettings>;
  accountUpdates: Map<string, string[]>;
  prespawned: boolean;
  /** Opens the tenant stream when it is not connected (set by the runtime). */
  ensureStream: () => void;
}

export function newInstance(deps: RuntimeDeps): Instance {
  return {
    deps,
    disposed: false,
    stream: null,
    connected: false,
    retry: 0,
    reconnectTimer: null,
    configureRepeatTimer: null,
    lastEndContinuing: false,
    takenPrompts: new Set(),
    runningBackground: new Set(),
    replyText: new Map(),
    ended: new Set(),
    localBusy: new Set(),
    localRuns: new Map(),
    conversationIds: new Map(),
    conversationWaits: new Map(),
    roster: new Map(),
    rosterWait: null,
    historyLoaded: new Set(),
    conversations: null,
    mode: null,
    sessionSettings: new Map(),
    accountUpdates: new Map(),
    prespawned: false,
    ensureStream: () => {},
  };
}

export type Payload = Record<string, unknown>;

export const asRecord = (v: unknown): Payload | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Payload) : null);

/** A non-empty text, else null. */
export const str = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** A text or a number as text; null for anything else or empty. */
export const idOf = (v: unknown): string | null => (typeof v === "number" && Number.isFinite(v) ? String(v) : str(v));

export const slugOf = (name: unknown, fallback = "corvu"): string => str(name)?.toLowerCase() ?? fallback;

export const capitalised = (slug: string): string => (slug === "" ? slug : slug[0]!.toUpperCase() + slug.slice(1));

export const nowIso = (): string => new Date().toISOString();

/** Six characters of a random base-36 fraction. */
export const r6 = (): string => Math.random().toString(36).slice(2, 8).padEnd(6, "0");

export const byoId = (): string => `byo-${Date.now()}-${r6()}`;

/** A companion's accent as "#rrggbb" (its registered theme, else the main companion's). */
export function accentHex(nameOrId: string): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(getThemeForAgent(nameOrId).accent.trim());
  return m ? `#${m[1]!.toLowerCase()}` : "#ff6d00";
}

export function invalidate(inst: Instance, ...keys: ReadonlyArray<readonly unknown[]>): void {
  for (const queryKey of keys) void inst.deps.queries?.invalidateQueries({ queryKey });
}

/** The error's own sentence: native failures are strings, cloud failures errors. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

export function dispatch(name: string, detail?: unknown): void {
  window.dispatchEvent(detail === undefined ? new Event(name) : new CustomEvent(name, { detail }));
}

export function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSession(key: string, value: string | null): void {
  try {
    if (value === null) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, value);
  } catch {
    /* a one-shot hand-over that cannot be kept is lost */
  }
}

/** The companion's session settings as the cloud sends them; throws for a reply without its prompt. */
export function readSessionSettings(v: unknown): SessionSettings {
  const r = asRecord(v);
  if (!r || typeof r.system_prompt !== "string") throw new Error("The companion's session settings are unreadable.");
  return {
    system_prompt: r.system_prompt,
    connection: (asRecord(r.connection) as ConnectionConfig | null) ?? null,
    api_base_url: typeof r.api_base_url === "string" ? r.api_base_url : "",
    jwt_token: typeof r.jwt_token === "string" ? r.jwt_token : "",
  };
}
