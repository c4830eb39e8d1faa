// The state file: a restarted stand-in keeps its accounts, sessions and records; the run's
// command line keeps the demo password in the state folder and starts empty with --fresh.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { DEMO, signIn, start } from "./helpers.js";

const dirs: string[] = [];
const tempDir = () => {
  const d = mkdtempSync(join(tmpdir(), "standin-state-"));
  dirs.push(d);
  return d;
};
after(() => {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

const bearer = (jwt: string) => ({ Authorization: `Bearer ${jwt}` });

describe("state file", () => {
  it("a restart keeps the account, its sessions and its records", async () => {
    const file = join(tempDir(), "standin.json");
    const first = await start({ stateFile: file });
    const { jwt, refresh } = await signIn(first);
    const made = await first.call("POST", "/api/knowledge", { title: "Kept across restarts", content: "x" }, bearer(jwt));
    assert.equal(made.status < 300, true, JSON.stringify(made.body));
    await first.call("PATCH", "/api/billing/inference-mode", { mode: "claude_code" }, bearer(jwt));
    await first.close();

    // No temporary file is left beside it, and only its owner may read it.
    assert.deepEqual(readdirSync(join(file, "..")), ["standin.json"]);
    assert.equal(statSync(file).mode & 0o777, 0o600);

    const second = await start({ stateFile: file });
    try {
      const profile = await second.call("GET", "/api/user/profile", undefined, bearer(jwt));
      assert.equal(profile.status, 200, "the access token of the first run still signs in");
      assert.equal(profile.body.user.inference_mode, "claude_code");
      const renewed = await second.call("POST", "/api/auth/refresh", { refresh_token: refresh });
      assert.equal(renewed.status, 200, "the refresh token of the first run still renews");
      const list = await second.call("GET", "/api/knowledge", undefined, bearer(renewed.body.jwt));
      assert.match(JSON.stringify(list.body), /Kept across restarts/);
      assert.equal((await second.call("POST", "/api/auth/login", DEMO)).status, 200);
    } finally {
      await second.close();
    }
  });

  it("answers of local actions stay out of the state file, and an older file's answers are dropped", async () => {
    const file = join(tempDir(), "standin.json");
    const first = await start({ stateFile: file });
    const { jwt } = await signIn(first);
    const me = (await first.call("GET", "/api/user/profile", undefined, bearer(jwt))).body.user.id as string;
    await first.call("POST", "/api/local-actions/register", { device_id: "2b1c9a34-0d7e-4c1e-9f00-1234567890ab" }, bearer(jwt));
    const picture = "iVBORw0KGgo".padEnd(300_000, "A");
    for (let i = 0; i < 3; i++) {
      const order = (await first.call("POST", "/__test/local-actions", { user_id: me, verb: "capture_screen" })).body;
      assert.equal((await first.call("POST", "/api/local-actions/claim", { handle: order.handle }, bearer(jwt))).status, 200);
      const answered = await first.call("POST", "/api/local-actions/result", { request_id: order.request_id, result: { png_base64: picture }, error: null }, bearer(jwt));
      assert.equal(answered.status, 200);
    }
    const shown = (await first.call("GET", `/__test/local-actions/results?user_id=${me}`)).body.results;
    assert.equal(shown.length, 3, "the test routes still show every answer");
    assert.equal(shown[2].result.png_base64, picture);
    await first.close();
    const kept = readFileSync(file, "utf8");
    assert.ok(kept.length < 100_000, `the state file holds no pictures (${kept.length} bytes)`);

    // A file written before holds them under the tenant: they are not carried on.
    const state = JSON.parse(kept);
    state.tenants[me].collections.local_action_results = [{ id: "lar_0001", verb: "capture_screen", result: { png_base64: picture }, error: null }];
    writeFileSync(file, JSON.stringify(state));
    const second = await start({ stateFile: file });
    await second.call("GET", "/api/user/profile", undefined, bearer(jwt));
    await second.close();
    assert.ok(readFileSync(file, "utf8").length < 100_000, "the old answers are gone from the file");
  });

  it("a stand-in run for real keeps no log of the bodies it was sent", async () => {
    const real = await start({ testMode: false });
    try {
      await real.call("POST", "/api/auth/login", DEMO);
      await real.call("POST", "/api/auth/login", { ...DEMO, password: "wrong" });
      assert.equal(real.s.log.length, 0);
    } finally {
      await real.close();
    }
  });

  it("a damaged state file is refused, not replaced", async () => {
    const dir = tempDir();
    const file = join(dir, "standin.json");
    writeFileSync(file, "{ not json");
    await assert.rejects(start({ stateFile: file }));
    assert.equal(readFileSync(file, "utf8"), "{ not json");
  });

  it("a kept demo account takes the password it is now given", async () => {
    const file = join(tempDir(), "standin.json");
    await (await start({ stateFile: file })).close();
    const h = await start({ stateFile: file, demo: { email: DEMO.email, password: "another long password" } });
    try {
      assert.equal((await h.call("POST", "/api/auth/login", DEMO)).status, 401);
      assert.equal((await h.call("POST", "/api/auth/login", { email: DEMO.email, password: "another long password" })).status, 200);
    } finally {
      await h.close();
    }
  });
});

// ------------------------------------------------------------------ the command line

const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));

/** Starts main.js until it has printed its demo line, then stops it; answers what it printed. */
function runMain(args: string[], env: Record<string, string> = {}): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = execFile(process.execPath, [MAIN, "--port", "0", ...args], { env: { ...process.env, CORVU_DEMO_PASSWORD: "", ...env } });
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`main.js did not print its demo line: ${out}`));
    }, 20_000);
    child.stdout!.on("data", (c: Buffer) => {
      out += c.toString();
      if (/demo account: .*\n/.test(out)) child.kill("SIGTERM");
    });
    child.stderr!.on("data", (c: Buffer) => (out += c.toString()));
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(out);
    });
    child.on("error", reject);
  });
}

/** Runs main.js with exactly these arguments to its end; answers its code and what it wrote. */
function runMainOnce(args: string[]): Promise<{ code: number | null; out: string; err: string }> {
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [MAIN, ...args], { timeout: 20_000 }, (error, out, err) => {
      const code = error ? (typeof error.code === "number" ? error.code : null) : 0;
      if (error && code === null) reject(error);
      else resolve({ code, out, err });
    });
  });
}

describe("main.js's command line", () => {
  it("prints its options for --help and starts nothing", async () => {
    for (const flag of ["--help", "-h"]) {
      const r = await runMainOnce([flag]);
      assert.equal(r.code, 0);
      assert.equal(r.err, "");
      assert.match(r.out, /^Usage: /);
      for (const option of ["--port", "--origin", "--access-ttl", "--test", "--tls", "--state", "--fresh", "--new-demo", "--help"])
        assert.match(r.out, new RegExp(`^  (-h, )?${option}\\b`, "m"), option);
      assert.doesNotMatch(r.out, /listening/);
    }
  });

  it("answers an unknown option or a stray argument with what was wrong and the usage", async () => {
    for (const [args, line] of [
      [["--help-me"], "Unknown option --help-me."],
      [["--port", "0", "extra"], "Unexpected argument extra."],
    ] as const) {
      const r = await runMainOnce([...args]);
      assert.equal(r.code, 2);
      assert.equal(r.out, "");
      assert.ok(r.err.startsWith(`${line}\n\nUsage: `), r.err);
    }
  });
});

describe("main.js with a state folder", () => {
  it("prints a new demo password once, keeps it, and --fresh makes a new one", async () => {
    const dir = tempDir();
    const first = await runMain(["--state", dir]);
    const password = /demo account: demo@example\.com \/ (\S+) \(kept in /.exec(first)?.[1];
    assert.ok(password, first);
    assert.equal(readFileSync(join(dir, "demo-password"), "utf8").trim(), password);
    assert.equal(statSync(join(dir, "demo-password")).mode & 0o777, 0o600);

    const second = await runMain(["--state", dir]);
    assert.match(second, /demo account: demo@example\.com \(password kept in .*demo-password\)/);
    assert.doesNotMatch(second, new RegExp(password!));

    const fresh = await runMain(["--state", dir, "--fresh"]);
    const renewed = /demo account: demo@example\.com \/ (\S+) \(kept in /.exec(fresh)?.[1];
    assert.ok(renewed && renewed !== password, fresh);
  });

  it("refuses --fresh without a state folder", async () => {
    assert.match(await runMain(["--fresh"]), /--fresh needs --state/);
  });
});

describe("a new user's demo account", () => {
  it("starts the first run, on its own model key with none stored, and billing answers say so", async () => {
    const h = await start({ demo: { ...DEMO, account: { onboarding_complete: false, billing_mode: "byo", byo_key_set: false } } });
    try {
      const { jwt } = await signIn(h);
      const user = (await h.call("GET", "/api/user/profile", undefined, bearer(jwt))).body.user;
      assert.deepEqual([user.onboarding_complete, user.billing_mode, user.byo_key_set, user.inference_mode], [false, "byo", false, "all_api"]);
      const switched = await h.call("PATCH", "/api/billing/inference-mode", { mode: "claude_code" }, bearer(jwt));
      assert.deepEqual(switched.body, { billing_mode: "byo", inference_mode: "claude_code" });
      assert.equal((await h.call("GET", "/api/dev/claude-code/connection", undefined, bearer(jwt))).body.billing_mode, "byo");
    } finally {
      await h.close();
    }
  });
});
