import { render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { describe, expect, it, vi } from "vitest";
import DetachedShell from "./DetachedShell";

describe("a dashboard popped out", () => {
  it("shows that dashboard's cards in its own window", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        const path = new URL(String(url)).pathname;
        if (path === "/api/dashboards/d7")
          return new Response(
            JSON.stringify({ id: "d7", name: "Ops", cards: [{ id: "c", type: "markdown", config: { text: "Hello there" } }] }),
          );
        return new Response("[]");
      }),
    );
    render(
      <MemoryRouter initialEntries={["/detached/dashboard/d7"]}>
        <Routes>
          <Route path="/detached/:panelType/:panelId" element={<DetachedShell />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(await screen.findByRole("heading", { name: "OPS" })).toBeTruthy();
    expect(await screen.findByText("Hello there")).toBeTruthy();
    expect(localStorage.getItem("corvu_active_dashboard")).toBe("d7");
  });
});
