import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../../state/chat";
import { ActivityBlock, KnowledgeListBlock } from "./FeedBlocks";
import { activityRows, shelfItemFromPick, shelfKey, shelfOpen } from "./shelf";

const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });

function serve(routes: Record<string, () => Response>) {
  const calls: Array<{ key: string; body: unknown }> = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const u = new URL(String(url));
      const key = `${init.method ?? "GET"} ${u.pathname}`;
      calls.push({ key, body: init.body });
      const r = routes[key];
      return r ? r() : json({});
    }),
  );
  return calls;
}

function desktop(commands: Record<string, (args: Record<string, unknown>) => unknown>) {
  const seen: Array<[string, unknown]> = [];
  window.__CORVU_IPC__ = {
    windowLabel: "main",
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      seen.push([cmd, args]);
      const h = commands[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    listen: async () => () => undefined,
  } as unknown as typeof window.__CORVU_IPC__;
  return seen;
}

afterEach(() => {
  delete (window as { __CORVU_IPC__?: unknown }).__CORVU_IPC__;
  localStorage.clear();
  useChatStore.setState({ statusAcks: undefined, activeAgents: undefined } as never);
});

describe("shelf rules", () => {
  it.each([
    [
      { knowledge_entry_id: "k1", name: "Plan", source: "knowledge" },
      { id: "k1", title: "Plan", source: "knowledge" },
    ],
    [
      { source: "knowledge", id: "k2", title: "Notes" },
      { id: "k2", title: "Notes", source: "knowledge" },
    ],
    [
      { source: "local_computer", local_path: "/home/d/a.pdf" },
      { id: "local-7", title: "Local file", source: "local", local_path: "/home/d/a.pdf" },
    ],
    [
      { local_file_id: "lf", name: "a.pdf" },
      { id: "lf", title: "a.pdf", source: "local" },
    ],
    [{ source: "integration" }, { id: "int-7", title: "Integration file", source: "integration" }],
    [
      { file_id: "f1", name: "deck.pptx", source: "uploaded" },
      { id: "f1", title: "deck.pptx", source: "file" },
    ],
    [{}, { id: "item-7", title: "Untitled", source: "file" }],
  ])("a pick %j becomes %j", (pick, item) => {
    expect(shelfItemFromPick(pick, 7)).toEqual(item);
  });

  it("keys the shelf by tenant, then id, else default; opens local files natively only in the desktop app", () => {
    expect(shelfKey({ tenant_id: "t1", id: "u1" })).toBe("corvu_knowledge_widget_t1");
    expect(shelfKey({ id: "u1" })).toBe("corvu_knowledge_widget_u1");
    expect(shelfKey(null)).toBe("corvu_knowledge_widget_default");
    const file = { id: "f", title: "a.pdf", source: "file", local_path: "C:\\d\\a.pdf" };
    expect(shelfOpen(file, true)).toEqual({ kind: "open", path: "C:\\d\\a.pdf" });
    expect(shelfOpen(file, false)).toEqual({ kind: "navigate", nav: "knowledge:f" });
    expect(shelfOpen({ id: "k", title: "K", source: "knowledge", local_path: "/x" }, true)).toEqual({
      kind: "navigate",
      nav: "knowledge:k",
    });
  });

  it("lists busy companions by their latest step, then by status, leaving idle ones out", () => {
    const helpers = [
      { name: "Idle One", status: "idle" },
      { name: "Queued Q", status: "queued" },
      { name: "Broken", status: "error" },
      { name: "Nova Star", status: "idle" },
      { name: "Rex", status: "idle" },
      { name: "Boss", status: "working", is_orchestrator: true },
      { name: "Main", status: "working", is_orchestrator: true, agent_type: "companion" },
      { name: "Answering", status: "idle" },
    ];
    const acks = [
      { agentSlug: "nova-star", phase: "executing", text: "Reading" },
      { agentSlug: "nova-star", phase: "executing", text: "Dispatching to Rex" },
      { agentSlug: "rex", phase: "reviewing", text: "Checking the draft" },
      { agentSlug: "idle-one", phase: "complete", text: "Done" },
    ];
    const rows = activityRows(helpers, acks, new Set(["answering"]));
    expect(rows.map((r) => [r.name, r.status, r.detail])).toEqual([
      ["Main", "working", ""],
      ["Answering", "working", ""],
      ["Nova Star", "delegating", "Dispatching to Rex"],
      ["Rex", "reviewing", "Checking the draft"],
      ["Queued Q", "queued", ""],
      ["Broken", "error", "Task failed"],
    ]);
  });
});

describe("the shelf block", () => {
  it("uploads chosen files by their last path segment, keeps one item per stored id, and opens it natively", async () => {
    const calls = serve({
      "GET /api/knowledge": () => json([{ id: "k1", title: "Roadmap" }]),
      "POST /api/files/upload": () => json({ id: "up1", name: "report.pdf" }),
    });
    const seen = desktop({
      "plugin:dialog|open": () => ["C:\\Users\\d\\report.pdf", "C:\\Users\\d\\report.pdf"],
      local_read_file_base64: () => "aGk=",
      open_file: () => null,
    });
    render(<KnowledgeListBlock />);
    await screen.findByText("Roadmap");
    fireEvent.click(screen.getByRole("button", { name: /Upload/ }));
    await waitFor(() => expect(calls.filter((c) => c.key === "POST /api/files/upload")).toHaveLength(2));
    const form = calls.find((c) => c.key === "POST /api/files/upload")!.body as FormData;
    expect((form.get("file") as File).name).toBe("report.pdf");
    await screen.findByText("report.pdf");
    expect(screen.getAllByText("report.pdf")).toHaveLength(1);
    const dialog = seen.find(([cmd]) => cmd === "plugin:dialog|open")![1] as {
      options: { multiple: boolean; filters: Array<{ name: string }> };
    };
    expect(dialog.options.multiple).toBe(true);
    expect(dialog.options.filters.map((f) => f.name)).toEqual(["Documents", "Images", "All Files"]);
    fireEvent.click(screen.getByText("report.pdf"));
    await waitFor(() => expect(seen).toContainEqual(["open_file", { path: "C:\\Users\\d\\report.pdf" }]));
    // The uploaded file is kept for the next showing; cloud entries are not.
    expect(JSON.parse(localStorage.getItem("corvu_knowledge_widget_default") ?? "[]")).toEqual([
      { id: "up1", title: "report.pdf", source: "file", local_path: "C:\\Users\\d\\report.pdf" },
    ]);
  });

  it("logs a failed upload, keeps what was added and skips the rest; a dismissed entry stays away", async () => {
    localStorage.setItem("corvu_knowledge_widget_default_dismissed", JSON.stringify(["k1"]));
    let n = 0;
    serve({
      "GET /api/knowledge": () =>
        json([
          { id: "k1", title: "Roadmap" },
          { id: "k2", title: "Budget" },
        ]),
      "POST /api/files/upload": () => (++n === 1 ? json({ id: "a", name: "a.md" }) : json({ detail: "full" }, 507)),
    });
    desktop({ "plugin:dialog|open": () => ["/h/a.md", "/h/b.md", "/h/c.md"], local_read_file_base64: () => "aGk=" });
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(<KnowledgeListBlock />);
    await screen.findByText("Budget");
    expect(screen.queryByText("Roadmap")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Upload/ }));
    await waitFor(() => expect(log).toHaveBeenCalledWith("[knowledge-widget] Upload failed:", expect.anything()));
    expect(n).toBe(2);
    expect(screen.getByText("a.md")).toBeTruthy();
    log.mockRestore();
  });
});

describe("the activity block", () => {
  it("reads companions and the done count, and reads again when the number of answering companions changes", async () => {
    let helperReads = 0;
    serve({
      "GET /api/helpers": () => (helperReads++, json([{ id: "h1", name: "Nova", status: "idle" }])),
      "GET /api/data-catalog/system/tasks": () => json({ metrics: { completed_count: 12 } }),
    });
    render(<ActivityBlock block={{ type: "activity" }} />);
    await screen.findByText("All companions idle");
    expect(screen.getByText("Done 12")).toBeTruthy();
    act(() => useChatStore.setState({ activeAgents: new Set(["nova"]) } as never));
    await screen.findByText("Working");
    await waitFor(() => expect(helperReads).toBe(2));
    act(() =>
      useChatStore.setState({ statusAcks: [{ id: "s", agentSlug: "nova", phase: "executing", text: "Delegating to Rex" }] } as never),
    );
    await screen.findByText("Delegating");
  });

  it("a companion that stops working fades out before the list reads idle", async () => {
    serve({
      "GET /api/helpers": () => json([{ id: "h1", name: "Nova", status: "idle" }]),
      "GET /api/data-catalog/system/tasks": () => json({ metrics: { completed_count: 0 } }),
    });
    useChatStore.setState({ activeAgents: new Set(["nova"]) } as never);
    render(<ActivityBlock block={{ type: "activity" }} />);
    await screen.findByText("Working");
    act(() => useChatStore.setState({ activeAgents: new Set() } as never));
    await waitFor(() => expect(screen.getByText("Nova").closest(".wg-activity-row")?.classList.contains("wg-activity-leaving")).toBe(true));
    expect(await screen.findByText("All companions idle")).toBeTruthy();
    expect(screen.queryByText("Nova")).toBeNull();
  });
});
