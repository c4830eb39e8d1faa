// Server-sent event streams: one open response per connected page, grouped by user and address.
import type { ServerResponse } from "node:http";

export interface StreamClient {
  id: number;
  userId: string;
  /** The stream's path ("/api/stream", "/api/conversations/{id}/stream", …), never its query. */
  path: string;
  res: ServerResponse;
}

export const KEEPALIVE_MS = 15_000;

export class StreamHub {
  private clients = new Map<number, StreamClient>();
  private nextId = 1;
  private keepalive: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly keepaliveMs = KEEPALIVE_MS) {}

  open(res: ServerResponse, userId: string, path: string, corsHeaders: Record<string, string>): StreamClient {
    res.writeHead(200, {
      ...corsHeaders,
      "Content-Type": "text/event-stream; charset=utf-8",
      "Cache-Control": "no-cache, no-transform",
      Connection: "keep-alive",
      "X-Accel-Buffering": "no",
    });
    res.write("retry: 3000\n\n");
    const client: StreamClient = { id: this.nextId++, userId, path, res };
    this.clients.set(client.id, client);
    res.on("close", () => this.clients.delete(client.id));
    this.ensureKeepalive();
    return client;
  }

  private ensureKeepalive(): void {
    if (this.keepalive || this.keepaliveMs <= 0) return;
    this.keepalive = setInterval(() => {
      for (const c of this.clients.values()) c.res.write(": keepalive\n\n");
    }, this.keepaliveMs);
    this.keepalive.unref();
  }

  /** Sends one named event to every matching stream; answers how many got it. */
  push(event: string, data: unknown, filter: { userId?: string; path?: string } = {}): number {
    const name = event.replace(/[\r\n]/g, "");
    const lines = JSON.stringify(data ?? null)
      .split("\n")
      .map((l) => `data: ${l}`)
      .join("\n");
    let sent = 0;
    for (const c of this.clients.values()) {
      if (filter.userId && c.userId !== filter.userId) continue;
      if (filter.path && c.path !== filter.path) continue;
      c.res.write(`event: ${name}\n${lines}\n\n`);
      sent += 1;
    }
    return sent;
  }

  /** Ends every matching stream (the page then reconnects). */
  drop(filter: { userId?: string; path?: string } = {}): number {
    let dropped = 0;
    for (const c of [...this.clients.values()]) {
      if (filter.userId && c.userId !== filter.userId) continue;
      if (filter.path && c.path !== filter.path) continue;
      this.clients.delete(c.id);
      c.res.end();
      dropped += 1;
    }
    return dropped;
  }

  list(): Array<{ id: number; user_id: string; path: string }> {
    return [...this.clients.values()].map((c) => ({ id: c.id, user_id: c.userId, path: c.path }));
  }

  close(): void {
    if (this.keepalive) clearInterval(this.keepalive);
    this.keepalive = null;
    this.drop();
  }
}

/** Stream addresses the page opens. */
export const STREAM_PATTERNS = ["/api/stream", "/api/conversations/:id/stream", "/api/dev/terminal/sessions/:id/stream"];
