// Test doubles: the object the desktop shell injects, a scripted fetch, and token makers.
import { vi } from "vitest";
import { resetDesktopProbeForTests, type CorvuIpc, type IpcEvent } from "../native/ipc";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  handlers: Record<string, CommandHandler>;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

/** Installs a fake `window.__CORVU_IPC__`. A handler that throws makes the call fail with that value. */
export function installFakeShell(handlers: Record<string, CommandHandler> = {}, windowLabel = "main"): FakeShell {
  const listeners = new Map<string, Set<(e: IpcEvent) => void>>();
  const shell: FakeShell = {
    calls: [],
    handlers,
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload });
    },
    listeners: (event) => listeners.get(event)?.size ?? 0,
  };
  const ipc: CorvuIpc = {
    windowLabel,
    async invoke(cmd, args = {}) {
      shell.calls.push({ cmd, args });
      const h = shell.handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
  };
  window.__CORVU_IPC__ = ipc;
  resetDesktopProbeForTests();
  return shell;
}

/** A credential store behind keychain_get/set/delete; `failSet` makes keychain_set fail. */
export function keychainHandlers(store: Map<string, string>, opts: { failSet?: boolean } = {}): Record<string, CommandHandler> {
  return {
    keychain_get: (a) => store.get(String(a.key)) ?? null,
    keychain_set: (a) => {
      if (opts.failSet) throw "keychain set: no secret service";
      store.set(String(a.key), String(a.value));
      return null;
    },
    keychain_delete: (a) => {
      store.delete(String(a.key));
      return null;
    },
  };
}

export interface SeenRequest {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
}

export type Reply = { status: number; body?: unknown } | Error;

/** Stubs fetch with a responder over the API path (without origin and "/api"). */
export function stubFetch(respond: (req: SeenRequest) => Reply | Promise<Reply>): SeenRequest[] {
  const seen: SeenRequest[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init: RequestInit = {}) => {
      const url = new URL(input);
      const path = url.pathname.replace(/^\/api/, "") + url.search;
      let body: unknown = init.body;
      if (typeof init.body === "string") {
        try {
          body = JSON.parse(init.body);
        } catch {
          body = init.body;
        }
      }
      const req: SeenRequest = { method: init.method ?? "GET", path, headers: new Headers(init.headers), body };
      seen.push(req);
      const r = await respond(req);
      if (r instanceof Error) throw r;
      const text = r.body === undefined ? "" : typeof r.body === "string" ? r.body : JSON.stringify(r.body);
      return new Response(r.status === 204 ? null : text, { status: r.status });
    }),
  );
  return seen;
}

function b64url(obj: unknown): string {
  return btoa(JSON.stringify(obj)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** An unsigned token whose payload the page can read. */
export function makeJwt(claims: Record<string, unknown>): string {
  return `${b64url({ alg: "none" })}.${b64url(claims)}.sig`;
}

export const flush = async (times = 10): Promise<void> => {
  for (let i = 0; i < times; i++) await Promise.resolve();
};
