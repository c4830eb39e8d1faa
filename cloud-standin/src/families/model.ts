// A scripted stand-in of the model's Messages endpoint, for running the real command-line agent
// offline: point it here with ANTHROPIC_BASE_URL (and a key equal to the stand-in's, see below).
//
//   POST /v1/messages               streamed (server-sent events) or whole, as the request asks
//   POST /v1/messages/count_tokens  {"input_tokens": N}, about four characters a token
//
// The agent sends two kinds of request: turns of its main loop (they carry tool definitions)
// and small side requests of its own (titles, checks). Only main-loop requests take scripted
// replies; side requests, and main-loop requests with nothing scripted, get a short default:
// "READY" when the turn asks for it, else "OK".
//
// Test-control routes (mounted only with --test):
//   POST   /__test/model/script    {"replies":[REPLY,...]} appended to the queue, answered in order
//   DELETE /__test/model/script    empties the queue
//   GET    /__test/model/requests  {"requests":[LOGGED,...]} every request this endpoint saw
//   DELETE /__test/model/requests  forgets them
//   POST   /__test/model/key       {"api_key":"..."} the key the endpoint accepts (null: any key)
//
// REPLY (every key optional):
//   text          the answer's text (default "OK")
//   pieces        how many text deltas the text is streamed in (default 1)
//   tool          a tool name: answer with one tool use of it (input from `input`) and stop for
//                 the tool; the request that carries its result takes the next reply in the queue
//   input         the tool use's input object
//   input_from    {key: pattern}: input values read off the tool result the request carries — the
//                 first group of the regular expression `pattern` matched against the result's
//                 text (a locator from a screen description, a tab handle), as a model reads them;
//                 a value matched inside a JSON string is unescaped
//   status        an error status (401, 429, 529, ...) answered with the API's error body
//   times         how many requests this reply answers (default 1; with `status`, retries too)
//   first_delay_ms  wait before the first text piece (the stream's head is sent at once)
//   piece_delay_ms  wait between text pieces
//   long          a text of this many characters ("lorem ..." repeated), streamed in 64-char pieces
//   cut_after     stream this many pieces, then drop the connection without ending the answer
//   cache_read    usage.cache_read_input_tokens reported for the answer
//   match         only a request whose last user text contains this takes the reply (replies
//                 before it that do not match are left for later requests). A session's first
//                 turn (it asks for a one-word READY) takes only a reply whose `match` fits,
//                 else the default; the request that carries a tool's result takes the next
//                 reply without a `match`.
//
// LOGGED: at_ms, path, stream (bool), main_loop (bool), api_key_ok (bool), model, system (the
// system text joined), last_user_text (the text blocks of the user messages after the last
// assistant message, joined by "\n"), notes (the text of the agent's own messages of other
// roles in that turn, such as its list of deferred tools), tool_names, tool_results ([{tool_use_id, text, is_error,
// images: [{media_type, bytes, width, height}]}] of those messages; a PNG's size read from its header), messages
// (their count), replied (what was answered: "script", "default", "error NNN", "cut").
import type { IncomingMessage, ServerResponse } from "node:http";
import { route, type RequestContext, type Route, type RouteResult } from "../router.js";
import { onReset } from "./store.js";

export const DEFAULT_MODEL_KEY = "sk-ant-corvu-standin";
const MAX_DELAY_MS = 60_000;
const MAX_LONG_CHARS = 2_000_000;

export interface ModelReply {
  text?: string;
  pieces?: number;
  tool?: string;
  input?: Record<string, unknown>;
  input_from?: Record<string, string>;
  status?: number;
  times?: number;
  first_delay_ms?: number;
  piece_delay_ms?: number;
  long?: number;
  cut_after?: number;
  cache_read?: number;
  match?: string;
}

export interface ModelRequest {
  at_ms: number;
  path: string;
  stream: boolean;
  main_loop: boolean;
  api_key_ok: boolean;
  model: string | null;
  system: string;
  last_user_text: string;
  notes: string;
  tool_names: string[];
  tool_results: Array<{ tool_use_id: string; text: string; is_error: boolean; images: ImageSeen[] }>;
  messages: number;
  replied: string;
}

const state = {
  queue: [] as ModelReply[],
  log: [] as ModelRequest[],
  key: DEFAULT_MODEL_KEY as string | null,
  serial: 0,
};

function resetModel(): void {
  state.queue.length = 0;
  state.log.length = 0;
  state.key = DEFAULT_MODEL_KEY;
}
onReset(resetModel);

type Block = Record<string, unknown>;

interface ImageSeen {
  media_type: string | null;
  bytes: number;
  width: number | null;
  height: number | null;
}

/** An image block of a tool result as the model got it: its kind and size, not its pixels. */
function imageOf(b: Block): ImageSeen {
  const src = (b.source && typeof b.source === "object" ? b.source : {}) as Record<string, unknown>;
  const data = typeof src.data === "string" ? Buffer.from(src.data, "base64") : Buffer.alloc(0);
  const png = data.length >= 24 && data.readUInt32BE(0) === 0x89504e47 && data.toString("latin1", 12, 16) === "IHDR";
  return { media_type: typeof src.media_type === "string" ? src.media_type : null, bytes: data.length, width: png ? data.readUInt32BE(16) : null, height: png ? data.readUInt32BE(20) : null };
}

function blocks(content: unknown): Block[] {
  if (typeof content === "string") return [{ type: "text", text: content }];
  return Array.isArray(content) ? content.filter((b): b is Block => !!b && typeof b === "object") : [];
}

function textOf(content: unknown): string {
  return blocks(content)
    .filter((b) => b.type === "text" && typeof b.text === "string")
    .map((b) => b.text as string)
    .join("\n");
}

function describe(ctx: RequestContext): ModelRequest {
  const b = (ctx.body && typeof ctx.body === "object" ? ctx.body : {}) as Record<string, unknown>;
  const messages = Array.isArray(b.messages) ? (b.messages as Block[]) : [];
  // The agent may send a turn as several messages in a row (its own reminders and environment
  // notes beside the user's text); the turn is everything after the last answer.
  let from = messages.length;
  while (from > 0 && messages[from - 1]?.role !== "assistant") from -= 1;
  const turnRun = messages.slice(from);
  const userRun = turnRun.filter((m) => m?.role === "user");
  const lastUser = userRun[userRun.length - 1];
  const tools = Array.isArray(b.tools) ? (b.tools as Block[]) : [];
  const key = ctx.headers["x-api-key"];
  const bearer = typeof ctx.headers.authorization === "string" ? ctx.headers.authorization.replace(/^Bearer\s+/i, "") : null;
  const given = typeof key === "string" ? key : bearer;
  return {
    at_ms: Date.now(),
    path: ctx.path,
    stream: b.stream === true,
    main_loop: tools.length > 0,
    api_key_ok: state.key === null || given === state.key,
    model: typeof b.model === "string" ? b.model : null,
    system: typeof b.system === "string" ? b.system : textOf(b.system),
    last_user_text: userRun.map((m) => textOf(m.content)).filter((t) => t !== "").join("\n"),
    notes: turnRun.filter((m) => m?.role !== "user").map((m) => textOf(m.content)).filter((t) => t !== "").join("\n"),
    tool_names: tools.map((t) => String(t.name ?? "")),
    tool_results: lastUser
      ? userRun.flatMap((m) => blocks(m.content))
          .filter((x) => x.type === "tool_result")
          .map((x) => ({
            tool_use_id: String(x.tool_use_id ?? ""),
            text: typeof x.content === "string" ? x.content : textOf(x.content),
            is_error: x.is_error === true,
            images: blocks(x.content).filter((c) => c.type === "image").map(imageOf),
          }))
      : [],
    messages: messages.length,
    replied: "",
  };
}

/** Takes the reply for a main-loop request: the first queued one whose `match` fits. */
function take(req: ModelRequest): ModelReply | null {
  // A session's first turn asks for READY; it takes only a reply whose `match` names it, so a
  // test can queue the answers of its turns before the session has started.
  const bootstrap = ASKS_READY.test(req.last_user_text);
  const fits = (r: ModelReply) =>
    r.match !== undefined ? req.last_user_text.includes(r.match) : !bootstrap || req.tool_results.length > 0;
  const at = state.queue.findIndex((r) => fits(r) || (req.tool_results.length > 0 && r.match === undefined));
  if (at < 0) return null;
  const r = state.queue[at]!;
  const left = (r.times ?? 1) - 1;
  if (left <= 0) state.queue.splice(at, 1);
  else state.queue[at] = { ...r, times: left };
  return r;
}

const ASKS_READY = /(Respond with(?: only)?|Acknowledge with one word): READY/;

const ERROR_TYPES: Record<number, string> = {
  400: "invalid_request_error",
  401: "authentication_error",
  403: "permission_error",
  404: "not_found_error",
  429: "rate_limit_error",
  500: "api_error",
  529: "overloaded_error",
};
const ERROR_MESSAGES: Record<number, string> = {
  401: "invalid x-api-key",
  429: "Number of requests has exceeded your rate limit.",
  529: "Overloaded",
};

function errorReply(status: number): RouteResult {
  return {
    status,
    body: { type: "error", error: { type: ERROR_TYPES[status] ?? "api_error", message: ERROR_MESSAGES[status] ?? `Scripted error ${status}.` } },
    headers: { "request-id": `req_standin_${++state.serial}` },
  };
}

function longText(n: number): string {
  const seed = "lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  return seed.repeat(Math.ceil(n / seed.length)).slice(0, n);
}

function chunks(text: string, pieces: number): string[] {
  if (text === "") return [];
  const n = Math.max(1, Math.min(pieces, text.length));
  const out: string[] = [];
  const size = Math.ceil(text.length / n);
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, Math.min(Math.max(ms, 0), MAX_DELAY_MS)));

function usage(cacheRead: number, output: number) {
  return { input_tokens: 12, cache_creation_input_tokens: 0, cache_read_input_tokens: cacheRead, output_tokens: output };
}

function wholeMessage(model: string, content: Block[], stop: string, cacheRead: number) {
  return { id: `msg_standin_${++state.serial}`, type: "message", role: "assistant", model, content, stop_reason: stop, stop_sequence: null, usage: usage(cacheRead, 8) };
}

function sse(res: ServerResponse, event: string, data: unknown): void {
  res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

async function stream(req: IncomingMessage, res: ServerResponse, model: string, reply: ModelReply, text: string, toolId: string | null): Promise<"done" | "cut" | "gone"> {
  let gone = false;
  req.socket.once("close", () => (gone = true));
  res.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-cache", "request-id": `req_standin_${++state.serial}` });
  const cacheRead = reply.cache_read ?? 0;
  const msg = wholeMessage(model, [], "", cacheRead);
  sse(res, "message_start", { type: "message_start", message: { ...msg, stop_reason: null, usage: { ...msg.usage, output_tokens: 1 } } });
  if (reply.first_delay_ms) await sleep(reply.first_delay_ms);
  let index = 0;
  const pieces = reply.long !== undefined ? chunks(text, Math.ceil(text.length / 64)) : chunks(text, reply.pieces ?? 1);
  if (pieces.length > 0 || !toolId) {
    sse(res, "content_block_start", { type: "content_block_start", index, content_block: { type: "text", text: "" } });
    let sent = 0;
    for (const p of pieces) {
      if (gone) return "gone";
      if (reply.cut_after !== undefined && sent >= reply.cut_after) {
        // Let what was written reach the client first, then drop the connection mid-answer.
        await new Promise<void>((r) => res.write(":\n\n", () => r()));
        await sleep(50);
        res.destroy();
        return "cut";
      }
      if (sent > 0 && reply.piece_delay_ms) await sleep(reply.piece_delay_ms);
      sse(res, "content_block_delta", { type: "content_block_delta", index, delta: { type: "text_delta", text: p } });
      sent += 1;
    }
    sse(res, "content_block_stop", { type: "content_block_stop", index });
    index += 1;
  }
  if (toolId) {
    sse(res, "content_block_start", { type: "content_block_start", index, content_block: { type: "tool_use", id: toolId, name: reply.tool, input: {} } });
    sse(res, "content_block_delta", { type: "content_block_delta", index, delta: { type: "input_json_delta", partial_json: JSON.stringify(reply.input ?? {}) } });
    sse(res, "content_block_stop", { type: "content_block_stop", index });
  }
  sse(res, "message_delta", { type: "message_delta", delta: { stop_reason: toolId ? "tool_use" : "end_turn", stop_sequence: null }, usage: { output_tokens: Math.max(1, pieces.length) } });
  sse(res, "message_stop", { type: "message_stop" });
  res.end();
  return "done";
}

async function messages(ctx: RequestContext): Promise<RouteResult> {
  const req = describe(ctx);
  state.log.push(req);
  if (!req.api_key_ok) {
    req.replied = "error 401";
    return errorReply(401);
  }
  const b = (ctx.body && typeof ctx.body === "object" ? ctx.body : {}) as Record<string, unknown>;
  const model = req.model ?? "claude-standin";
  const scripted = req.main_loop ? take(req) : null;
  const reply: ModelReply = scripted ? { ...scripted } : { text: ASKS_READY.test(req.last_user_text) ? "READY" : "OK" };
  if (reply.status !== undefined && reply.status >= 400) {
    req.replied = `error ${reply.status}`;
    return errorReply(reply.status);
  }
  const text = reply.long !== undefined ? longText(Math.min(Math.max(0, reply.long), MAX_LONG_CHARS)) : reply.tool !== undefined ? (reply.text ?? "") : (reply.text ?? "OK");
  const toolId = reply.tool !== undefined ? `toolu_standin_${++state.serial}` : null;
  if (reply.input_from) {
    const seen = req.tool_results.map((t) => t.text).join("\n");
    const input: Record<string, unknown> = { ...(reply.input ?? {}) };
    for (const [k, pattern] of Object.entries(reply.input_from)) {
      const m = new RegExp(pattern).exec(seen);
      if (!m) continue;
      // A value read out of JSON text is taken as the JSON string it was ("\\t" a tab).
      const raw = m[1] ?? m[0];
      try {
        input[k] = JSON.parse(`"${raw}"`) as string;
      } catch {
        input[k] = raw;
      }
    }
    Object.assign(reply, { input });
  }
  req.replied = scripted ? "script" : "default";
  if (b.stream === true) {
    const how = await stream(ctx.req, ctx.res, model, reply, text, toolId);
    if (how !== "done") req.replied = how;
    return undefined;
  }
  if (reply.first_delay_ms) await sleep(reply.first_delay_ms);
  const content: Block[] = [];
  if (text !== "") content.push({ type: "text", text });
  if (toolId) content.push({ type: "tool_use", id: toolId, name: reply.tool, input: reply.input ?? {} });
  return { status: 200, body: wholeMessage(model, content, toolId ? "tool_use" : "end_turn", reply.cache_read ?? 0) };
}

function countTokens(ctx: RequestContext): RouteResult {
  const req = describe(ctx);
  state.log.push({ ...req, replied: "count" });
  if (!req.api_key_ok) return errorReply(401);
  return { status: 200, body: { input_tokens: Math.max(1, Math.ceil(JSON.stringify(ctx.body ?? {}).length / 4)) } };
}

export function modelRoutes(): Route[] {
  const pub = { public: true };
  return [route("POST", "/v1/messages/count_tokens", countTokens, pub), route("POST", "/v1/messages", messages, pub)];
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

/** A reply as a test sent it, with unknown keys dropped and numbers kept in range. */
function readReply(v: unknown): ModelReply | string {
  if (!v || typeof v !== "object" || Array.isArray(v)) return "Each reply must be an object.";
  const r = v as Record<string, unknown>;
  const out: ModelReply = {};
  if (typeof r.text === "string") out.text = r.text;
  if (typeof r.tool === "string" && r.tool !== "") out.tool = r.tool;
  if (r.input && typeof r.input === "object" && !Array.isArray(r.input)) out.input = r.input as Record<string, unknown>;
  if (typeof r.match === "string") out.match = r.match;
  if (r.input_from && typeof r.input_from === "object" && !Array.isArray(r.input_from)) {
    const from = Object.entries(r.input_from as Record<string, unknown>);
    if (!from.every(([, v]) => typeof v === "string")) return "input_from must map keys to patterns.";
    try {
      for (const [, v] of from) new RegExp(v as string);
    } catch {
      return "input_from holds a pattern that is not a regular expression.";
    }
    out.input_from = Object.fromEntries(from) as Record<string, string>;
  }
  const status = num(r.status);
  if (status !== undefined) {
    if (status < 400 || status > 599) return "status must be an error status (400-599).";
    out.status = Math.floor(status);
  }
  for (const k of ["pieces", "times", "first_delay_ms", "piece_delay_ms", "long", "cut_after", "cache_read"] as const) {
    const n = num(r[k]);
    if (n !== undefined && n >= 0) out[k] = Math.floor(n);
  }
  return out;
}

export function modelTestRoutes(): Route[] {
  const pub = { public: true };
  return [
    route("POST", "/__test/model/script", (ctx) => {
      const b = ctx.body as Record<string, unknown> | undefined;
      const list = b && Array.isArray(b.replies) ? b.replies : null;
      if (!list) return { status: 400, body: { detail: "replies must be a list." } };
      const read = list.map(readReply);
      const badOne = read.find((r): r is string => typeof r === "string");
      if (badOne) return { status: 400, body: { detail: badOne } };
      state.queue.push(...(read as ModelReply[]));
      return { status: 201, body: { queued: state.queue.length } };
    }, pub),
    route("DELETE", "/__test/model/script", () => {
      state.queue.length = 0;
      return { status: 204 };
    }, pub),
    route("GET", "/__test/model/requests", () => ({ status: 200, body: { requests: state.log, queued: state.queue.length } }), pub),
    route("DELETE", "/__test/model/requests", () => {
      state.log.length = 0;
      return { status: 204 };
    }, pub),
    route("POST", "/__test/model/key", (ctx) => {
      const b = ctx.body as Record<string, unknown> | undefined;
      const k = b?.api_key;
      if (k !== null && typeof k !== "string") return { status: 400, body: { detail: "api_key must be text or null." } };
      state.key = k;
      return { status: 200, body: { api_key: k } };
    }, pub),
  ];
}
