// Editors that save on leaving a field, on a key or on their own Save: a save the cloud refuses
// (500) or never hears (a lost connection) keeps what was typed, says so in a sentence and sends
// the same text again when asked. One row per editor; each row runs against both failures.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AddGoalToggle, GoalsSection } from "../companions/console/GoalsSection";
import { AgentConfigModal } from "../companions/topology/AgentConfigModal";
import CustomCompanionTabs from "../companions/topology/CustomCompanionTabs";
import { createQueryClient } from "../shell/boot/queryClient";
import { useAuthStore } from "../state/auth";
import { useGoalsStore } from "../state/goals";
import { useNotificationStore } from "../state/notifications";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../test/fakes";
import { CanvasBoard } from "./canvas/CanvasView";
import { CanvasDocumentController } from "./canvas/canvasDocument";
import type { CanvasDocument } from "./canvas/canvasModel";
import { NOT_SAVED } from "../ui/viewKit";
import CustomDashboardView from "./dashboards/CustomDashboardView";
import { KanbanBlock } from "./dashboards/blocks/KanbanBlock";
import SkillsView from "./skills/SkillsView";

const REFUSALS: Array<[string, () => Reply]> = [
  ["a 500 reply", () => ({ status: 500, body: {} })],
  ["a lost connection", () => new TypeError("Failed to fetch")],
];

const now = new Date().toISOString();
const boardRecord = {
  id: "r1",
  collection_id: "c1",
  external_id: null,
  data: { name: "Boiler", status: "Open" },
  position: 0,
  created_at: now,
  updated_at: now,
};
const board = (
  <KanbanBlock
    block={{ type: "kanban", dataBinding: { sourceType: "collection", sourceId: "c1" }, groupField: "status", titleField: "name" }}
  />
);

interface Editor {
  name: string;
  /** The write that fails once, as "METHOD /path", and what it answers the second time. */
  write: string;
  taken?: unknown;
  /** Every other route the editor reads. */
  reads: Record<string, unknown>;
  mount: () => ReactNode;
  /** Opens the editor and answers its field. */
  open: () => Promise<HTMLElement>;
  typed: string;
  /** Sends what is in the field (the first time, and again after the failure). */
  send: (field: HTMLElement) => void;
  again?: () => void;
  sentence: string;
  field: () => HTMLElement;
}

const field = (name: string) => () => screen.getByRole("textbox", { name });
const enter = (el: HTMLElement) => fireEvent.keyDown(el, { key: "Enter" });
const toast = (text: string) => () => useNotificationStore.getState().notifications.some((n) => n.summary === text);

const EDITORS: Editor[] = [
  {
    name: "a kanban card's field",
    write: "PATCH /data-records/r1",
    reads: { "GET /data-collections/c1/records": { records: [boardRecord], total: 1 } },
    mount: () => board,
    open: async () => {
      const card = (await screen.findByText("Boiler")).closest("[data-kanban-card]")!;
      fireEvent.pointerDown(card);
      fireEvent.pointerUp(window);
      fireEvent.click(await screen.findByRole("button", { name: /^Boiler/ }));
      return screen.getByRole("textbox", { name: "Name" });
    },
    typed: "Boiler room",
    send: enter,
    sentence: "Not saved — the card kept its old value. Your text is still in the field; press Enter to try again.",
    field: field("Name"),
  },
  {
    name: "a kanban column's name",
    write: "PATCH /data-records/r1",
    reads: { "GET /data-collections/c1/records": { records: [boardRecord], total: 1 } },
    mount: () => board,
    open: async () => {
      fireEvent.doubleClick(await screen.findByText("OPEN"));
      return screen.getByRole("textbox", { name: "Column name" });
    },
    typed: "Doing",
    send: enter,
    sentence: "Couldn't rename that column. It's back to its old name — try again.",
    field: field("Column name"),
  },
  {
    name: "the notes widget",
    write: "PATCH /dashboards/d1/cards",
    taken: { id: "d1", name: "Ops", cards: [{ id: "a", type: "markdown", config: { text: "Call the plumber on Monday" } }] },
    reads: { "GET /dashboards/d1": { id: "d1", name: "Ops", cards: [{ id: "a", type: "markdown", config: { text: "hi" } }] } },
    mount: () => {
      localStorage.setItem("corvu_active_dashboard", "d1");
      return <CustomDashboardView />;
    },
    open: async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Edit notes" }));
      return screen.getByRole("textbox", { name: "Notes" });
    },
    typed: "Call the plumber on Monday",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Save" })),
    sentence: "Your notes didn't save — they're still here. Press Save to try again.",
    field: field("Notes"),
  },
  {
    name: "a new goal",
    write: "POST /goals",
    taken: { id: "g1", title: "Run a 10k" },
    reads: { "GET /goals": [] },
    mount: () => (
      <>
        <AddGoalToggle />
        <GoalsSection />
      </>
    ),
    open: async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Add a goal" }));
      return screen.getByRole("textbox", { name: "Add a goal" });
    },
    typed: "Run a 10k",
    send: enter,
    sentence: "That goal didn't save — it's still in the field. Press Enter to try again.",
    field: field("Add a goal"),
  },
  {
    name: "a companion's standing rule",
    write: "PATCH /helpers/h1/custom-config",
    taken: { rules: ["Never email clients directly"] },
    reads: { "GET /helpers/h1/custom-config": { rules: [] } },
    mount: () => <CustomCompanionTabs helperId="h1" tab="rules" accent="#ff6d00" />,
    open: () => screen.findByRole("textbox", { name: "New rule" }),
    typed: "Never email clients directly",
    send: enter,
    sentence: "That rule didn't save — it's still in the field. Press Enter to try again.",
    field: field("New rule"),
  },
  {
    name: "a companion's name",
    write: "PATCH /helpers/h1",
    reads: { "GET /helpers/h1": { id: "h1", name: "Nova", persona: "" } },
    mount: () => (
      <AgentConfigModal
        node={{ id: "h1", name: "Nova", role: "companion", status: "idle", color: "#7c4dff", children: [] }}
        onClose={() => undefined}
      />
    ),
    open: async () => {
      fireEvent.click(await screen.findByTitle("Click to rename"));
      return screen.getByRole("textbox", { name: "Name" });
    },
    typed: "Nova Prime",
    send: enter,
    sentence: "Couldn't rename — please try again.",
    field: field("Name"),
  },
  {
    name: "a skill's name and description",
    write: "PATCH /skill-packs/s1",
    reads: {
      "GET /skill-packs": [{ id: "s1", slug: "my-skill", name: "My Skill", documents: [] }],
      "GET /skill-packs/s1": { id: "s1", slug: "my-skill", name: "My Skill", description: "" },
    },
    mount: () => <SkillsView />,
    open: async () => {
      fireEvent.click(await screen.findByText("My Skill"));
      const name = await screen.findByRole("textbox", { name: "Name" });
      await waitFor(() => expect((name as HTMLInputElement).value).toBe("My Skill"));
      return name;
    },
    typed: "Lease renewals",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Save Changes" })),
    again: () => fireEvent.click(screen.getByRole("button", { name: "Save again" })),
    sentence: NOT_SAVED,
    field: field("Name"),
  },
  {
    name: "a skill's document",
    write: "PATCH /skill-packs/s1/documents/doc1",
    reads: {
      "GET /skill-packs": [{ id: "s1", slug: "my-skill", name: "My Skill", documents: [] }],
      "GET /skill-packs/s1": { id: "s1", slug: "my-skill", name: "My Skill", description: "" },
      "GET /skill-packs/s1/documents": [{ id: "doc1", title: "Tone", word_count: 2 }],
      "GET /skill-packs/s1/documents/doc1": { id: "doc1", title: "Tone", content: "Be kind." },
    },
    mount: () => <SkillsView />,
    open: async () => {
      fireEvent.click(await screen.findByText("My Skill"));
      fireEvent.click(await screen.findByText("Tone"));
      const text = await screen.findByRole("textbox", { name: "Tone text" });
      return text;
    },
    typed: "Be kind, and brief.",
    send: () => fireEvent.click(screen.getByRole("button", { name: "Save" })),
    again: () => fireEvent.click(screen.getByRole("button", { name: "Save again" })),
    sentence: NOT_SAVED,
    field: field("Tone text"),
  },
];

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt });
  useNotificationStore.setState({ notifications: [] });
  useGoalsStore.setState({ goals: [], status: "idle", adding: false });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  // jsdom has no CSS namespace; the board looks a card up by its id with it.
  if (typeof CSS === "undefined") vi.stubGlobal("CSS", { escape: (s: string) => s });
});

describe.each(EDITORS)("$name", (editor) => {
  it.each(REFUSALS)("refused by %s, keeps the typed text, says so and sends it again", async (_how, refuse) => {
    let refused = 0;
    const seen = stubFetch((req: SeenRequest) => {
      const key = `${req.method} ${req.path.split("?")[0]}`;
      if (key === editor.write) {
        if (refused++ === 0) return refuse();
        return { status: 200, body: editor.taken ?? {} };
      }
      if (key in editor.reads) return { status: 200, body: editor.reads[key] };
      return { status: req.method === "GET" ? 200 : 204, body: req.method === "GET" ? [] : undefined };
    });
    render(<QueryClientProvider client={createQueryClient()}>{editor.mount()}</QueryClientProvider>);
    const input = await editor.open();
    fireEvent.change(input, { target: { value: editor.typed } });
    editor.send(input);

    await waitFor(() => expect(screen.queryByText(editor.sentence) !== null || toast(editor.sentence)()).toBe(true));
    await waitFor(() => expect((editor.field() as HTMLInputElement).value).toBe(editor.typed));

    // Offered again: the same text goes out once more, and this time it is taken.
    (editor.again ?? (() => editor.send(editor.field())))();
    await waitFor(() => expect(seen.filter((r) => `${r.method} ${r.path.split("?")[0]}` === editor.write)).toHaveLength(2));
    const [first, second] = seen.filter((r) => `${r.method} ${r.path.split("?")[0]}` === editor.write);
    expect(second!.body).toEqual(first!.body);
    expect(JSON.stringify(first!.body)).toContain(editor.typed);
    await waitFor(() => expect(screen.queryByText(editor.sentence)).toBeNull());
  });
});

describe("the canvas", () => {
  it.each(REFUSALS)("a save refused by %s keeps the board, says so and sends it again", async (_how, refuse) => {
    let saves = 0;
    const save = vi.fn(async () => {
      if (saves++ === 0) {
        const r = refuse();
        throw r instanceof Error ? r : new Error("API 500: {}");
      }
      return {};
    });
    const controller = new CanvasDocumentController("d1", { get: async () => ({ name: "Plan", cards: [] }), save });
    await controller.load();
    render(<CanvasBoard controller={controller} />);
    const typed = {
      ...controller.current,
      nodes: [{ id: "n1", type: "text", x: 0, y: 0, width: 200, height: 80, content: "Ring the bank" }],
    };
    act(() => controller.commit(typed as CanvasDocument));
    expect(await screen.findByText(/^Not saved — the last change didn't reach the cloud/, {}, { timeout: 3000 })).toBeTruthy();
    expect(controller.current).toBe(typed);
    fireEvent.click(screen.getByRole("button", { name: "Save again" }));
    await waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    expect(save.mock.calls[1]).toEqual(["d1", typed]);
    await waitFor(() => expect(screen.queryByText(/^Not saved/)).toBeNull());
  });
});
