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
