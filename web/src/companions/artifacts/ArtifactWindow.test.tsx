import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../shell/boot/queryClient";
import { useDetachedPanelStore } from "../../state/detachedPanels";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import { ArtifactWindow, ageText } from "./ArtifactWindow";
import { artifactMetaLine, formatBytes } from "./ArtifactWindowContent";

function cloud(routes: Record<string, Reply | ((r: SeenRequest) => Reply)>): SeenRequest[] {
  return stubFetch((req) => {
    const hit = routes[`${req.method} ${req.path}`];
    if (hit) return typeof hit === "function" ? hit(req) : hit;
    return { status: 404, body: { detail: "Not found" } };
  });
}

const open = (artifactId: string, companionName?: string) =>
  act(() => void window.dispatchEvent(new CustomEvent("corvu-artifact-open", { detail: { artifactId, companionName } })));

function mount() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <ArtifactWindow />
    </QueryClientProvider>,
  );
}

const file = (id: string, extra: Record<string, unknown>) => ({
  status: 200,
  body: { id, title: `File ${id}`, artifact_type: "file", mime_type: "application/zip", size_bytes: 2048, scan_status: "clean", ...extra },
});

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ sub: "u1", exp: 9_999_999_999 }));
  useDetachedPanelStore.setState({ panels: new Set() });
});

describe("texts of the artifact window", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [2048, "2.0 KB"],
    [1024 * 1024 * 3.44, "3.4 MB"],
    [null, ""],
  ])("%s bytes read %j", (n, out) => expect(formatBytes(n)).toBe(out));

  it.each([
    [{ artifact_type: "knowledge_entry", word_count: 12345, updated_at: "2026-03-04T15:07:00" }, "12,345 words · Mar 4, 3:07 PM"],
    [{ artifact_type: "knowledge_entry", updated_at: "garbage" }, ""],
    [{ artifact_type: "file", mime_type: "text/csv", size_bytes: 2048 }, "text/csv · 2.0 KB"],
    [{ artifact_type: "file" }, ""],
  ])("meta line of %j", (a, out) => expect(artifactMetaLine(a)).toBe(out));

  it.each([
    [30_000, "just now"],
    [5 * 60_000, "5m ago"],
    [3 * 3_600_000, "3h ago"],
    [50 * 3_600_000, "2d ago"],
  ])("an age of %i ms reads %j", (ms, out) => expect(ageText(new Date(1_000_000_000_000 - ms).toISOString(), 1_000_000_000_000)).toBe(out));
});

describe("ArtifactWindow", () => {
  it("shows the companion's name until the artifact loads, then its title; a second open replaces it and restores the window", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    stubFetch(async (req) => {
      if (req.path === "/library/artifacts/a1") return (await gate, file("a1", { title: "Report A" }));
      if (req.path === "/library/artifacts/a2") return file("a2", { title: "Report B" });
      return { status: 404 };
    });
    mount();
    open("a1", "Scout");
    expect(screen.getByRole("dialog", { name: "Artifact — Scout's update" })).toBeTruthy();
    release();
    expect(await screen.findByRole("dialog", { name: "Artifact — Report A" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    expect(screen.getByTitle("Restore artifact window").textContent).toContain("Report A");
    open("a2");
    expect(await screen.findByRole("dialog", { name: "Artifact — Report B" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("stays hidden while the artifact is popped out", () => {
    cloud({ "GET /library/artifacts/a1": file("a1", {}) });
    useDetachedPanelStore.setState({ panels: new Set(["artifact:a1"]) });
    mount();
    open("a1");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    [{ status: 404, body: { detail: "gone" } }, "This artifact no longer exists — it may have been removed."],
    [{ status: 500, body: { detail: "down" } }, "Couldn't load this artifact."],
  ])("a failed load (%j) says %j", async (reply, text) => {
    cloud({ "GET /library/artifacts/a1": reply });
    mount();
    open("a1");
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it.each([
    [{ scan_status: "infected", content_url: "https://x/y" }, "This file failed a security scan and can't be opened.", false],
    [{ scan_status: "scanning", content_url: "https://x/y" }, "Still scanning this file — check back in a moment.", false],
    [{ content_url: null }, "This file isn't available to preview.", false],
    [{ content_url: "https://files.example/a.zip" }, null, true],
  ])("file %j shows %j", async (extra, reason, canOpen) => {
    cloud({ "GET /library/artifacts/a1": file("a1", extra) });
    mount();
    open("a1");
    const card = await screen.findByTestId("artifact-file-card");
    expect(card.textContent).toContain("application/zip · 2.0 KB");
    if (reason) expect(card.textContent).toContain(reason);
    expect(within(card).queryByRole("button", { name: "Open file" }) !== null).toBe(canOpen);
  });

  it("offers no Share for an image", async () => {
    cloud({ "GET /library/artifacts/a1": file("a1", { mime_type: "image/png", content_url: "https://x/p.png" }) });
    mount();
    open("a1");
    await screen.findByRole("img");
    expect(screen.queryByRole("button", { name: "Share" })).toBeNull();
  });

  it("shows the preview failure line when a text file's address answers an error", async () => {
    stubFetch((req) =>
      req.path.startsWith("/library/")
        ? file("a1", { mime_type: "text/plain", content_url: "https://files.example/api/t.txt" })
        : { status: 403 },
    );
    mount();
    open("a1");
    expect(await screen.findByText("Couldn't load a preview — try opening the file instead.")).toBeTruthy();
  });

  it("warns when the entry changes elsewhere while editing, and a save overwrites and clears it", async () => {
    const seen = cloud({
      "GET /library/artifacts/k1": {
        status: 200,
        body: { id: "k1", title: "Plan", artifact_type: "knowledge_entry", content: "Old **text**", word_count: 2 },
      },
      "PATCH /knowledge/k1": (r) => ({
        status: 200,
        body: { content: (r.body as { content: string }).content, word_count: 3, updated_at: "2026-01-01T00:00:00Z" },
      }),
    });
    mount();
    open("k1");
    fireEvent.click(await screen.findByRole("button", { name: /Edit/ }));
    const area = screen.getByPlaceholderText("Start writing…");
    fireEvent.change(area, { target: { value: "New words here" } });
    act(() => void window.dispatchEvent(new CustomEvent("ke-external-update", { detail: { id: "k2" } })));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("ke-external-update", { detail: { id: "k1" } })));
    expect(screen.getByRole("alert").textContent).toContain("This document changed elsewhere while you were editing.");
    fireEvent.keyDown(area, { key: "s", ctrlKey: true });
    fireEvent.keyDown(area, { key: "s", ctrlKey: true });
    expect(await screen.findByText("Saved")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("New words here")).toBeTruthy();
    expect(seen.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ content: "New words here" }]);
  });

  it("keeps the edits when a save fails", async () => {
    cloud({
      "GET /library/artifacts/k1": { status: 200, body: { id: "k1", title: "Plan", artifact_type: "knowledge_entry", content: "" } },
      "PATCH /knowledge/k1": { status: 500 },
    });
    mount();
    open("k1");
    expect(await screen.findByText("This entry doesn't have any content yet — click Edit to add some.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Edit/ }));
    fireEvent.change(screen.getByPlaceholderText("Start writing…"), { target: { value: "Draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Couldn't save — your edits are still here. Try again.")).toBeTruthy();
    expect((screen.getByPlaceholderText("Start writing…") as HTMLTextAreaElement).value).toBe("Draft");
  });

  it("copies a fresh link on Copy link, and lists a person added among the people", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    let people: unknown[] = [];
    const seen = cloud({
      "GET /library/artifacts/a1": file("a1", {}),
      "GET /library/artifacts/a1/sharing": () => ({
        status: 200,
        body: {
          link: { active: true, created_at: new Date(Date.now() - 120_000).toISOString() },
          people,
          addable_people: people.length ? [] : [{ user_id: "u2", name: "Dana" }],
        },
      }),
      "POST /library/artifacts/a1/sharing/link": { status: 200, body: { url: "https://corvu.example/shared/t1" } },
      "POST /library/artifacts/a1/sharing/people": () => (
        (people = [{ user_id: "u2", name: "Dana", granted_at: new Date().toISOString() }]),
        { status: 200, body: {} }
      ),
    });
    mount();
    open("a1");
    fireEvent.click(await screen.findByRole("button", { name: "Share" }));
    const pop = screen.getByRole("dialog", { name: "Share this artifact" });
    expect(await within(pop).findByText("Anyone with the link can view this — created 2m ago.")).toBeTruthy();
    fireEvent.click(within(pop).getByRole("button", { name: "Copy link" }));
    await within(pop).findByText("Copied");
    expect(writeText).toHaveBeenCalledWith("https://corvu.example/shared/t1");
    fireEvent.click(within(pop).getByRole("button", { name: "Add Dana" }));
    expect(await within(pop).findByRole("button", { name: "Remove Dana" })).toBeTruthy();
    expect(within(pop).queryByRole("button", { name: "Add Dana" })).toBeNull();
    expect(seen.filter((r) => r.method === "POST").map((r) => [r.path, r.body])).toEqual([
      ["/library/artifacts/a1/sharing/link", undefined],
      ["/library/artifacts/a1/sharing/people", { user_id: "u2" }],
    ]);
  });

  it("says so in place when a sharing action fails", async () => {
    cloud({
      "GET /library/artifacts/a1": file("a1", {}),
      "GET /library/artifacts/a1/sharing": { status: 200, body: { people: [], addable_people: [] } },
      "POST /library/artifacts/a1/sharing/link": { status: 500 },
    });
    mount();
    open("a1");
    fireEvent.click(await screen.findByRole("button", { name: "Share" }));
    fireEvent.click(await screen.findByRole("button", { name: "Create link" }));
    await waitFor(() => expect(screen.getByText("Couldn't create a link — try again.")).toBeTruthy());
    expect(screen.getByText("No one else in your account yet.")).toBeTruthy();
  });
});
