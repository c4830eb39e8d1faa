import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { workers } from "../../api/catalogue";
import { readWorkOrder } from "../../queries/workOrders";
import WorkerWorkOrderCard, { cardView, POLL_WORKING_MS } from "./WorkerWorkOrderCard";

const order = (extra: Record<string, unknown> = {}) => ({
  state: "done",
  told: { task: "Find three venues", instructions: "", rules: [], skills: [] },
  allowed: { tools_mode: "all", always_ask: false, integrations: ["gmail"] },
  used: { tools: [] },
  result: {},
  ...extra,
});

function mount(workerId: string | null, onClose = vi.fn()) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <div>
        <button type="button">outside</button>
        <WorkerWorkOrderCard workerId={workerId} onClose={onClose} />
      </div>
    </QueryClientProvider>,
  );
  return onClose;
}

describe("the worker's work-order card", () => {
  it.each([
    ["not answered yet", true, false, undefined, "loading"],
    ["failed", false, true, undefined, "error"],
    ["nothing told, used or resulted", false, false, readWorkOrder({ state: "working" })!, "empty"],
    ["a task", false, false, readWorkOrder(order())!, "ready"],
  ] as const)("view when %s", (_, loading, failed, data, want) => {
    expect(cardView(loading, failed, data)).toBe(want);
  });

  it("a task alone shows Told and Allowed (no integrations when all apps are allowed), not Used or Result", async () => {
    vi.spyOn(workers, "workOrder").mockResolvedValue(order() as never);
    mount("w1");
    await screen.findByText("Find three venues");
    expect(screen.getByText("Done")).toBeTruthy();
    expect(screen.getByText("All connected apps")).toBeTruthy();
    expect(screen.queryByText("gmail")).toBeNull();
    expect(screen.queryByText("Used")).toBeNull();
    expect(screen.queryByText("Result")).toBeNull();
  });

  it("rereads every 5 s while working and stops once done", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const read = vi
      .spyOn(workers, "workOrder")
      .mockResolvedValueOnce(order({ state: "working" }) as never)
      .mockResolvedValue(order() as never);
    mount("w1");
    await screen.findByText("Working");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_WORKING_MS + 10);
    });
    await screen.findByText("Done");
    const calls = read.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_WORKING_MS * 3);
    });
    expect(read.mock.calls.length).toBe(calls);
  });

  it("a failed read offers Retry; a press inside keeps the card, outside or Escape closes it", async () => {
    const read = vi
      .spyOn(workers, "workOrder")
      .mockRejectedValueOnce(new Error("500"))
      .mockResolvedValue(order() as never);
    const onClose = mount("w1");
    fireEvent.click(await screen.findByRole("button", { name: "Retry" }));
    await screen.findByText("Find three venues");
    expect(read).toHaveBeenCalledTimes(2);
    fireEvent.mouseDown(screen.getByText("Find three venues"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole("button", { name: "outside" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
