// Starts the stand-in cloud: `npm start` (add `-- --test` for the control routes). Its options
// are USAGE below; `--help` prints them.
import { randomBytes } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { writeFileAtomic } from "./persist.js";
import { DEFAULT_ORIGINS, DEFAULT_PORT, Standin } from "./server.js";

const USAGE = `Usage: node dist/src/main.js [options]

A local stand-in of the product's cloud service, for runs and tests.

  --port N         listen port (default ${DEFAULT_PORT}; also CORVU_STANDIN_PORT)
  --origin URL     one more origin allowed to call it (repeatable; also CORVU_STANDIN_ORIGINS, comma-separated)
  --access-ttl S   access-token lifetime in seconds
  --test           the test control routes on
  --tls            with --test: also serve on a loopback TLS port with a certificate made for this run
  --state DIR      keep accounts, sessions and records in DIR/standin.json across restarts, and the
                   demo password in DIR/demo-password; without it everything lives in memory
  --fresh          with --state: forget what DIR holds and start empty
  --new-demo       create the demo account as a new user's: the first run ahead of it, and its
                   companions on the user's own model key with no key stored yet
  -h, --help       show this help and exit

The demo account is CORVU_DEMO_EMAIL (default demo@example.com) with CORVU_DEMO_PASSWORD; without
that setting the password kept in the state folder is used, or one is made and printed once.
`;

interface Args {
  test: boolean;
  tls: boolean;
  port: number;
  origins: string[];
  accessTtl?: number;
  state: string | null;
  fresh: boolean;
  newDemo: boolean;
}

/** The options, "help", or the one line that says what is wrong with them. */
function parseArgs(argv: string[]): Args | "help" | string {
  let test = false;
  let tls = false;
  let port = Number(process.env.CORVU_STANDIN_PORT ?? DEFAULT_PORT);
  const origins = (process.env.CORVU_STANDIN_ORIGINS ?? "").split(",").map((s) => s.trim()).filter(Boolean);
  let accessTtl: number | undefined;
  let state: string | null = null;
  let fresh = false;
  let newDemo = false;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === "--help" || a === "-h") return "help";
    if (a === "--test") test = true;
    else if (a === "--tls") tls = true;
    else if (a === "--port") port = Number(next());
    else if (a === "--origin") origins.push(String(next() ?? ""));
    else if (a === "--access-ttl") accessTtl = Number(next());
    else if (a === "--state") state = String(next() ?? "");
    else if (a === "--fresh") fresh = true;
    else if (a === "--new-demo") newDemo = true;
    else return String(a).startsWith("-") ? `Unknown option ${a}.` : `Unexpected argument ${a}.`;
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) return "The port must be a whole number from 0 to 65535.";
  if (accessTtl !== undefined && !(accessTtl > 0)) return "The access-token lifetime must be a positive number of seconds.";
  if (tls && !test) return "--tls needs --test: its certificate is trusted by test builds only.";
  if (state === "") return "--state needs a folder.";
  if (fresh && !state) return "--fresh needs --state: without it nothing is kept anyway.";
  return { test, tls, port, origins, state, fresh, newDemo, ...(accessTtl ? { accessTtl } : {}) };
}

/** The demo password and how to tell the user about it. */
function demoPassword(email: string, state: string | null): { password: string; line: string } {
  const given = process.env.CORVU_DEMO_PASSWORD;
  if (given && given !== "") return { password: given, line: `demo account: ${email} (password from CORVU_DEMO_PASSWORD)` };
  if (!state) {
    const password = randomBytes(9).toString("base64url");
    return { password, line: `demo account: ${email} / ${password}` };
  }
  const file = join(state, "demo-password");
  try {
    const kept = readFileSync(file, "utf8").trim();
    if (kept !== "") return { password: kept, line: `demo account: ${email} (password kept in ${file})` };
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code !== "ENOENT") throw e;
  }
  const password = randomBytes(9).toString("base64url");
  writeFileAtomic(file, `${password}\n`);
  return { password, line: `demo account: ${email} / ${password} (kept in ${file})` };
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  if (args === "help") {
    process.stdout.write(USAGE);
    process.exit(0);
  }
  if (typeof args === "string") {
    process.stderr.write(`${args}\n\n${USAGE}`);
    process.exit(2);
  }
  if (args.state && args.fresh) {
    rmSync(join(args.state, "standin.json"), { force: true });
    rmSync(join(args.state, "demo-password"), { force: true });
  }
  const email = process.env.CORVU_DEMO_EMAIL?.trim() || "demo@example.com";
  let demo: { password: string; line: string };
  try {
    demo = demoPassword(email, args.state);
  } catch (e) {
    console.error(`cloud stand-in could not keep the demo password in ${args.state}: ${e instanceof Error ? e.message : String(e)}`);
    process.exit(1);
  }
  const standin = new Standin({
    port: args.port,
    testMode: args.test,
    tls: args.tls,
    allowedOrigins: [...DEFAULT_ORIGINS, ...args.origins],
    demo: {
      email,
      password: demo.password,
      ...(args.newDemo ? { account: { onboarding_complete: false, billing_mode: "byo", byo_key_set: false } } : {}),
    },
    stateFile: args.state ? join(args.state, "standin.json") : null,
    ...(args.accessTtl ? { accessTtlSec: args.accessTtl } : {}),
  });
  try {
    const url = await standin.listen();
    console.log(`cloud stand-in listening on ${url}${args.test ? " (test control routes on)" : ""}`);
    if (standin.tlsUrl) console.log(`loopback TLS for updates on ${standin.tlsUrl}`);
    if (args.state) console.log(`cloud stand-in keeps its data in ${join(args.state, "standin.json")}`);
    console.log(demo.line);
  } catch (e) {
    console.error(`cloud stand-in could not start on port ${args.port}: ${e instanceof Error ? e.message : String(e)}`);
    process.exit(1);
  }
  const stop = () => {
    void standin.close().then(() => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

void main();
