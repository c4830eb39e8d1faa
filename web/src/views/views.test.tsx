import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { API_ROOT, BASE_URL } from "../api/client";
import { createQueryClient } from "../shell/boot/queryClient";
import { useAuthStore } from "../state/auth";
import { useNotificationStore } from "../state/notifications";
import { installFakeShell, makeJwt, stubFetch, type Reply, type SeenRequest } from "../test/fakes";
import KnowledgeEntryView from "./knowledge/KnowledgeEntryView";
import KnowledgeSidebar from "./knowledge/KnowledgeSidebar";
import LibraryView from "./library/LibraryView";
import SkillsView from "./skills/SkillsView";
import ToolsView from "./tools/ToolsView";

function mount(node: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{node}</QueryClientProvider>);
}

/** A cloud answering from a table of "METHOD /path" to replies; anything else is an empty list. */
function cloud(routes: Record<string, Reply | ((r: SeenRequest) => Reply)>): SeenRequest[] {
  return stubFetch((req) => {
    const path = req.path.split("?")[0]!;
    const hit = routes[`${req.method} ${path}`];
    if (hit) return typeof hit === "function" ? hit(req) : hit;
    return { status: req.method === "GET" ? 200 : 204, body: req.method === "GET" ? [] : undefined };
  });
}

const summaries = () => useNotificationStore.getState().notifications.map((n) => n.summary);

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt });
  useNotificationStore.setState({ notifications: [] });
});

describe("tools view", () => {
  it("a failed permission change says so and leaves the switch as it was", async () => {
    cloud({
      "GET /user/tool-approval-config": { status: 200, body: { tier1_auto: true, tier2_auto: true, tier3_auto: false } },
      "PATCH /user/tool-approval-config": { status: 500, body: { detail: "down" } },
    });
    mount(<ToolsView />);
    const sw = await screen.findByRole("switch", { name: "Send, Delete & Execute" });
    fireEvent.click(sw);
    await waitFor(() => expect(summaries()).toContain("Couldn't change that permission. Nothing was changed — try again."));
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByRole("note")).toBeNull();
  });

  it.each<[string, Reply]>([
    ["a 500 reply", { status: 500, body: { detail: "down" } }],
    ["a lost connection", new TypeError("Failed to fetch")],
  ])("a script saved with Ctrl+S and refused by %s stays open as typed, never marked saved", async (_name, refusal) => {
    const seen = cloud({ "POST /functions": refusal });
    mount(<ToolsView />);
    fireEvent.click(await screen.findByRole("button", { name: /Write Script/ }));
    fireEvent.change(screen.getByRole("textbox", { name: "Script name" }), { target: { value: "Rent check" } });
    const code = screen.getByRole("textbox", { name: "Code" });
    fireEvent.change(code, { target: { value: "return 42" } });
    fireEvent.keyDown(code, { key: "s", ctrlKey: true });
    await waitFor(() => expect(summaries()).toContain("Couldn't create the script. Nothing was changed — try again."));
    expect(seen.filter((r) => r.method === "POST" && r.path === "/functions")).toHaveLength(1);
    expect((screen.getByRole("textbox", { name: "Code" }) as HTMLTextAreaElement).value).toBe("return 42");
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("saves a bearer token over headers that are not JSON as exactly one Authorization header", async () => {
    const seen = cloud({ "POST /webhook-integrations": { status: 201, body: { id: "wh1" } } });
    mount(<ToolsView />);
    fireEvent.click(await screen.findByRole("button", { name: /HTTP Request/ }));
    const dialog = screen.getByRole("dialog", { name: "New HTTP Request" });
    fireEvent.change(within(dialog).getByPlaceholderText("Tool name (companions see this)"), { target: { value: "Weather" } });
    fireEvent.change(within(dialog).getByLabelText("URL"), { target: { value: "https://api.example.com/w" } });
    fireEvent.click(within(dialog).getByRole("radio", { name: "Bearer Token" }));
    fireEvent.change(within(dialog).getByPlaceholderText("Token"), { target: { value: "abc" } });
    fireEvent.click(within(dialog).getByRole("radio", { name: "JSON" }));
    fireEvent.change(within(dialog).getByLabelText("Headers"), { target: { value: "not json" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create HTTP Tool" }));
    const sent = () => seen.find((r) => r.method === "POST" && r.path === "/webhook-integrations");
    await waitFor(() => expect(sent()).toBeTruthy());
    const body = sent()!.body as Record<string, unknown>;
    expect(body.headers_template).toBe('{\n  "Authorization": "Bearer abc"\n}');
    expect(body).not.toHaveProperty("direction");
    expect(body).not.toHaveProperty("query_template");
  });

  it("shows an inbound webhook's address at the cloud, and lists an object's webhooks", async () => {
    cloud({
      "GET /webhook-integrations": {
        status: 200,
        body: {
          webhooks: [
            { id: "wh9", name: "Orders", direction: "inbound", http_method: "POST", status: "active" },
            { id: "t1", name: "Get", url_pattern: "https://a.b/cdefg" },
          ],
        },
      },
    });
    mount(<ToolsView />);
    await screen.findByText("Orders");
    const address = `${BASE_URL}/api/webhooks/incoming/wh9`;
    expect(screen.getByTitle(address)).toBeTruthy();
    expect(API_ROOT.startsWith(BASE_URL)).toBe(true);
    expect(screen.getByText("https://a.b/cdefg...")).toBeTruthy();
  });
});

describe("knowledge entry view", () => {
  it("a shared entry that is not editable cannot be renamed, edited or tagged", async () => {
    const seen = cloud({
      "GET /portals/p1/shared/knowledge/k1": {
        status: 200,
        body: { id: "k1", title: "Their notes", content: "Hello", permission: "view", tags: [] },
      },
    });
    mount(<KnowledgeEntryView entryId="k1" portalId="p1" />);
    const title = await screen.findByRole("heading", { name: "Their notes" });
    expect(title.getAttribute("title")).toBeNull();
    fireEvent.click(title);
    expect(screen.queryByLabelText("Title")).toBeNull();
    expect(screen.queryByRole("button", { name: "Edit source" })).toBeNull();
    expect(screen.queryByText("+ tag")).toBeNull();
    expect(seen.filter((r) => r.path.startsWith("/active-context"))).toEqual([]);
  });

  it("writes an edited entry of a nested folder under its full folder path", async () => {
    const shell = installFakeShell({ write_ke_to_disk: () => "/ws/x.md" });
    const seen = cloud({
      "GET /knowledge/k2": {
        status: 200,
        body: { id: "k2", title: "Plan", content: "old", folder_id: "b", folder_name: "B", tags: ["t"] },
      },
      "GET /knowledge/folders": {
        status: 200,
        body: [
          { id: "a", name: "A", parent_folder_id: null },
          { id: "b", name: "B", parent_folder_id: "a" },
        ],
      },
      "PATCH /knowledge/k2": { status: 200, body: {} },
    });
    mount(<KnowledgeEntryView entryId="k2" />);
    fireEvent.click(await screen.findByRole("button", { name: "Edit source" }));
    const editor = screen.getByLabelText("Document source");
    fireEvent.change(editor, { target: { value: "new words here" } });
    fireEvent.blur(editor);
    await screen.findByText("Saved");
    expect(seen.find((r) => r.method === "PATCH")?.body).toEqual({ content: "new words here", word_count: 3 });
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === "write_ke_to_disk")).toBe(true));
    const write = shell.calls.find((c) => c.cmd === "write_ke_to_disk")!.args;
    expect(write.folderPath).toBe("A/B");
    expect(JSON.parse(String(write.frontmatterJson))).toEqual({ id: "k2", tags: ["t"], pinned: false, created_by: "User", wikilinks: [] });
  });

  it("adds a tag once, whatever its case and spaces", async () => {
    const seen = cloud({ "GET /knowledge/k3": { status: 200, body: { id: "k3", title: "T", content: "x", tags: ["urgent"] } } });
    mount(<KnowledgeEntryView entryId="k3" />);
    fireEvent.click(await screen.findByText("+ tag"));
    const input = screen.getByPlaceholderText("tag");
    fireEvent.change(input, { target: { value: "  Urgent " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(async () => undefined);
    expect(seen.filter((r) => r.method === "PATCH")).toEqual([]);
  });
});

describe("knowledge sidebar", () => {
  it("lists folders, unfiled entries and uploads with their counts, and says when a search matches nothing", async () => {
    cloud({
      "GET /knowledge": {
        status: 200,
        body: [
          { id: "e1", title: "Welcome", folder_id: null },
          { id: "e2", title: "Q1 plan", folder_id: "f1", tags: ["planning"] },
        ],
      },
      "GET /knowledge/folders": { status: 200, body: [{ id: "f1", name: "Projects", parent_folder_id: null }] },
      "GET /files": { status: 200, body: [{ id: "u1", name: "deck.pdf" }] },
    });
    mount(<KnowledgeSidebar onSelect={() => undefined} />);
    expect(await screen.findByText("Welcome")).toBeTruthy();
    expect(screen.getByText("Projects")).toBeTruthy();
    expect(screen.getByText("deck.pdf")).toBeTruthy();
    fireEvent.click(screen.getByText("Projects"));
    expect(await screen.findByText("Q1 plan")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search entries and files..."), { target: { value: "PLANNING" } });
    expect(screen.queryByText("Welcome")).toBeNull();
    expect(screen.getByText("Q1 plan")).toBeTruthy();
    expect(screen.getByText("No uploads yet")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search entries and files..."), { target: { value: "zzz" } });
    expect(screen.getByText("No matches")).toBeTruthy();
  });

  it("refuses to move a folder into its own subfolder", async () => {
    const seen = cloud({
      "GET /knowledge/folders": {
        status: 200,
        body: [
          { id: "a", name: "Outer", parent_folder_id: null },
          { id: "b", name: "Inner", parent_folder_id: "a" },
        ],
      },
    });
    mount(<KnowledgeSidebar onSelect={() => undefined} />);
    fireEvent.click(await screen.findByText("Outer"));
    const inner = await screen.findByText("Inner");
    const outerRow = screen.getByText("Outer").closest("[data-row-kind]")!;
    const at = performance.now();
    fireEvent.pointerDown(outerRow, { button: 0, clientX: 10, clientY: 10 });
    document.elementFromPoint = () => inner;
    await new Promise((r) => setTimeout(r, 160));
    fireEvent.pointerMove(window, { clientX: 10, clientY: 40 });
    fireEvent.pointerMove(window, { clientX: 11, clientY: 41 });
    fireEvent.pointerUp(window);
    await waitFor(() => expect(summaries()).toContain("Can't move a folder into its own subfolder."));
    expect(seen.filter((r) => r.method !== "GET")).toEqual([]);
    expect(performance.now() - at).toBeGreaterThan(150);
  });
});

describe("library", () => {
  it("closes an open entry when a tab is chosen", async () => {
    cloud({ "GET /knowledge/k1": { status: 200, body: { id: "k1", title: "Open one", content: "x" } } });
    let closed = 0;
    mount(<LibraryView openEntryId="k1" onSelectEntry={() => undefined} onCloseEntry={() => closed++} />);
    await screen.findByText("Back to Library");
    fireEvent.click(screen.getByRole("button", { name: "Uploads" }));
    expect(closed).toBe(1);
  });

  it.each([
    [30, true],
    [29, false],
  ])("a list of %i reports offers more: %s", async (n, more) => {
    cloud({
      "GET /library/reports": { status: 200, body: Array.from({ length: n }, (_, i) => ({ id: `r${i}`, what_was_asked: `Ask ${i}` })) },
    });
    mount(<LibraryView onSelectEntry={() => undefined} onCloseEntry={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Reports" }));
    await screen.findByText("Ask 0");
    expect(!!screen.queryByRole("button", { name: "Load more" })).toBe(more);
    expect(screen.getByText(`${n} shown`)).toBeTruthy();
  });
});

describe("skills view", () => {
  it("shows the empty state when the only pack is the skill-builder guide", async () => {
    cloud({ "GET /skill-packs": { status: 200, body: [{ id: "g", slug: "skill-builder-guide", name: "Guide" }] } });
    mount(<SkillsView />);
    expect(await screen.findByText("No skills yet.")).toBeTruthy();
    expect(screen.queryByPlaceholderText("Search skills...")).toBeNull();
  });

  it("a failed delete says so", async () => {
    cloud({
      "GET /skill-packs": { status: 200, body: [{ id: "s1", slug: "my-skill", name: "My Skill", documents: [] }] },
      "DELETE /skill-packs/s1": { status: 500, body: { detail: "no" } },
    });
    mount(<SkillsView />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete My Skill" }));
    const box = screen.getByLabelText("Skill name");
    fireEvent.change(box, { target: { value: " my skill " } });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(summaries()).toContain("Couldn't delete the skill. Nothing was changed — try again."));
    expect(screen.getByText("My Skill")).toBeTruthy();
  });
});
