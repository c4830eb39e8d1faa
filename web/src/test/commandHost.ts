// The real native side for page tests: the command host (the program's dispatcher, command table
// and services with the headless shell) speaking JSON lines, and the stand-in cloud. Tests skip
// when either is not built (cmake target corvu-host; `npm run build` in cloud-standin).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import type { CorvuIpc, IpcEvent } from "../native/ipc";

export const ROOT = resolve(__dirname, "../../..");
/** The build folder of the native side: CORVU_BUILD_DIR, else build/default. */
export const BUILD = process.env.CORVU_BUILD_DIR ?? join(ROOT, "build/default");
export const HOST = process.env.CORVU_HOST_BINARY ?? join(BUILD, "tests/host/corvu-host");
export const FAKE_AGENT_DIR = join(BUILD, "tests/fake-claude-bin");
export const STANDIN = join(ROOT, "cloud-standin/dist/src/main.js");

export class CommandHost {
  private proc: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, { ok: (v: unknown) => void; fail: (e: unknown) => void }>();
  listeners = new Map<string, Set<(e: IpcEvent) => void>>();
  events: Array<{ event: string; payload: unknown }> = [];
  stderr = "";

  constructor(env: Record<string, string | undefined>, args: string[] = ["--drain-ms=3000"]) {
    this.proc = spawn(HOST, args, { env: { ...process.env, ...env } });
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
    this.proc.stderr.on("data", (b: Buffer) => (this.stderr += b.toString()));
  }

  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const id = this.next++;
    return new Promise((ok, fail) => {
      this.waiting.set(id, { ok, fail });
      this.proc.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  /** The object the shell injects into a page of the window with this label. */
  ipc(windowLabel = "main"): CorvuIpc {
    return {
      windowLabel,
      invoke: (cmd, args = {}) => this.call(cmd, args),
      listen: async (event, handler) => {
        let set = this.listeners.get(event);
        if (!set) this.listeners.set(event, (set = new Set()));
        set.add(handler);
        return () => set!.delete(handler);
      },
    };
  }

  async close(): Promise<void> {
    if (this.proc.exitCode !== null) return;
    this.proc.stdin.end();
    await new Promise((r) => this.proc.once("exit", r));
  }
}

export const nativeSideBuilt = (): boolean => existsSync(HOST) && existsSync(STANDIN) && existsSync(join(FAKE_AGENT_DIR, "claude"));

export interface Standin {
  url: string;
  close: () => Promise<void>;
}

/** Starts the stand-in with --test on a port and waits until it answers. */
export async function startStandin(port: number, env: Record<string, string>): Promise<Standin> {
  const proc = spawn(process.execPath, [STANDIN, "--port", String(port), "--test"], { env: { ...process.env, ...env } });
  proc.stdout.resume();
  proc.stderr.resume();
  const s: Standin = {
    url: `http://127.0.0.1:${port}`,
    close: () => (proc.exitCode !== null ? Promise.resolve() : new Promise<void>((r) => (proc.once("exit", () => r()), proc.kill()))),
  };
  const end = Date.now() + 20_000;
  for (;;) {
    const up = await fetch(`${s.url}/api/health`).then(
      (r) => r.status < 500,
      () => false,
    );
    if (up) return s;
    if (Date.now() > end) throw new Error("the stand-in did not start");
    await new Promise((r) => setTimeout(r, 100));
  }
}
