import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../shell/boot/queryClient";
import { makeJwt, stubFetch, type Reply } from "../../test/fakes";
import { FileExplorer } from "./FileExplorer";

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ sub: "u1", exp: 9_999_999_999 }));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

describe("renaming in the file explorer", () => {
  it.each<[string, () => Reply]>([
    ["a 500 reply", () => ({ status: 500, body: {} })],
    ["a lost connection", () => new TypeError("Failed to fetch")],
  ])("a rename refused by %s comes back in its field with a sentence", async (_name, refuse) => {
    const seen = stubFetch((req) => {
      if (req.method === "PATCH") return refuse();
      if (req.path.startsWith("/knowledge/folders")) return { status: 200, body: [{ id: "f1", name: "Projects" }] };
      return { status: 200, body: [] };
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <FileExplorer />
      </QueryClientProvider>,
    );
    fireEvent.contextMenu(await screen.findByText("Projects"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = screen.getByRole("textbox", { name: "Rename Projects" });
    fireEvent.change(field, { target: { value: "Work" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("Couldn't rename that — the name you typed is still in the field; try again.");
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Rename Projects" }) as HTMLInputElement).value).toBe("Work"));
    expect(seen.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ name: "Work" }]);
  });
});
