// How catalogue operations turn their arguments into requests: query records, path arguments,
// bodies, uploads, reply mapping and the folder-change event.
import { describe, expect, it, vi } from "vitest";
import { makeJwt, stubFetch, type SeenRequest } from "../../test/fakes";
import { API_ROOT, BASE_URL } from "../client";
import {
  api,
  byoSub,
  conversations,
  devTerminal,
  files,
  helpers,
  knowledge,
  LOCAL_FOLDERS_CHANGED_EVENT,
  localIndex,
  memory,
  memoryGraph,
  onboarding,
  portals,
  telegramBots,
  user,
} from "../catalogue";
import { fileContent } from "../../../../cloud-standin/src/fixtures/index.js";

function ok(body: unknown = {}): () => { status: number; body: unknown } {
  return () => ({ status: 200, body });
}

function query(req: SeenRequest): Record<string, string> {
  return Object.fromEntries(new URL(req.path, "http://x").searchParams.entries());
}

describe("query from the record", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["no record appends nothing", () => conversations.list(), "/conversations"],
    ["a record of undefined entries still appends the bare ?", () => conversations.list({ status: undefined }), "/conversations?"],
    [
      "entries keep their order and null becomes text",
      () => conversations.list({ status: "active", limit: 20, helper: null }),
      "/conversations?status=active&limit=20&helper=null",
    ],
    [
      "lists are joined with commas where the row says so",
      () => files.list({ source: "uploaded", tags: ["a", "b"] }),
      "/files?source=uploaded&tags=a%2Cb",
    ],
    ["resolve always starts its query with ?", () => files.resolve(), "/files/resolve?"],
    ["values are encoded", () => knowledge.list({ q: "a&b=c" }), "/knowledge?q=a%26b%3Dc"],
  ])("%s", async (_label, call, path) => {
    stubFetch(ok([]));
    await call();
    expect(vi.mocked(fetch).mock.calls.map(([url]) => String(url))).toEqual([API_ROOT + path]);
  });

  it("the memory graph sends only the parts given, and no ? without any", async () => {
    const seen = stubFetch(ok());
    await memoryGraph.snapshot();
    await memoryGraph.snapshot({ level: 2, bbox: [0, 1.5, 10, 20], limit: 0 });
    expect(seen[0]!.path).toBe("/memory-graph");
    expect(query(seen[1]!)).toEqual({ level: "2", bbox: "0,1.5,10,20" });
  });
});

describe("query-only operations", () => {
  it("memory.add defaults the kind to a fact told by the user and sends no body", async () => {
    const seen = stubFetch(ok());
    await memory.add({ helper_id: "h1", helper_name: "Nova", content: "Likes tea & cake" });
    expect(seen[0]!.method).toBe("POST");
    expect(query(seen[0]!)).toEqual({
      helper_id: "h1",
      helper_name: "Nova",
      memory_type: "fact",
      content: "Likes tea & cake",
      source: "explicit_told",
    });
    expect(seen[0]!.body).toBeUndefined();
  });

  it("updateCustomInstructions with only style overrides sends that one parameter", async () => {
    const seen = stubFetch(ok());
    await helpers.updateCustomInstructions("h1", { style_overrides: "brief" });
    expect(seen[0]!.path).toBe("/helpers/h1/prompt/customized?style_overrides=brief");
    expect(seen[0]!.body).toBeUndefined();
  });

  it("turnContext keeps a question holding & and ? whole, with the time zone", async () => {
    const seen = stubFetch(ok());
    await byoSub.turnContext("h1", "rent & fees? due=now");
    const q = query(seen[0]!);
    expect(q.q).toBe("rent & fees? due=now");
    expect(q.tz).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(Object.keys(q)).toEqual(["q", "tz"]);
  });
});

describe("path arguments", () => {
  it("are encoded so an id cannot reach another endpoint", async () => {
    const seen = stubFetch(ok());
    await knowledge.get("a/../b?x#y");
    await telegramBots.remove("7 8");
    expect(seen.map((r) => r.path)).toEqual(["/knowledge/a%2F..%2Fb%3Fx%23y", "/integrations/telegram/bots/7%208"]);
  });

  it.each(["", ".", ".."])("refuses %j before sending anything", async (id) => {
    const seen = stubFetch(ok());
    await expect(knowledge.delete(id)).rejects.toThrow(TypeError);
    expect(seen).toHaveLength(0);
  });
});

describe("bodies", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["portals.close without a record sends an empty record", () => portals.close("p1"), "/portals/p1/close", {}],
    ["portals.close with a record sends it", () => portals.close("p1", { reason: "done" }), "/portals/p1/close", { reason: "done" }],
    [
      "portals.updateScope sends the scope itself",
      () => portals.updateScope("p1", { scope: { knowledge: { shared_folders: [] } } }),
      "/portals/p1/scope",
      { knowledge: { shared_folders: [] } },
    ],
    [
      "knowledge.moveToFolder sends the list as the body",
      () => knowledge.moveToFolder("f1", ["k1", "k2"]),
      "/knowledge/folders/f1/move-entries",
      ["k1", "k2"],
    ],
    [
      "files.moveToFolder with null takes the file out",
      () => files.moveToFolder("x", null),
      "/files/x/move-to-folder",
      { folder_id: null },
    ],
    [
      "sendMessage without attachments is plain text",
      () => conversations.sendMessage("c1", { content: "hi", attachments: [] }),
      "/conversations/c1/messages",
      { content: "hi", content_type: "text", timezone: Intl.DateTimeFormat().resolvedOptions().timeZone },
    ],
  ])("%s", async (_label, call, path, body) => {
    const seen = stubFetch(ok());
    await call();
    expect(seen[0]!.path).toBe(path);
    expect(seen[0]!.body).toEqual(body);
  });

  it("POSTs that take no argument send no body at all", async () => {
    const seen = stubFetch(ok());
    await onboarding.triggerFirstMessage();
    await conversations.create();
    expect(seen.map((r) => [r.method, r.body])).toEqual([
      ["POST", undefined],
      ["POST", undefined],
    ]);
  });

  it("bot tokens travel in the query, encoded, with no body", async () => {
    const seen = stubFetch(ok());
    await telegramBots.add({ helper_id: "h1", bot_token: "123456:secret-token-value-xyz" });
    await telegramBots.add({ helper_id: "h1", bot_token: "1:a&b=c", chat_id: "42" });
    await telegramBots.rotateToken("b1", "654321:another secret");
    expect(seen.map((r) => [r.path, r.body])).toEqual([
      ["/integrations/telegram/bots?helper_id=h1&bot_token=123456%3Asecret-token-value-xyz", undefined],
      ["/integrations/telegram/bots?helper_id=h1&bot_token=1%3Aa%26b%3Dc&chat_id=42", undefined],
      ["/integrations/telegram/bots/b1/rotate-token?new_token=654321%3Aanother+secret", undefined],
    ]);
  });
});

describe("uploads", () => {
  it("files.upload without region and tags sends a form with the single field file", async () => {
    const seen = stubFetch(ok({ id: "f1" }));
    await files.upload(new File(["hello"], "a.txt", { type: "text/plain" }));
    const form = seen[0]!.body as FormData;
    expect(seen[0]!.path).toBe("/files/upload");
    expect([...form.keys()]).toEqual(["file"]);
    expect(seen[0]!.headers.get("Content-Type")).toBeNull();
  });

  it("files.upload with region and tags adds them, tags joined with commas", async () => {
    const seen = stubFetch(ok({ id: "f1" }));
    await files.upload(new File(["x"], "a.txt"), "r1", ["q3", "plan"]);
    const form = seen[0]!.body as FormData;
    expect([...form.entries()].filter(([k]) => k !== "file")).toEqual([
      ["region_id", "r1"],
      ["tags", "q3,plan"],
    ]);
  });
});

describe("upload progress", () => {
  it("with a progress handler the upload goes through the progress request and reports fractions", async () => {
    const sent: Array<{ url: string; body: unknown }> = [];
    class FakeXhr {
      status = 0;
      responseText = "";
      upload: { onprogress: ((e: Partial<ProgressEvent>) => void) | null } = { onprogress: null };
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      onabort: (() => void) | null = null;
      private url = "";
      open(_method: string, url: string) {
        this.url = url;
      }
      setRequestHeader() {}
      send(body: unknown) {
        sent.push({ url: this.url, body });
        this.upload.onprogress?.({ lengthComputable: true, loaded: 50, total: 200 });
        this.upload.onprogress?.({ lengthComputable: true, loaded: 200, total: 200 });
        this.status = 201;
        this.responseText = JSON.stringify({ id: "f9" });
        this.onload?.();
      }
    }
    vi.stubGlobal("XMLHttpRequest", FakeXhr);
    const seen = stubFetch(ok());
    const fractions: number[] = [];
    const reply = await files.upload(new File(["x"], "a.txt"), undefined, ["t"], (f) => fractions.push(f));
    expect(reply).toEqual({ id: "f9" });
    expect(fractions).toEqual([0.25, 1]);
    expect(sent.map((r) => r.url)).toEqual([`${API_ROOT}/files/upload`]);
    expect([...(sent[0]!.body as FormData).keys()]).toEqual(["file", "tags"]);
    expect(seen).toHaveLength(0);
  });
});

describe("replies", () => {
  it("getContentUrl yields url from the reply's download_url", async () => {
    const reply = fileContent("f1", BASE_URL, "2026-01-05T09:15:00.000Z");
    stubFetch(ok(reply));
    const got = await files.getContentUrl("f1");
    expect(got).toEqual({ url: reply.download_url, expires_at: "2026-01-05T09:15:00.000Z" });
    expect(got).not.toHaveProperty("download_url");
  });

  it("a content reply without an address yields an empty url", async () => {
    stubFetch(ok({ expires_at: null }));
    expect((await files.getContentUrl("f1")).url).toBe("");
  });
});

describe("local folder events", () => {
  it.each<[string, () => Promise<unknown>, number, number]>([
    ["a registered folder raises one event", () => localIndex.registerFolder({ path: "/home/a/docs", label: "Docs" }), 201, 1],
    ["a failed register raises none", () => localIndex.registerFolder({ path: "/home/a/docs", label: "Docs" }), 409, 0],
    ["an unregistered folder raises one event", () => localIndex.unregisterFolder("lf1"), 204, 1],
    ["a failed unregister raises none", () => localIndex.unregisterFolder("lf1"), 404, 0],
  ])("%s", async (_label, call, status, events) => {
    stubFetch(() => ({ status, body: status >= 400 ? { detail: "No." } : status === 204 ? undefined : { id: "lf1" } }));
    const heard = vi.fn();
    window.addEventListener(LOCAL_FOLDERS_CHANGED_EVENT, heard);
    try {
      if (status >= 400) await expect(call()).rejects.toMatchObject({ status });
      else await call();
    } finally {
      window.removeEventListener(LOCAL_FOLDERS_CHANGED_EVENT, heard);
    }
    expect(heard).toHaveBeenCalledTimes(events);
  });
});

describe("addresses and the aggregate", () => {
  it("stream addresses carry the stored token only when there is one", () => {
    expect(conversations.streamUrl("c 1")).toBe(`${API_ROOT}/conversations/c%201/stream`);
    const jwt = makeJwt({ sub: "u1" });
    localStorage.setItem("corvu_jwt", jwt);
    expect(conversations.tenantStreamUrl()).toBe(`${BASE_URL}/api/stream?token=${encodeURIComponent(jwt)}`);
    expect(devTerminal.streamUrl("t1")).toBe(`${API_ROOT}/dev/terminal/sessions/t1/stream?token=${encodeURIComponent(jwt)}`);
  });

  it("api holds the same operations as the families", () => {
    expect(api.user.getProfile).toBe(user.getProfile);
    expect(api.localIndex).toBe(localIndex);
  });
});
