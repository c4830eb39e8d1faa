/**
 * The page's one client of the cloud service. Import from here:
 *
 *   BASE_URL, API_ROOT                  the service origin (build variable VITE_CORVU_BASE_URL) and "/api" root
 *   apiFetch(path, options)             JSON request with bearer token, freshness check and 401 refresh+retry
 *   apiUpload(path, form, options)      the same for form bodies (POST unless options.method says otherwise)
 *   apiUploadWithProgress(path, form, onProgress)
 *   ApiError, userMessage(err, fallback)
 *   apiPath`/kes/${id}/links`           builds a path, encoding every ${…} with encodeURIComponent and
 *                                       refusing empty, ".", ".." and null/undefined parts
 *   queryFromRecord(record, {joinLists}) "" without a record, else "?" + one parameter per defined entry
 *   streamAddress("/conversations/" + encoded id + "/stream")  stream URL with "?token=" when a token is stored
 *   createManagedEventSource(addressFn, {listeners, onOpen, onError}) → {close}
 *   tryRefreshToken, ensureFreshJwt, jwtIsStale, startProactiveRefresh, stopProactiveRefresh, startWakeRefresh
 *   getStoredJwt, readJwtClaims         the stored access token and its decoded payload
 *
 * Catalogue operations must build paths with `apiPath` and queries with `queryFromRecord`; never
 * splice caller values into an address by hand, and never log an address that carries a token.
 */
import { deleteRefreshToken, getRefreshToken, setRefreshToken, tokenGeneration } from "./secureStorage";

function configuredOrigin(): string {
  const raw = (import.meta.env.VITE_CORVU_BASE_URL as string | undefined)?.trim();
  return (raw && raw !== "" ? raw : "http://localhost:8420").replace(/\/+$/, "");
}

/** The cloud service's origin (scheme and host, no trailing slash). */
export const BASE_URL: string = configuredOrigin();
export const API_ROOT = `${BASE_URL}/api`;

export const JWT_KEY = "corvu_jwt";
export const TOKEN_REFRESHED_EVENT = "corvu:token_refreshed";
export const AUTH_EXPIRED_EVENT = "corvu:auth_expired";

export const REFRESH_401_GRACE_MS = 90_000;
export const STALE_MARGIN_MS = 30_000;
export const PROACTIVE_PERIOD_MS = 55 * 60 * 1000;
export const NETWORK_RETRY_MS = 30_000;
export const STREAM_FIRST_DELAY_MS = 3_000;
export const STREAM_MAX_DELAY_MS = 30_000;
export const STREAM_BACKOFF = 1.5;

export type RefreshOutcome = "ok" | "invalid" | "network";

export interface ApiOptions extends RequestInit {
  /** No bearer token and no refresh on 401 (sign-in and public endpoints). */
  noAuth?: boolean;
  /** Set by the client on its one retry after a refresh. */
  _retried?: boolean;
}

// ---------------------------------------------------------------- errors

function nonBlank(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

export class ApiError extends Error {
  readonly status: number;
  readonly body: string;
  readonly detail: string | null;
  readonly code: string | null;
  readonly data: Record<string, unknown> | null;

  constructor(status: number, body: string) {
    super(`API ${status}: ${body}`);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
    let detail: string | null = null;
    let code: string | null = null;
    let data: Record<string, unknown> | null = null;
    try {
      const parsed: unknown = JSON.parse(body);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        const d = (parsed as Record<string, unknown>).detail;
        if (typeof d === "string") {
          detail = nonBlank(d);
        } else if (d && typeof d === "object" && !Array.isArray(d)) {
          const obj = d as Record<string, unknown>;
          data = obj;
          detail = nonBlank(obj.message);
          code = typeof obj.code === "string" ? obj.code : null;
        }
      }
    } catch {
      /* not JSON: no detail */
    }
    this.detail = detail;
    this.code = code;
    this.data = data;
  }
}

export const DEFAULT_FAILURE = "Something went wrong. Try again.";

/** The sentence to show the user for a failure. */
export function userMessage(error: unknown, fallback: string = DEFAULT_FAILURE): string {
  if (error instanceof ApiError) {
    if (error.detail) return error.detail;
    if (error.status === 401) return "You're signed out. Sign in again.";
    if (error.status === 404) return "That's gone or was never here.";
    if (error.status === 429) return "That's a few too many tries. Give it a moment and try again.";
    if (error.status >= 500) return "Something went wrong on our side. Try again in a moment.";
    return fallback;
  }
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const lower = message.toLowerCase();
  if (lower.includes("failed to fetch") || lower.includes("networkerror") || lower.includes("load failed") || lower.includes("network")) {
    return "Can't reach the server. Check your connection and try again.";
  }
  return fallback;
}

// ---------------------------------------------------------------- addresses

/**
 * Builds a request path from a template, encoding each inserted value. A value that is empty,
 * null/undefined, "." or ".." is refused: it would point the request at another endpoint.
 */
export function apiPath(strings: TemplateStringsArray, ...values: unknown[]): string {
  let out = strings[0] ?? "";
  values.forEach((value, i) => {
    if (value === undefined || value === null) throw new TypeError("A request address is missing one of its parts.");
    const text = String(value);
    if (text === "" || text === "." || text === "..") throw new TypeError("A request address has an empty or invalid part.");
    out += encodeURIComponent(text) + (strings[i + 1] ?? "");
  });
  return out;
}

/** One query parameter per defined entry, in order; lists joined with commas when asked. */
export function queryFromRecord(record?: Record<string, unknown> | null, opts: { joinLists?: boolean } = {}): string {
  if (!record) return "";
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(record)) {
    if (value === undefined) continue;
    const text = Array.isArray(value) && opts.joinLists ? value.map((v) => String(v)).join(",") : String(value);
    params.append(key, text);
  }
  return `?${params.toString()}`;
}

// ---------------------------------------------------------------- access token

export function getStoredJwt(): string | null {
  try {
    return localStorage.getItem(JWT_KEY);
  } catch {
    return null;
  }
}

export function setStoredJwt(jwt: string): void {
  try {
    localStorage.setItem(JWT_KEY, jwt);
  } catch {
    /* storage unavailable */
  }
}

export function clearStoredJwt(): void {
  try {
    localStorage.removeItem(JWT_KEY);
  } catch {
    /* storage unavailable */
  }
}

/** Decodes a JWT's payload (second segment, base64url JSON); null when it cannot. */
export function decodeJwtPayload(token: string | null | undefined): Record<string, unknown> | null {
  if (!token) return null;
  const part = token.split(".")[1];
  if (!part) return null;
  try {
    let b64 = part.replace(/-/g, "+").replace(/_/g, "/");
    while (b64.length % 4 !== 0) b64 += "=";
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const parsed: unknown = JSON.parse(new TextDecoder().decode(bytes));
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The stored access token's claims, decoded afresh each call. */
export function readJwtClaims(): Record<string, unknown> | null {
  return decodeJwtPayload(getStoredJwt());
}

/** The address of an event stream under the API root, with the stored token as `?token=`. */
export function streamAddress(pathUnderApi: string): string {
  const jwt = getStoredJwt();
  return `${API_ROOT}${pathUnderApi}${jwt ? `?token=${encodeURIComponent(jwt)}` : ""}`;
}

// ---------------------------------------------------------------- refresh

let inFlight: Promise<RefreshOutcome> | null = null;
let first401At: number | null = null;
let proactiveTimer: ReturnType<typeof setTimeout> | null = null;
let wakeInstalled = false;

function raise(name: string): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(name));
}

/** The session cannot be renewed: drop both tokens and tell the sign-in state. */
function expireSession(): void {
  clearStoredJwt();
  void deleteRefreshToken();
  raise(AUTH_EXPIRED_EVENT);
}

async function postRefresh(refreshToken: string): Promise<Response> {
  return fetch(`${API_ROOT}/auth/refresh`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ refresh_token: refreshToken }),
  });
}

async function refreshOnce(): Promise<RefreshOutcome> {
  // A sign-out while the refresh is on its way wins: its reply is dropped, nothing is stored.
  const since = tokenGeneration();
  try {
    let sent = await getRefreshToken();
    if (!sent) return "invalid";
    let res = await postRefresh(sent);
    // Another window may have rotated the token while ours was on its way; the stored copy is
    // then newer than the one we sent, and one more try with it settles the matter.
    if (res.status === 401) {
      const current = await getRefreshToken();
      if (current && current !== sent) {
        sent = current;
        res = await postRefresh(sent);
      }
    }
    if (res.status === 401) {
      let textDetail = false;
      try {
        const parsed: unknown = JSON.parse(await res.text());
        textDetail = !!parsed && typeof parsed === "object" && typeof (parsed as Record<string, unknown>).detail === "string";
      } catch {
        /* no JSON body */
      }
      if (textDetail) {
        first401At = null;
        return "invalid";
      }
      const now = Date.now();
      if (first401At === null) first401At = now;
      if (now - first401At >= REFRESH_401_GRACE_MS) {
        first401At = null;
        return "invalid";
      }
      return "network";
    }
    if (res.status < 200 || res.status > 299) return "network";
    const reply = (await res.json()) as Record<string, unknown>;
    const jwt = reply?.jwt;
    if (typeof jwt !== "string" || jwt === "") return "network";
    if (since !== tokenGeneration()) return "network";
    first401At = null;
    setStoredJwt(jwt);
    // A reply without a new refresh token keeps the one we have.
    const next = reply.refresh_token;
    await setRefreshToken(typeof next === "string" && next !== "" ? next : sent, since);
    if (since !== tokenGeneration()) return "network";
    raise(TOKEN_REFRESHED_EVENT);
    return "ok";
  } catch {
    return "network";
  }
}

/** One refresh shared by every caller while it runs. */
export function tryRefreshToken(): Promise<RefreshOutcome> {
  if (!inFlight) {
    inFlight = refreshOnce().finally(() => {
      inFlight = null;
    });
  }
  return inFlight;
}

export function jwtIsStale(): boolean {
  const jwt = getStoredJwt();
  if (!jwt) return false;
  const exp = decodeJwtPayload(jwt)?.exp;
  if (typeof exp !== "number") return false;
  return exp * 1000 - Date.now() < STALE_MARGIN_MS;
}

export async function ensureFreshJwt(): Promise<RefreshOutcome> {
  return jwtIsStale() ? tryRefreshToken() : "ok";
}

export function stopProactiveRefresh(): void {
  if (proactiveTimer !== null) clearTimeout(proactiveTimer);
  proactiveTimer = null;
}

function armProactive(delay: number): void {
  stopProactiveRefresh();
  proactiveTimer = setTimeout(() => {
    proactiveTimer = null;
    void tryRefreshToken().then((outcome) => {
      if (outcome === "ok") armProactive(PROACTIVE_PERIOD_MS);
      else if (outcome === "network") armProactive(NETWORK_RETRY_MS);
    });
  }, delay);
}

export function startProactiveRefresh(): void {
  armProactive(PROACTIVE_PERIOD_MS);
}

export function startWakeRefresh(): void {
  if (wakeInstalled || typeof document === "undefined") return;
  wakeInstalled = true;
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    void (async () => {
      if (!(await getRefreshToken())) return;
      await tryRefreshToken();
      startProactiveRefresh();
    })();
  });
}

/** Forgets the module state between tests. */
export function resetClientStateForTests(): void {
  inFlight = null;
  first401At = null;
  stopProactiveRefresh();
}

// ---------------------------------------------------------------- requests

function splitOptions(options: ApiOptions): { noAuth: boolean; retried: boolean; init: RequestInit } {
  const { noAuth, _retried, ...init } = options;
  return { noAuth: !!noAuth, retried: !!_retried, init };
}

function tokenReplaced(sent: string | null): boolean {
  const current = getStoredJwt();
  return current !== null && current !== sent;
}

async function readText(res: Response): Promise<string> {
  try {
    return await res.text();
  } catch {
    return "";
  }
}

async function send(path: string, options: ApiOptions, jsonBody: boolean): Promise<unknown> {
  const { noAuth, retried, init } = splitOptions(options);
  const headers = new Headers();
  if (jsonBody) headers.set("Content-Type", "application/json");
  new Headers(init.headers).forEach((value, key) => headers.set(key, value));
  let sentJwt: string | null = null;
  if (!noAuth) {
    if (!retried) await ensureFreshJwt();
    sentJwt = getStoredJwt();
    if (sentJwt) headers.set("Authorization", `Bearer ${sentJwt}`);
  }
  const res = await fetch(`${API_ROOT}${path}`, { ...init, headers });
  if (res.status === 401 && !noAuth && !retried) {
    // Sent with a token that has since been replaced: another request's refresh already ran.
    if (tokenReplaced(sentJwt)) return send(path, { ...options, _retried: true }, jsonBody);
    const outcome = await tryRefreshToken();
    if (outcome === "ok") return send(path, { ...options, _retried: true }, jsonBody);
    if (outcome === "invalid") expireSession();
  }
  if (res.status < 200 || res.status > 299) throw new ApiError(res.status, await readText(res));
  if (res.status === 204) return undefined;
  return res.json();
}

/** A JSON request to the API root. Throws `ApiError` for statuses outside 200..299. */
export async function apiFetch<T = unknown>(path: string, options: ApiOptions = {}): Promise<T> {
  return (await send(path, options, true)) as T;
}

/** A form upload (POST unless `options.method` says otherwise). */
export async function apiUpload<T = unknown>(path: string, body: FormData, options: Omit<ApiOptions, "noAuth" | "body"> = {}): Promise<T> {
  return (await send(path, { ...options, method: options.method ?? "POST", body }, false)) as T;
}

/** A POST of a form body that reports upload progress as a fraction 0..1. */
export async function apiUploadWithProgress<T = unknown>(
  path: string,
  body: FormData,
  onProgress: (fraction: number) => void,
  alreadyRetried = false,
): Promise<T> {
  if (!alreadyRetried) await ensureFreshJwt();
  const jwt = getStoredJwt();
  const { status, text } = await new Promise<{ status: number; text: string }>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", `${API_ROOT}${path}`);
    if (jwt) xhr.setRequestHeader("Authorization", `Bearer ${jwt}`);
    xhr.upload.onprogress = (e: ProgressEvent) => {
      if (e.lengthComputable && e.total > 0) onProgress(Math.min(1, e.loaded / e.total));
    };
    xhr.onload = () => resolve({ status: xhr.status, text: xhr.responseText ?? "" });
    xhr.onerror = () => reject(new TypeError("Network request failed"));
    xhr.onabort = () => reject(new DOMException("Upload aborted", "AbortError"));
    xhr.send(body);
  });
  if (status === 401 && !alreadyRetried) {
    if (tokenReplaced(jwt)) return apiUploadWithProgress<T>(path, body, onProgress, true);
    const outcome = await tryRefreshToken();
    if (outcome === "ok") return apiUploadWithProgress<T>(path, body, onProgress, true);
    if (outcome === "invalid") expireSession();
  }
  if (status < 200 || status > 299) throw new ApiError(status, text);
  if (status === 204 || text === "") return undefined as T;
  return JSON.parse(text) as T;
}

// ---------------------------------------------------------------- event streams

export interface ManagedStreamHandlers {
  listeners: Record<string, (event: MessageEvent) => void>;
  onOpen?: () => void;
  onError?: (event: Event) => void;
}

export interface ManagedStream {
  close(): void;
}

/**
 * Keeps a server-sent event stream connected: reconnects after 3 s growing ×1.5 up to 30 s,
 * refreshes the token before each reconnect, and reopens at once with a new token after a refresh.
 */
export function createManagedEventSource(address: () => string | null | undefined, handlers: ManagedStreamHandlers): ManagedStream {
  let source: EventSource | null = null;
  let closed = false;
  let delay = STREAM_FIRST_DELAY_MS;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const schedule = (ms: number, fn: () => void) => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn();
    }, ms);
  };

  const connect = (): void => {
    if (closed) return;
    const url = address();
    if (!url) {
      schedule(STREAM_FIRST_DELAY_MS, connect);
      return;
    }
    const es = new EventSource(url);
    source = es;
    for (const [name, handler] of Object.entries(handlers.listeners)) {
      es.addEventListener(name, handler as EventListener);
    }
    es.onopen = () => {
      delay = STREAM_FIRST_DELAY_MS;
      handlers.onOpen?.();
    };
    es.onerror = (event: Event) => {
      if (source !== es) return;
      es.close();
      source = null;
      handlers.onError?.(event);
      schedule(delay, () => {
        if (closed) return;
        void tryRefreshToken().then((outcome) => {
          if (closed) return;
          if (outcome === "invalid") {
            expireSession();
            return;
          }
          connect();
        });
      });
      delay = Math.min(delay * STREAM_BACKOFF, STREAM_MAX_DELAY_MS);
    };
  };

  const onRefreshed = (): void => {
    if (closed || !source) return;
    source.close();
    source = null;
    delay = STREAM_FIRST_DELAY_MS;
    connect();
  };

  window.addEventListener(TOKEN_REFRESHED_EVENT, onRefreshed);
  connect();

  return {
    close() {
      closed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      source?.close();
      source = null;
      window.removeEventListener(TOKEN_REFRESHED_EVENT, onRefreshed);
    },
  };
}
