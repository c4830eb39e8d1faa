// Building blocks every catalogue family uses: thin typed wrappers over the request client, with
// its path and query rules.
import { apiFetch, apiPath, apiUpload, apiUploadWithProgress, queryFromRecord, streamAddress } from "../client";

export { queryFromRecord, streamAddress };

/** An id or other argument placed into a request path. */
export type PathArg = string | number;

/** A caller's record turned into query parameters. Order of entries is kept. */
export type QueryRecord = Readonly<Record<string, unknown>>;

/** A JSON record sent unchanged as the request body. */
export type BodyRecord = Readonly<Record<string, unknown>>;

/**
 * One path segment from an outside value, by the client's path rule: encoded so that "/", "?"
 * or "#" in an id cannot reach another endpoint, and refused (before anything is sent) when empty,
 * "." or "..".
 */
export function seg(value: PathArg): string {
  return apiPath`${value}`;
}

/** A query built from chosen entries only: no "?" at all when none is set. */
export function optionalQuery(entries: ReadonlyArray<readonly [string, string | undefined]>): string {
  const params = new URLSearchParams();
  for (const [key, value] of entries) if (value !== undefined) params.append(key, value);
  const text = params.toString();
  return text === "" ? "" : `?${text}`;
}

function jsonInit(method: string, body: unknown, noAuth: boolean | undefined): Record<string, unknown> {
  const init: Record<string, unknown> = { method };
  if (body !== undefined) init.body = JSON.stringify(body);
  if (noAuth) init.noAuth = true;
  return init;
}

type Opts = { noAuth?: boolean };

export function get<T = unknown>(path: string, opts: Opts = {}): Promise<T> {
  return apiFetch<T>(path, jsonInit("GET", undefined, opts.noAuth));
}

export function del<T = unknown>(path: string, opts: Opts = {}): Promise<T> {
  return apiFetch<T>(path, jsonInit("DELETE", undefined, opts.noAuth));
}

/** POST; `body` undefined sends no body at all (not an empty record). */
export function post<T = unknown>(path: string, body?: unknown, opts: Opts = {}): Promise<T> {
  return apiFetch<T>(path, jsonInit("POST", body, opts.noAuth));
}

export function patch<T = unknown>(path: string, body?: unknown, opts: Opts = {}): Promise<T> {
  return apiFetch<T>(path, jsonInit("PATCH", body, opts.noAuth));
}

export function put<T = unknown>(path: string, body?: unknown, opts: Opts = {}): Promise<T> {
  return apiFetch<T>(path, jsonInit("PUT", body, opts.noAuth));
}

/** A form upload, with progress when a handler is given. */
export function upload<T = unknown>(path: string, form: FormData, onProgress?: (fraction: number) => void): Promise<T> {
  if (onProgress) return apiUploadWithProgress<T>(path, form, onProgress);
  return apiUpload<T>(path, form);
}

/** The page's time-zone name, sent where the cloud needs to speak of "today". */
export function timeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}
