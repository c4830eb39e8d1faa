import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import ContentPicker from "./ContentPicker";

function serve(folders: () => Response) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const path = new URL(String(url)).pathname;
      if (path === "/api/knowledge")
        return new Response(
          JSON.stringify([
            { id: "k1", title: "Loose note" },
            { id: "k2", title: "Filed note", folder_id: "f1" },
          ]),
        );
      if (path === "/api/knowledge/folders") return folders();
      if (path === "/api/files")
        return new Response(JSON.stringify([{ id: "u1", name: "photo.png", mime_type: "image/png", size_bytes: 10 }]));
      return new Response("[]");
    }),
  );
}

describe("ContentPicker", () => {
  it("with no folder list, lists loose entries under Documents and filed ones nowhere", async () => {
    serve(() => new Response('{"detail":"down"}', { status: 500 }));
    render(<ContentPicker open onClose={() => undefined} onSelect={() => undefined} />);
    expect(await screen.findByText("Loose note")).toBeTruthy();
    expect(screen.getByText("Documents")).toBeTruthy();
    expect(screen.queryByText("Filed note")).toBeNull();
  });

  it("hands over a picked image upload with its kind, then closes; a search without matches says so", async () => {
    serve(() => new Response(JSON.stringify([{ id: "f1", name: "Work" }])));
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(<ContentPicker open onClose={onClose} onSelect={onSelect} />);
    expect(await screen.findByText("Unfiled")).toBeTruthy();
    fireEvent.click(screen.getByText("photo.png"));
    expect(onSelect).toHaveBeenCalledWith(
      { file_id: "u1", name: "photo.png", mime_type: "image/png", size_bytes: 10, source: "uploaded", synced_to_cloud: true },
      "image",
    );
    expect(onClose).toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText("Search entries and files..."), { target: { value: "zzz" } });
    expect(screen.getByText("No matches")).toBeTruthy();
  });
});
