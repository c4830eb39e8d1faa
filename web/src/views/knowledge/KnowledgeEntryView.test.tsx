import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../../state/auth";
import { makeJwt, stubFetch, type Reply } from "../../test/fakes";
import KnowledgeEntryView from "./KnowledgeEntryView";

const ENTRY = { id: "ke1", title: "Plan", content: "old text", tags: ["work"], word_count: 2, version: 1 };

// The cloud answers reads; `write` decides each PATCH of the entry.
function cloud(write: () => Reply) {
  return stubFetch((req) => {
    if (req.method === "PATCH" && req.path === "/knowledge/ke1") return write();
    if (req.path === "/knowledge/ke1") return { status: 200, body: ENTRY };
    return { status: 200, body: {} };
  });
}

const FAILURES: Array<[string, () => Reply]> = [
  ["a 500 reply", () => ({ status: 500, body: { detail: "boom" } })],
  ["a lost connection", () => new TypeError("Failed to fetch")],
];

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ sub: "u1", exp: 9_999_999_999 }));
  useAuthStore.setState({ jwt: localStorage.getItem("corvu_jwt") } as never);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

async function openSource() {
  render(<KnowledgeEntryView entryId="ke1" />);
  fireEvent.click(await screen.findByRole("button", { name: "Edit source" }));
  const area = (await screen.findByRole("textbox", { name: "Document source" })) as HTMLTextAreaElement;
  fireEvent.change(area, { target: { value: "new words I typed" } });
  return area;
}

describe("a save that fails keeps what was typed", () => {
  it.each(FAILURES)("source saved by Ctrl+S or by leaving the field, refused by %s", async (_name, failure) => {
    for (const leave of [false, true]) {
      let fail = true;
      const seen = cloud(() => (fail ? failure() : { status: 200, body: {} }));
      const view = await openSource();
      if (leave) fireEvent.blur(view);
      else fireEvent.keyDown(view, { key: "s", ctrlKey: true });
      const line = await screen.findByRole("alert");
      expect(line.textContent).toContain("Not saved");
      expect(screen.queryByRole("textbox", { name: "Document source" })).toBeNull();
      // Offered again: back in the editor with the typed words, and once more to the cloud.
      fireEvent.click(screen.getByRole("button", { name: "Keep editing" }));
      expect((screen.getByRole("textbox", { name: "Document source" }) as HTMLTextAreaElement).value).toBe("new words I typed");
      fireEvent.keyDown(screen.getByRole("textbox", { name: "Document source" }), { key: "s", metaKey: true });
      await screen.findByRole("alert");
      fail = false;
      fireEvent.click(screen.getByRole("button", { name: "Save again" }));
      await screen.findByText("Saved");
      expect(screen.queryByRole("alert")).toBeNull();
      expect(screen.getByText("new words I typed")).toBeTruthy();
      const writes = seen.filter((r) => r.method === "PATCH").map((r) => r.body);
      expect(writes).toEqual(Array(3).fill({ content: "new words I typed", word_count: 4 }));
      cleanup();
    }
  });

  it.each(FAILURES)("a title and a tag refused by %s come back in their fields with a sentence", async (_name, failure) => {
    cloud(failure);
    render(<KnowledgeEntryView entryId="ke1" />);
    fireEvent.click(await screen.findByRole("heading", { name: "Plan" }));
    const title = screen.getByRole("textbox", { name: "Title" });
    fireEvent.change(title, { target: { value: "Better plan" } });
    fireEvent.keyDown(title, { key: "Enter" });
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Title" }) as HTMLInputElement).value).toBe("Better plan"));
    expect(screen.getByRole("alert").textContent).toBe("The new title didn't save. Your text is still here; try again.");
    act(() => void fireEvent.keyDown(screen.getByRole("textbox", { name: "Title" }), { key: "Escape" }));
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "+ tag" }));
    const tag = screen.getByRole("textbox", { name: "New tag" });
    fireEvent.change(tag, { target: { value: "Launch" } });
    fireEvent.keyDown(tag, { key: "Enter" });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("The tag change didn't save"));
    expect((screen.getByRole("textbox", { name: "New tag" }) as HTMLInputElement).value).toBe("Launch");
    expect(screen.queryByText("launch")).toBeNull();
  });
});
