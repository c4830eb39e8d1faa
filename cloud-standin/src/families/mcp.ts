// The companions' tool endpoint that the desktop program names in the agent's `.mcp.json`:
//   POST {base}/api/mcp/message?helper_id=H&conversation_id=C
// A tool server over streamable HTTP: each POST carries one JSON-RPC message (or a batch) and is
// answered with JSON; notifications get 202. The bearer token must be a signed-in session of the
// stand-in (the router refuses others with 401); the companion and the conversation come from the
// address. The tools work on the caller's own data, so the agent lists them as
// "mcp__corvu-tools__<name>". Beside the knowledge and companion tools are the companion's hands
// (handTools.ts): each orders an action from the caller's computer and answers its outcome, so
// such a call may take as long as the user takes to answer a consent card. A call whose
// connection closes, or that the client cancels, is abandoned and leaves no order waiting.
//
// Test-control routes (mounted only with --test):
//   GET    /__test/mcp/calls  {"calls":[{at_ms, method, tool, arguments, helper_id, conversation_id, user_id,
//                             outcome: {is_error, text, images, duration_ms} once answered}]}
//   DELETE /__test/mcp/calls  forgets them
//   POST   /__test/mcp/limits {"wait_ms": N, "gone_ms": N} shortens how long a hand waits for the page
import { route, type RequestContext, type Route, type RouteResult } from "../router.js";
import { callHand, handListing, isHand, resetHandLimits, setHandLimits, type HandOutcome } from "./handTools.js";
import { onReset, tenant, type Rec } from "./store.js";

const PROTOCOL_VERSIONS = ["2025-06-18", "2025-03-26", "2024-11-05"];

interface McpCall {
  at_ms: number;
  method: string;
  tool: string | null;
  arguments: unknown;
  helper_id: string | null;
  conversation_id: string | null;
  user_id: string | null;
  outcome?: { is_error: boolean; text: string; images: number; duration_ms: number };
}

const calls: McpCall[] = [];
/** The call log is for the test routes; a long run for real keeps only the latest calls. */
const CALLS_KEPT = 1000;
/** Calls in progress, by caller and request id, for the client's cancellation. */
const running = new Map<string, AbortController>();
onReset(() => {
  calls.length = 0;
  resetHandLimits();
});

interface Tool {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
  run: (ctx: RequestContext, args: Record<string, unknown>) => string | { error: string };
}

const obj = (properties: Record<string, unknown> = {}, required: string[] = []) => ({ type: "object", properties, required });

function entryText(e: Rec): string {
  return `# ${String(e.title)}\n\n${String(e.content ?? "")}`;
}

const TOOLS: Tool[] = [
  {
    name: "list_companions",
    description: "Lists the user's companions with their ids and names.",
    inputSchema: obj(),
    run: (ctx) =>
      JSON.stringify(
        tenant(ctx)
          .all("helpers")
          .filter((h) => h.archived !== true)
          .map((h) => ({ id: h.id, name: h.name, role: h.role ?? null })),
      ),
  },
  {
    name: "read_knowledge_entry",
    description: "Reads one knowledge entry by its id or its exact title.",
    inputSchema: obj({ id: { type: "string" }, title: { type: "string" } }),
    run: (ctx, args) => {
      const all = tenant(ctx).all("knowledge");
      const e = all.find((k) => (typeof args.id === "string" && k.id === args.id) || (typeof args.title === "string" && k.title === args.title));
      return e ? entryText(e) : { error: "No knowledge entry has that id or title." };
    },
  },
  {
    name: "search_knowledge",
    description: "Finds knowledge entries whose title or text contains the query.",
    inputSchema: obj({ query: { type: "string" } }, ["query"]),
    run: (ctx, args) => {
      const q = typeof args.query === "string" ? args.query.toLowerCase() : "";
      const hits = tenant(ctx)
        .all("knowledge")
        .filter((k) => q !== "" && `${String(k.title)}\n${String(k.content ?? "")}`.toLowerCase().includes(q))
        .map((k) => ({ id: k.id, title: k.title }));
      return JSON.stringify(hits);
    },
  },
  {
    name: "get_session_context",
    description: "Tells which companion and conversation this session acts for.",
    inputSchema: obj(),
    run: (ctx) => {
      const helperId = ctx.query.get("helper_id");
      const h = helperId ? tenant(ctx).find("helpers", helperId) : undefined;
      return JSON.stringify({ helper_id: helperId, helper_name: h?.name ?? null, conversation_id: ctx.query.get("conversation_id") });
    },
  },
];

type RpcMessage = { jsonrpc?: unknown; id?: unknown; method?: unknown; params?: unknown };

const rpcError = (id: unknown, code: number, message: string) => ({ jsonrpc: "2.0", id: id ?? null, error: { code, message } });

const callKey = (ctx: RequestContext, id: unknown) => `${ctx.userId ?? ""}\u0000${ctx.query.get("helper_id") ?? ""}\u0000${JSON.stringify(id)}`;

async function runTool(ctx: RequestContext, name: string, args: Record<string, unknown>, signal: AbortSignal): Promise<HandOutcome | null> {
  if (isHand(name)) return callHand(ctx, name, args, signal);
  const tool = TOOLS.find((t) => t.name === name);
  if (!tool) return null;
  const out = tool.run(ctx, args);
  return typeof out === "string" ? { content: [{ type: "text", text: out }], isError: false } : { content: [{ type: "text", text: out.error }], isError: true };
}

async function answer(ctx: RequestContext, m: RpcMessage, gone: AbortSignal): Promise<unknown | null> {
  const hasId = m.id !== undefined && m.id !== null;
  if (typeof m.method !== "string") return hasId ? rpcError(m.id, -32600, "Invalid request.") : null;
  const params = (m.params && typeof m.params === "object" ? m.params : {}) as Record<string, unknown>;
  const call: McpCall = {
    at_ms: Date.now(),
    method: m.method,
    tool: null,
    arguments: null,
    helper_id: ctx.query.get("helper_id"),
    conversation_id: ctx.query.get("conversation_id"),
    user_id: ctx.userId,
  };
  calls.push(call);
  if (calls.length > CALLS_KEPT) calls.splice(0, calls.length - CALLS_KEPT);
  if (m.method === "notifications/cancelled") running.get(callKey(ctx, params.requestId))?.abort();
  if (!hasId) return null; // notifications (initialized, cancelled) need no answer
  switch (m.method) {
    case "initialize": {
      const asked = typeof params.protocolVersion === "string" ? params.protocolVersion : "";
      return {
        jsonrpc: "2.0",
        id: m.id,
        result: {
          protocolVersion: PROTOCOL_VERSIONS.includes(asked) ? asked : PROTOCOL_VERSIONS[0],
          capabilities: { tools: { listChanged: false } },
          serverInfo: { name: "corvu-tools", version: "1.0.0" },
        },
      };
    }
    case "ping":
      return { jsonrpc: "2.0", id: m.id, result: {} };
    case "tools/list":
      return { jsonrpc: "2.0", id: m.id, result: { tools: [...TOOLS.map(({ name, description, inputSchema }) => ({ name, description, inputSchema })), ...handListing()] } };
    case "tools/call": {
      const name = typeof params.name === "string" ? params.name : "";
      const args = (params.arguments && typeof params.arguments === "object" && !Array.isArray(params.arguments) ? params.arguments : {}) as Record<string, unknown>;
      call.tool = name;
      call.arguments = args;
      const key = callKey(ctx, m.id);
      const abort = new AbortController();
      const onGone = () => abort.abort();
      gone.addEventListener("abort", onGone);
      running.set(key, abort);
      try {
        const out = await runTool(ctx, name, args, abort.signal);
        if (!out) return rpcError(m.id, -32602, `Unknown tool: ${name}`);
        const texts = out.content.filter((c) => c.type === "text").map((c) => c.text);
        call.outcome = { is_error: out.isError, text: texts.join("\n"), images: out.content.length - texts.length, duration_ms: Date.now() - call.at_ms };
        return { jsonrpc: "2.0", id: m.id, result: { content: out.content, isError: out.isError } };
      } finally {
        gone.removeEventListener("abort", onGone);
        if (running.get(key) === abort) running.delete(key);
      }
    }
    default:
      return rpcError(m.id, -32601, `Method not found: ${m.method}`);
  }
}

async function message(ctx: RequestContext): Promise<RouteResult> {
  const body = ctx.body;
  if (body === undefined || body === null || typeof body !== "object") return { status: 400, body: rpcError(null, -32700, "Parse error.") };
  // A caller that goes away before its answer (the agent's turn killed, its session ended)
  // abandons what it asked for.
  const gone = new AbortController();
  ctx.res.once("close", () => {
    if (!ctx.res.writableFinished) gone.abort();
  });
  if (Array.isArray(body)) {
    const out = (await Promise.all(body.map((m) => answer(ctx, (m ?? {}) as RpcMessage, gone.signal)))).filter((r) => r !== null);
    return out.length === 0 ? { status: 202 } : { status: 200, body: out };
  }
  const m = body as RpcMessage;
  const params = (m.params && typeof m.params === "object" ? m.params : {}) as Record<string, unknown>;
  const accepts = String(ctx.headers.accept ?? "").includes("text/event-stream");
  if (accepts && m.method === "tools/call" && typeof params.name === "string" && isHand(params.name)) return streamed(ctx, m, gone);
  const out = await answer(ctx, m, gone.signal);
  return out === null ? { status: 202 } : { status: 200, body: out };
}

/** How often a streamed answer says it is still there while the user answers a card. */
export const STREAM_KEEPALIVE_MS = 10_000;

/**
 * A hand's call answered as an event stream: the stream opens at once and stays alive while the
 * action waits (a consent card may take the user minutes), so a client that bounds the wait for
 * an answer's start does not give up on it; the answer is the stream's one message.
 */
async function streamed(ctx: RequestContext, m: RpcMessage, gone: AbortController): Promise<RouteResult> {
  const res = ctx.res;
  res.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-cache" });
  res.write(": started\n\n");
  const alive = setInterval(() => res.write(": waiting\n\n"), STREAM_KEEPALIVE_MS);
  try {
    const out = await answer(ctx, m, gone.signal);
    if (out !== null && !gone.signal.aborted) res.write(`event: message\ndata: ${JSON.stringify(out)}\n\n`);
  } finally {
    clearInterval(alive);
    res.end();
  }
  return undefined;
}

const noStream = (): RouteResult => ({ status: 405, body: { detail: "This tool server offers no event stream." }, headers: { Allow: "POST" } });

export function mcpRoutes(): Route[] {
  return [route("POST", "/api/mcp/message", message), route("GET", "/api/mcp/message", noStream), route("DELETE", "/api/mcp/message", noStream)];
}

export function mcpTestRoutes(): Route[] {
  const pub = { public: true };
  return [
    route("GET", "/__test/mcp/calls", () => ({ status: 200, body: { calls } }), pub),
    route("DELETE", "/__test/mcp/calls", () => {
      calls.length = 0;
      return { status: 204 };
    }, pub),
    route("POST", "/__test/mcp/limits", (ctx) => {
      const b = (ctx.body ?? {}) as Record<string, unknown>;
      const ms = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v > 0 && v <= 600_000 ? v : null);
      const wait = ms(b.wait_ms);
      const goneMs = ms(b.gone_ms);
      if (wait === null || goneMs === null) return { status: 400, body: { detail: "wait_ms and gone_ms must be whole milliseconds (1 to 600000)." } };
      setHandLimits(wait, goneMs);
      return { status: 200, body: { wait_ms: wait, gone_ms: goneMs } };
    }, pub),
  ];
}
