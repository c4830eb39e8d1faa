import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useSwarmStore } from "../../state/world";
import DashboardView from "./DashboardView";

describe("DashboardView", () => {
  it("shows the document tree only in the island camera, and a chosen document goes to the shell", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        const path = new URL(String(url)).pathname;
        if (path === "/api/knowledge") return new Response(JSON.stringify([{ id: "k1", title: "Roadmap" }]));
        return new Response("[]");
      }),
    );
    const { container } = render(<DashboardView />);
    expect(container.textContent).toBe("");
    act(() => useSwarmStore.getState().setCameraMode("island"));
    fireEvent.pointerUp(await screen.findByText("Roadmap"), { button: 0 });
    fireEvent.click(screen.getByText("Roadmap"));
    expect(useSwarmStore.getState().pendingKnowledgeOpen).toBe("k1");
    act(() => useSwarmStore.getState().setCameraMode("orbs"));
    expect(screen.queryByTestId("knowledge-sidebar")).toBeNull();
  });
});
