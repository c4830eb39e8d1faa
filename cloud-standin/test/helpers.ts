// A stand-in on a free port with a clock the test moves, and small request helpers.
import { request as httpRequest, type IncomingMessage } from "node:http";
import { Standin, type StandinOptions } from "../src/server.js";

export interface Harness {
  s: Standin;
  url: string;
  clock: { t: number };
  call: (method: string, path: string, body?: unknown, headers?: Record<string, string>) => Promise<{ status: number; body: any; headers: Record<string, unknown> }>;
  close: () => Promise<void>;
}

export const DEMO = { email: "demo@example.com", password: "correct horse battery" };

export async function start(opts: StandinOptions = {}): Promise<Harness> {
  const clock = { t: Date.UTC(2026, 5, 1) };
  const s = new Standin({ port: 0, testMode: true, demo: DEMO, keepaliveMs: 0, now: () => clock.t, ...opts });
  const url = await s.listen();
  const call: Harness["call"] = async (method, path, body, headers = {}) => {
    const res = await fetch(url + path, {
      method,
      headers: { ...(body !== undefined ? { "Content-Type": "application/json" } : {}), ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let parsed: unknown = text;
    try {
      parsed = text === "" ? null : JSON.parse(text);
    } catch {
      /* plain text */
    }
    return { status: res.status, body: parsed, headers: Object.fromEntries(res.headers.entries()) };
  };
  return { s, url, clock, call, close: () => s.close() };
}

export async function signIn(h: Harness, email = DEMO.email, password = DEMO.password): Promise<{ jwt: string; refresh: string }> {
  const r = await h.call("POST", "/api/auth/login", { email, password });
  if (r.status !== 200) throw new Error(`login failed: ${r.status}`);
  return { jwt: r.body.jwt, refresh: r.body.refresh_token };
}

/** Opens an event stream and collects what arrives. */
export function openStream(url: string): Promise<{ res: IncomingMessage; text: () => string; close: () => void; status: number }> {
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, { method: "GET" }, (res) => {
      let buf = "";
      res.setEncoding("utf8");
      res.on("data", (c: string) => (buf += c));
      resolve({ res, status: res.statusCode ?? 0, text: () => buf, close: () => req.destroy() });
    });
    req.on("error", reject);
    req.end();
  });
}

export async function until(pred: () => boolean, ms = 2000): Promise<void> {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setImmediate(r));
  }
}
