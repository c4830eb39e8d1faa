// The mirror against the real native side: the command host (the program's dispatcher and
// workspace services with its file watcher) over a temporary workspace, and the stand-in cloud.
// Skipped when either is not built (cmake target corvu-host; `npm run build` in cloud-standin).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { BASE_URL } from "../api/client";
import { resetDesktopProbeForTests, type CorvuIpc, type IpcEvent } from "../native/ipc";

const ROOT = resolve(__dirname, "../../../..");
const HOST = process.env.CORVU_HOST_BINARY ?? join(ROOT, "build/default/tests/host/corvu-host");
const STANDIN = join(ROOT, "cloud-standin/dist/src/main.js");
const ready = existsSync(HOST) && existsSync(STANDIN);

class Host {
  private proc: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, { ok: (v: unknown) => void; fail: (e: unknown) => void }>();
  listeners = new Map<string, Set<(e: IpcEvent) => void>>();
  events: Array<{ event: string; payload: unknown }> = [];

  constructor(workspace: string) {
    this.proc = spawn(HOST, ["--drain-ms=3000"], { env: { ...process.env, CORVU_WORKSPACE_DIR: workspace } });
    createInterface({ input: this.proc.stdout }).on("line", (line) => {
      const msg = JSON.parse(line) as { id?: number; ok?: unknown; err?: string; event?: string; payload?: unknown };
      if (msg.event) {
        this.events.push({ event: msg.event, payload: msg.payload });
        for (const h of this.listeners.get(msg.event) ?? []) h({ event: msg.event, payload: msg.payload });
        return;
      }
      const w = msg.id !== undefined ? this.waiting.get(msg.id) : undefined;
      if (!w) return;
      this.waiting.delete(msg.id!);
      if ("err" in msg) w.fail(msg.err);
      else w.ok(msg.ok);
    });
    this.proc.stderr.resume();
  }

  call(cmd: string, args: Record<string, unknown>, dialog?: Array<string | null>): Promise<unknown> {
    const id = this.next++;
    return new Promise((ok, fail) => {
      this.waiting.set(id, { ok, fail });
      this.proc.stdin.write(`${JSON.stringify({ id, cmd, args, ...(dialog ? { dialog } : {}) })}\n`);
    });
  }

  async close() {
    if (this.proc.exitCode !== null) return;
    this.proc.stdin.end();
    await new Promise((r) => this.proc.once("exit", r));
  }
}

const until = async (what: () => boolean | Promise<boolean>, ms = 15_000) => {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("not reached in time");
    await new Promise((r) => setTimeout(r, 100));
  }
};

describe.skipIf(!ready)("the knowledge mirror with the real native side", () => {
  let host: Host;
  let standin: { url: string; close: () => Promise<void> };
  let workspace: string;
  let jwt: string;
  let mirror: typeof import("./knowledgeMirror");
  const realFetch = globalThis.fetch;
  const knowledgeDir = () => join(workspace, "workspace/knowledge");

  const cloud = async (method: string, path: string, body?: unknown) => {
    const res = await realFetch(`${standin.url}/api${path}`, {
      method,
      headers: { Authorization: `Bearer ${jwt}`, ...(body === undefined ? {} : { "Content-Type": "application/json" }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.status === 204 ? null : res.json();
  };

  beforeAll(async () => {
    workspace = mkdtempSync(join(tmpdir(), "corvu-mirror-"));
    // Ports 19700-19799 are this suite's; CORVU_MIRROR_STANDIN_PORT picks another.
    const port = Number(process.env.CORVU_MIRROR_STANDIN_PORT ?? 19731);
    const proc = spawn(process.execPath, [STANDIN, "--port", String(port)], {
      env: { ...process.env, CORVU_DEMO_EMAIL: "mirror@example.com", CORVU_DEMO_PASSWORD: "mirror password 1" },
    });
    proc.stdout.resume();
    proc.stderr.resume();
    const s = {
      url: `http://127.0.0.1:${port}`,
      close: () => (proc.exitCode !== null ? Promise.resolve() : new Promise<void>((r) => (proc.once("exit", () => r()), proc.kill()))),
    };
    standin = s;
    await until(
      () =>
        realFetch(`${s.url}/api/health`).then(
          (r) => r.status < 500,
          () => false,
        ),
      20_000,
    );
    const login = await realFetch(`${s.url}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "mirror@example.com", password: "mirror password 1" }),
    });
    jwt = ((await login.json()) as { jwt: string }).jwt;
    host = new Host(workspace);
    mirror = await import("./knowledgeMirror");
  }, 60_000);

  afterAll(async () => {
    // Ends the two processes this suite started.
    await host?.close();
    await standin?.close();
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  }, 30_000);

  beforeEach(() => {
    localStorage.setItem("corvu_jwt", jwt);
    // The page's requests go to its built-in cloud address; here that is the stand-in.
    vi.stubGlobal("fetch", (input: string | URL, init?: RequestInit) => realFetch(String(input).replace(BASE_URL, standin.url), init));
    const ipc: CorvuIpc = {
      windowLabel: "main",
      invoke: (cmd, args = {}) => host.call(cmd, args),
      async listen(event, handler) {
        let set = host.listeners.get(event);
        if (!set) host.listeners.set(event, (set = new Set()));
        set.add(handler);
        return () => set!.delete(handler);
      },
    };
    window.__CORVU_IPC__ = ipc;
    resetDesktopProbeForTests();
  });

  it("reconciles the cloud onto disk, and a cloud change rewrites the file", async () => {
    const work = (await cloud("POST", "/knowledge/folders", { name: "Work" })) as { id: string };
    const e = (await cloud("POST", "/knowledge", { title: "Q1: plan", content: "Ship it.", folder_id: work.id })) as { id: string };
    await mirror.reconcileKnowledgeDisk();
    const file = join(knowledgeDir(), "Work/Q1- plan.md");
    expect(readFileSync(file, "utf8")).toContain(`id: "${e.id}"`);
    expect(readFileSync(file, "utf8")).toContain("Ship it.");

    await cloud("PATCH", `/knowledge/${e.id}`, { content: "Shipped." });
    await mirror.syncKnowledgeEventToDisk({ action: "updated", entry_id: e.id });
    expect(readFileSync(file, "utf8")).toContain("Shipped.");
  }, 60_000);

  it("a new file in A/B becomes an entry in folders A and B, and gains its id", async () => {
    await mirror.listenForKnowledgeFileChanges();
    mkdirSync(join(knowledgeDir(), "A/B"), { recursive: true });
    writeFileSync(join(knowledgeDir(), "A/B/Field notes.md"), "Seen on disk first.\n");
    await until(() => /id: "ke_/.test(readFileSync(join(knowledgeDir(), "A/B/Field notes.md"), "utf8")));
    const folders = (await cloud("GET", "/knowledge/folders")) as Array<{ id: string; name: string; parent_folder_id: string | null }>;
    const a = folders.find((f) => f.name === "A" && f.parent_folder_id === null)!;
    const b = folders.find((f) => f.name === "B" && f.parent_folder_id === a.id)!;
    const entries = (await cloud("GET", "/knowledge?limit=1000")) as Array<{ title: string; folder_id: string; content: string }>;
    expect(entries.filter((x) => x.title === "Field notes")).toEqual([
      expect.objectContaining({ folder_id: b.id, content: "Seen on disk first." }),
    ]);
  }, 60_000);

  it("renaming files in a file manager keeps their entries: 100 renames, none lost", async () => {
    await mirror.listenForKnowledgeFileChanges();
    const made: string[] = [];
    for (let i = 0; i < 10; i++)
      made.push(((await cloud("POST", "/knowledge", { title: `Note ${i}`, content: `body ${i}` })) as { id: string }).id);
    await mirror.reconcileKnowledgeDisk();
    const where = new Map(made.map((id, i) => [id, `Note ${i}.md`]));
    mkdirSync(join(knowledgeDir(), "Moved"), { recursive: true });
    await new Promise((r) => setTimeout(r, 2500)); // the app's own writes age out of the watcher's memory
    for (let round = 0; round < 10; round++) {
      for (const [id, rel] of where) {
        const next = `${round % 2 ? "" : "Moved/"}R${round} ${id}.md`;
        renameSync(join(knowledgeDir(), rel), join(knowledgeDir(), next));
        where.set(id, next);
      }
      await new Promise((r) => setTimeout(r, 150));
    }
    // Quiet period, removal grace and the cloud round trips.
    await new Promise((r) => setTimeout(r, 6000));
    const entries = (await cloud("GET", "/knowledge?limit=1000")) as Array<{ id: string; title: string }>;
    for (const [id, rel] of where) {
      const e = entries.find((x) => x.id === id);
      expect(e, `entry ${id}`).toBeTruthy();
      expect(e!.title).toBe(rel.replace(/^.*\//, "").replace(/\.md$/, ""));
    }
    await mirror.reconcileKnowledgeDisk();
    const onDisk = [...readdirSync(knowledgeDir()), ...readdirSync(join(knowledgeDir(), "Moved")).map((n) => `Moved/${n}`)];
    for (const rel of where.values()) expect(onDisk).toContain(rel);
  }, 90_000);
});
