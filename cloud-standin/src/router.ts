// A small router: routes are (method, pattern, handler); patterns use ":name" segments.
import type { IncomingMessage, ServerResponse } from "node:http";

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface RequestContext {
  method: Method;
  path: string;
  params: Record<string, string>;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  /** Parsed JSON body, or undefined when the body is empty or not JSON. */
  body: unknown;
  /** Raw body bytes (form uploads). */
  rawBody: Buffer;
  /** The signed-in user's id from the bearer token, or null. */
  userId: string | null;
  req: IncomingMessage;
  res: ServerResponse;
}

/** A handler returns a JSON-able value (sent with `status`, default 200), or handles `res` itself and returns undefined. */
export type RouteResult = { status?: number; body?: unknown; headers?: Record<string, string> } | undefined;
export type Handler = (ctx: RequestContext) => RouteResult | Promise<RouteResult>;

export interface Route {
  method: Method;
  pattern: string;
  handler: Handler;
  /** When true the route answers without a bearer token. */
  public?: boolean;
}

export function route(method: Method, pattern: string, handler: Handler, opts: { public?: boolean } = {}): Route {
  return { method, pattern, handler, ...opts };
}

export function matchPattern(pattern: string, path: string): Record<string, string> | null {
  const p = pattern.split("/").filter(Boolean);
  const s = path.split("/").filter(Boolean);
  if (p.length !== s.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < p.length; i++) {
    const pi = p[i]!;
    const si = s[i]!;
    if (pi.startsWith(":")) {
      try {
        params[pi.slice(1)] = decodeURIComponent(si);
      } catch {
        return null;
      }
    } else if (pi !== si) {
      return null;
    }
  }
  return params;
}

export class Router {
  private routes: Route[] = [];
  add(...routes: Route[]): this {
    this.routes.push(...routes);
    return this;
  }
  find(method: string, path: string): { route: Route; params: Record<string, string> } | null {
    for (const r of this.routes) {
      if (r.method !== method) continue;
      const params = matchPattern(r.pattern, path);
      if (params) return { route: r, params };
    }
    return null;
  }
}
