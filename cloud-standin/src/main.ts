// Starts the stand-in cloud: `npm start` (add `-- --test` for the control routes).
//   --port N         listen port (default 8420; also CORVU_STANDIN_PORT)
//   --origin URL     one more origin allowed to call it (repeatable; also CORVU_STANDIN_ORIGINS, comma-separated)
//   --access-ttl S   access-token lifetime in seconds
//   --tls            with --test: also serve on a loopback TLS port with a certificate made for this run
// The demo account is CORVU_DEMO_EMAIL (default demo@example.com) with CORVU_DEMO_PASSWORD; without
// that setting a password is made for this run and printed once.
import { randomBytes } from "node:crypto";
import { DEFAULT_ORIGINS, DEFAULT_PORT, Standin } from "./server.js";

function parseArgs(argv: string[]): { test: boolean; tls: boolean; port: number; origins: string[]; accessTtl?: number } | string {
  let test = false;
  let tls = false;
  let port = Number(process.env.CORVU_STANDIN_PORT ?? DEFAULT_PORT);
  const origins = (process.env.CORVU_STANDIN_ORIGINS ?? "").split(",").map((s) => s.trim()).filter(Boolean);
  let accessTtl: number | undefined;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === "--test") test = true;
    else if (a === "--tls") tls = true;
    else if (a === "--port") port = Number(next());
    else if (a === "--origin") origins.push(String(next() ?? ""));
    else if (a === "--access-ttl") accessTtl = Number(next());
    else return `Unknown option ${a}.`;
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) return "The port must be a whole number from 0 to 65535.";
  if (accessTtl !== undefined && !(accessTtl > 0)) return "The access-token lifetime must be a positive number of seconds.";
  if (tls && !test) return "--tls needs --test: its certificate is trusted by test builds only.";
  return { test, tls, port, origins, ...(accessTtl ? { accessTtl } : {}) };
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  if (typeof args === "string") {
    console.error(args);
    process.exit(2);
  }
  const email = process.env.CORVU_DEMO_EMAIL?.trim() || "demo@example.com";
  const given = process.env.CORVU_DEMO_PASSWORD;
  const password = given && given !== "" ? given : randomBytes(9).toString("base64url");
  const standin = new Standin({
    port: args.port,
    testMode: args.test,
    tls: args.tls,
    allowedOrigins: [...DEFAULT_ORIGINS, ...args.origins],
    demo: { email, password },
    ...(args.accessTtl ? { accessTtlSec: args.accessTtl } : {}),
  });
  try {
    const url = await standin.listen();
    console.log(`cloud stand-in listening on ${url}${args.test ? " (test control routes on)" : ""}`);
    if (standin.tlsUrl) console.log(`loopback TLS for updates on ${standin.tlsUrl}`);
    console.log(given ? `demo account: ${email} (password from CORVU_DEMO_PASSWORD)` : `demo account: ${email} / ${password}`);
  } catch (e) {
    console.error(`cloud stand-in could not listen on port ${args.port}: ${e instanceof Error ? e.message : String(e)}`);
    process.exit(1);
  }
  const stop = () => {
    void standin.close().then(() => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

void main();
