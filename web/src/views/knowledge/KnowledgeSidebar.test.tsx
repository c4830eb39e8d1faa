import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import KnowledgeSidebar from "./KnowledgeSidebar";

describe("a long document tree", () => {
  it("draws a page of rows, the rest as they scroll near, and starts again from a page after a search", async () => {
    const entries = Array.from({ length: 700 }, (_, i) => ({ id: `k${i}`, title: `Note ${i}`, sort_order: i }));
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => new Response(JSON.stringify(new URL(String(url)).pathname === "/api/knowledge" ? entries : []))),
    );
    const { container } = render(<KnowledgeSidebar onSelect={() => undefined} />);
    await screen.findByText("Note 0");
    const rows = () => container.querySelectorAll(".ks-entry").length;
    const hidden = () => Number(container.querySelector("[data-hidden-rows]")?.getAttribute("data-hidden-rows") ?? 0);
    expect([rows(), hidden()]).toEqual([300, 400]);
    // Every row is still counted, drawn or not.
    expect(screen.getAllByText("700").length).toBe(2); // the Unfiled count and the footer
    const scroller = container.querySelector(".ks-scroll")!;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows()).toBeGreaterThan(300));
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rows()).toBe(700));
    expect(container.querySelector("[data-hidden-rows]")).toBeNull();
    await act(async () => {
      fireEvent.change(screen.getByPlaceholderText("Search entries and files..."), { target: { value: "note" } });
    });
    await waitFor(() => expect(rows()).toBe(300));
    expect(hidden()).toBe(400);
  });
});

describe("a rename the cloud refuses", () => {
  it.each([
    ["a 500 reply", () => new Response(JSON.stringify({ detail: "boom" }), { status: 500 })],
    ["a lost connection", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("keeps the typed title or folder name in its field, with a sentence, after %s", async (_name, refuse) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const lists: Record<string, unknown> = {
      "/api/knowledge": [{ id: "k1", title: "Plan", sort_order: 0 }],
      "/api/knowledge/folders": [{ id: "f1", name: "Projects", sort_order: 0 }],
    };
    const writes: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        const path = new URL(String(url)).pathname;
        if (init.method === "PATCH") {
          writes.push(`${path} ${String(init.body)}`);
          return refuse();
        }
        return new Response(JSON.stringify(lists[path] ?? []));
      }),
    );
    render(<KnowledgeSidebar onSelect={() => undefined} />);
    fireEvent.contextMenu(await screen.findByText("Plan"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    let field = screen.getByRole("textbox", { name: "Document title" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Better plan" } });
    fireEvent.blur(field);
    await screen.findByText("The new title didn't save. Your text is still here; try again.");
    field = screen.getByRole("textbox", { name: "Document title" }) as HTMLInputElement;
    expect(field.value).toBe("Better plan");

    fireEvent.keyDown(field, { key: "Escape" });
    fireEvent.contextMenu(await screen.findByText("Projects"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const folder = screen.getByRole("textbox", { name: "Folder name" }) as HTMLInputElement;
    fireEvent.change(folder, { target: { value: "Work" } });
    fireEvent.keyDown(folder, { key: "Enter" });
    await waitFor(() => expect(writes).toHaveLength(2));
    await act(async () => undefined);
    expect((screen.getByRole("textbox", { name: "Folder name" }) as HTMLInputElement).value).toBe("Work");
    // Sent again from the same field.
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Folder name" }), { key: "Enter" });
    await waitFor(() => expect(writes).toHaveLength(3));
    expect(writes[2]).toContain('"name":"Work"');
  });
});
