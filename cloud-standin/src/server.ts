// The stand-in cloud: one node:http server with CORS for the page's origins, JSON bodies, bearer
// sign-in, event streams, the families' routes and, with `testMode`, the control routes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createServer as createTlsServer, type Server as TlsServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { AddressInfo } from "node:net";
import { checkPassword, hashPassword, type NewAccount } from "./accounts.js";
import { AuthService } from "./auth.js";
import { familyRoutes, familyTestRoutes, resetUpdateState, setAccountBridge, setUpdateOrigin } from "./families/index.js";
import { MAX_FORM_BYTES } from "./families/multipart.js";
import { exportTenants, importTenants, resetStore, setClock, setEventSink, setListenerCount } from "./families/store.js";
import { readState, STATE_VERSION, writeState } from "./persist.js";
import { matchPattern, Router, type Method, type RequestContext } from "./router.js";
import { StreamHub, STREAM_PATTERNS } from "./streams.js";
import { testRoutes, type ScriptedReply } from "./testControl.js";

export const DEFAULT_PORT = 8420;
export const DEFAULT_ORIGINS = [
  "corvu://localhost",
  "http://localhost:5173",
  "http://127.0.0.1:5173",
  "http://localhost:4173",
  "http://127.0.0.1:4173",
];
export const MAX_BODY_BYTES = 20 * 1024 * 1024;
const METHODS: readonly Method[] = ["GET", "POST", "PUT", "PATCH", "DELETE"];

/** Body and query keys whose values never reach the request log. */
const SECRET_KEYS = new Set([
  "password",
  "password_confirmation",
  "current_password",
  "new_password",
  "refresh_token",
  "token",
  "mfa_token",
  "code",
  "jwt",
  "secret",
  "bot_token",
  "api_key",
  "jwtToken",
  "new_token",
  "value",
]);

export interface LoggedRequest {
  at_ms: number;
  method: string;
  path: string;
  query: Record<string, string>;
  has_bearer: boolean;
  body: unknown;
  status: number | null;
}

export interface StandinOptions {
  host?: string;
  port?: number;
  testMode?: boolean;
  allowedOrigins?: string[];
  accessTtlSec?: number;
  keepaliveMs?: number;
  /** The demo account; `account` gives the rest of its record (the run makes it a new user's). */
  demo?: { email: string; password: string; account?: Omit<NewAccount, "email" | "password"> } | null;
  /** The real clock; the control route "/__test/clock" adds an offset to it. */
  now?: () => number;
  /** Test mode only: also serve over loopback TLS with a certificate made for this run. */
  tls?: boolean;
  /** Keeps accounts, sessions and records in this file across restarts; without it all lives in memory. */
  stateFile?: string | null;
}

/** How long after a request the state file is written; requests in between share one write. */
export const STATE_WRITE_DELAY_MS = 200;

/** A certificate for 127.0.0.1 made for this run (it is its own authority). */
function runCertificate(): { cert: string; key: string } {
  const dir = mkdtempSync(join(tmpdir(), "corvu-standin-tls-"));
  try {
    const key = join(dir, "key.pem");
    const cert = join(dir, "cert.pem");
    execFileSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
      "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE",
    ], { stdio: "ignore" });
    return { cert: readFileSync(cert, "utf8"), key: readFileSync(key, "utf8") };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function redact(value: unknown, depth = 0): unknown {
  if (depth > 8) return "[deep]";
  if (Array.isArray(value)) return value.map((v) => redact(v, depth + 1));
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
      out[k] = SECRET_KEYS.has(k) ? "[redacted]" : redact(v, depth + 1);
    }
    return out;
  }
  return value;
}

function readBody(req: IncomingMessage, limit: number): Promise<Buffer | "too-large"> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let over = false;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) over = true;
      else chunks.push(chunk);
    });
    req.on("end", () => resolve(over ? "too-large" : Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function bearerOf(req: IncomingMessage): string | null {
  const h = req.headers.authorization;
  if (typeof h !== "string") return null;
  const m = /^Bearer\s+(.+)$/i.exec(h.trim());
  return m ? m[1]!.trim() : null;
}

export class Standin {
  readonly auth: AuthService;
  readonly streams: StreamHub;
  readonly log: LoggedRequest[] = [];
  readonly scripts: ScriptedReply[] = [];
  readonly testMode: boolean;
  clockOffsetMs = 0;
  private readonly server: Server;
  private tlsServer: TlsServer | null = null;
  private tlsCert: string | null = null;
  private readonly router = new Router();
  private readonly origins: Set<string>;
  private readonly realNow: () => number;
  private saveTimer: NodeJS.Timeout | null = null;

  constructor(private readonly opts: StandinOptions = {}) {
    this.realNow = opts.now ?? (() => Date.now());
    const now = () => this.now();
    this.testMode = !!opts.testMode;
    this.origins = new Set(opts.allowedOrigins ?? DEFAULT_ORIGINS);
    this.auth = new AuthService(now, opts.accessTtlSec);
    this.streams = new StreamHub(opts.keepaliveMs);
    this.bindFamilies();
    this.router.add(...this.auth.routes(), ...familyRoutes, ...this.auth.preferenceRoutes());
    if (this.testMode) this.router.add(...testRoutes(this), ...familyTestRoutes);
    this.server = createServer((req, res) => {
      this.handle(req, res).catch(() => {
        if (!res.headersSent) this.json(res, 500, { detail: "The stand-in failed on that request." }, {});
        else res.end();
      });
    });
  }

  now(): number {
    return this.realNow() + this.clockOffsetMs;
  }

  /** The families' store is one per process: point its clock and event sink at this server. */
  private bindFamilies(): void {
    setClock(() => this.now());
    // The billing routes switch the account's inference mode, which the profile reports.
    setAccountBridge({
      inferenceMode: (userId) => this.auth.accounts.get(userId)?.inferenceMode ?? null,
      setInferenceMode: (userId, mode) => {
        const account = this.auth.accounts.get(userId);
        if (account) account.inferenceMode = mode;
      },
      completeOnboarding: (userId) => {
        const account = this.auth.accounts.get(userId);
        if (account) account.onboardingComplete = true;
      },
      billing: (userId) => {
        const account = this.auth.accounts.get(userId);
        return account ? { billingMode: account.billingMode, byoKeySet: account.byoKeySet } : null;
      },
      setBilling: (userId, billingMode, byoKeySet) => {
        const account = this.auth.accounts.get(userId);
        if (account) Object.assign(account, { billingMode, byoKeySet });
      },
    });
    setEventSink((userId, event, data) => this.streams.push(event, data, { userId, path: "/api/stream" }));
    setListenerCount((userId) => this.streams.list().filter((c) => c.user_id === userId && c.path === "/api/stream").length);
  }

  /** The demo account, created once; a kept account takes the password it is given. */
  async seedDemo(): Promise<void> {
    const demo = this.opts.demo;
    if (!demo) return;
    const kept = this.auth.accounts.findByEmail(demo.email);
    if (!kept) {
      await this.auth.accounts.create({ name: "Demo", ...demo.account, email: demo.email, password: demo.password });
    } else if (!(await checkPassword(demo.password, kept.passwordHash))) {
      kept.passwordHash = await hashPassword(demo.password);
    }
  }

  /** Reads the state file, when there is one, in place of what is held. */
  private loadState(): void {
    const file = this.opts.stateFile;
    if (!file) return;
    const state = readState(file);
    if (!state) return;
    this.auth.restore(state.auth);
    importTenants(state.tenants);
  }

  /** Writes the state file now. */
  saveState(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const file = this.opts.stateFile;
    if (!file) return;
    try {
      writeState(file, { version: STATE_VERSION, auth: this.auth.snapshot(), tenants: exportTenants() });
    } catch (e) {
      console.error(`cloud stand-in could not write ${file}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }

  private scheduleSave(): void {
    if (!this.opts.stateFile || this.saveTimer) return;
    this.saveTimer = setTimeout(() => this.saveState(), STATE_WRITE_DELAY_MS);
  }

  /** Forgets every account, token, record, stream, script and logged request; the demo returns. */
  async reset(): Promise<void> {
    this.auth.reset();
    resetStore();
    resetUpdateState();
    this.streams.drop();
    this.log.length = 0;
    this.scripts.length = 0;
    this.clockOffsetMs = 0;
    this.bindFamilies();
    await this.seedDemo();
  }

  async listen(): Promise<string> {
    this.loadState();
    await this.seedDemo();
    this.saveState();
    await new Promise<void>((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.opts.port ?? DEFAULT_PORT, this.opts.host ?? "127.0.0.1", () => resolve());
    });
    if (this.testMode && this.opts.tls) {
      const { cert, key } = runCertificate();
      this.tlsCert = cert;
      const tls = createTlsServer({ cert, key }, (req, res) => {
        this.handle(req, res).catch(() => res.end());
      });
      this.tlsServer = tls;
      await new Promise<void>((resolve, reject) => {
        tls.once("error", reject);
        tls.listen(0, "127.0.0.1", () => resolve());
      });
      setUpdateOrigin(this.tlsUrl, cert);
    }
    return this.url;
  }

  /** The loopback TLS address of a test run, or null. */
  get tlsUrl(): string | null {
    const a = this.tlsServer?.address() as AddressInfo | null | undefined;
    return a ? `https://127.0.0.1:${a.port}` : null;
  }

  /** The certificate a test build trusts for `tlsUrl`. */
  get tlsCertPem(): string | null {
    return this.tlsCert;
  }

  get url(): string {
    const a = this.server.address() as AddressInfo;
    return `http://${a.address}:${a.port}`;
  }

  async close(): Promise<void> {
    if (this.saveTimer) this.saveState();
    if (this.tlsServer) {
      const tls = this.tlsServer;
      this.tlsServer = null;
      setUpdateOrigin(null, null);
      tls.closeAllConnections();
      await new Promise<void>((resolve) => tls.close(() => resolve()));
    }
    this.streams.close();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private cors(req: IncomingMessage): Record<string, string> {
    const origin = req.headers.origin;
    if (typeof origin !== "string" || !this.origins.has(origin)) return {};
    return {
      "Access-Control-Allow-Origin": origin,
      "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
      "Access-Control-Allow-Headers": "Authorization, Content-Type, X-Requested-With",
      "Access-Control-Max-Age": "600",
      Vary: "Origin",
    };
  }

  private json(res: ServerResponse, status: number, body: unknown, headers: Record<string, string>): void {
    if (status === 204 || body === undefined) {
      res.writeHead(status, headers);
      res.end();
      return;
    }
    if (Buffer.isBuffer(body)) {
      res.writeHead(status, { ...headers, "Content-Type": "application/octet-stream", "Content-Length": body.length });
      res.end(body);
      return;
    }
    const text = JSON.stringify(body);
    res.writeHead(status, { ...headers, "Content-Type": "application/json; charset=utf-8", "Content-Length": Buffer.byteLength(text) });
    res.end(text);
  }

  private publicPage(res: ServerResponse, title: string): void {
    const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body style="background:#000;color:#fff;font-family:sans-serif;padding:40px"><h1>${title}</h1><p>This is the local stand-in of the product's public web site.</p></body></html>`;
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(html);
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://standin.invalid");
    const path = url.pathname;
    const method = (req.method ?? "GET").toUpperCase();
    const cors = this.cors(req);

    if (method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    if (method === "GET" && (path === "/" || path === "/create-account")) {
      this.publicPage(res, path === "/" ? "Corvu OS" : "Create your Corvu OS account");
      return;
    }
    if (!METHODS.includes(method as Method)) {
      this.json(res, 405, { detail: "That method is not supported." }, cors);
      return;
    }

    const control = path.startsWith("/__test/");
    const form = /^multipart\/form-data/i.test(req.headers["content-type"] ?? "");
    const raw = await readBody(req, form ? MAX_FORM_BYTES : MAX_BODY_BYTES);
    const entry: LoggedRequest = {
      at_ms: this.now(),
      method,
      path,
      query: Object.fromEntries([...url.searchParams.entries()].map(([k, v]) => [k, SECRET_KEYS.has(k) ? "[redacted]" : v])),
      has_bearer: bearerOf(req) !== null,
      body: null,
      status: null,
    };
    // Only the test routes read the log; a run for real would keep every body it was sent.
    const logged = !control && this.testMode;
    if (logged) this.log.push(entry);
    res.on("finish", () => {
      entry.status = res.statusCode;
      this.scheduleSave();
    });
    if (raw === "too-large") {
      this.json(res, 413, { detail: "That request is too large." }, cors);
      return;
    }
    let body: unknown;
    if (raw.length > 0 && String(req.headers["content-type"] ?? "").includes("json")) {
      try {
        body = JSON.parse(raw.toString("utf8"));
      } catch {
        this.json(res, 400, { detail: "The request body is not valid JSON." }, cors);
        return;
      }
    }
    if (logged) entry.body = body === undefined ? null : redact(body);

    if (!control) {
      const at = this.scripts.findIndex((s) => (!s.method || s.method === method) && s.path === path);
      if (at >= 0) {
        const s = this.scripts[at]!;
        s.times -= 1;
        if (s.times <= 0) this.scripts.splice(at, 1);
        if (s.delay_ms > 0) await new Promise((r) => setTimeout(r, s.delay_ms));
        if (typeof s.body === "string") {
          res.writeHead(s.status, { ...cors, "Content-Type": "text/plain; charset=utf-8" });
          res.end(s.body);
        } else this.json(res, s.status, s.body ?? undefined, cors);
        return;
      }
    }

    if (method === "GET" && STREAM_PATTERNS.some((p) => matchPattern(p, path))) {
      // Streams cannot send headers from the browser, so the token may come in the query.
      const token = url.searchParams.get("token") ?? bearerOf(req);
      const userId = this.auth.userIdFor(token);
      if (!userId) {
        this.json(res, 401, { detail: "Sign in first." }, cors);
        return;
      }
      this.streams.open(res, userId, path, cors);
      return;
    }

    const found = this.router.find(method, path);
    if (!found) {
      this.json(res, 404, { detail: "Not found." }, cors);
      return;
    }
    const userId = this.auth.userIdFor(bearerOf(req));
    if (!found.route.public && !userId) {
      this.json(res, 401, { detail: "Sign in first." }, cors);
      return;
    }
    const ctx: RequestContext = {
      method: method as Method,
      path,
      params: found.params,
      query: url.searchParams,
      headers: req.headers,
      body,
      rawBody: raw,
      userId,
      req,
      res,
    };
    let result;
    try {
      result = await found.route.handler(ctx);
    } catch {
      this.json(res, 500, { detail: "The stand-in failed on that request." }, cors);
      return;
    }
    if (result === undefined) return; // the handler answered itself
    this.json(res, result.status ?? 200, result.body, { ...cors, ...(result.headers ?? {}) });
  }
}
