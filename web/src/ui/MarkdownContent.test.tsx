import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { stubFetch } from "../test/fakes";
import { useSwarmStore } from "../state/world";
import { CLOUD_BASE as BASE_URL } from "../queries/knowledge";
import { buildWikilinkIndex, isOwnImageSource, MarkdownContent, resolveIn, rewriteWikilinks } from "./MarkdownContent";

const ENTRIES = [
  { id: "k1", title: "Quarterly Plan", slug: "q-plan" },
  { id: "k2", title: "Other", slug: "quarterly-plan-v2" },
  { id: "7", title: null, slug: "roadmap" },
];

describe("wikilink rewriting and lookup", () => {
  it.each([
    ["See [[Quarterly Plan]].", "See [Quarterly Plan](#wikilink/Quarterly%20Plan)."],
    ["[[ Quarterly  Plan ]]", "[ Quarterly  Plan ](#wikilink/Quarterly%20%20Plan)"],
    ["`[[code]]` and [[x]]", "`[[code]]` and [x](#wikilink/x)"],
    ["```\n[[fenced]]\n```\n[[y]]", "```\n[[fenced]]\n```\n[y](#wikilink/y)"],
    ["[[a/b?c]]", "[a/b?c](#wikilink/a%2Fb%3Fc)"],
  ])("%j", (input, output) => {
    expect(rewriteWikilinks(input)).toBe(output);
  });

  it.each([
    ["quarterly plan", "k1"],
    [" QUARTERLY PLAN ", "k1"],
    ["Roadmap", "7"],
    ["quarterly  plan  v2", "k2"],
    ["missing", null],
  ])("%j resolves to %j", (name, id) => {
    expect(resolveIn(buildWikilinkIndex(ENTRIES), name)).toBe(id);
  });

  it("resolves nothing before the index is loaded", () => {
    expect(resolveIn(null, "Quarterly Plan")).toBeNull();
  });
});

describe("MarkdownContent", () => {
  beforeEach(() => useSwarmStore.setState({ pendingKnowledgeOpen: null }));

  it("turns a wikilink live once the entries arrive and opens the entry", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const seen = stubFetch(async () => (await gate, { status: 200, body: ENTRIES }));
    render(<MarkdownContent content="Read [[ Quarterly Plan ]] now" />);
    expect(screen.getByTitle("No matching entry").textContent).toBe(" Quarterly Plan ");
    release();
    const link = await screen.findByRole("link", { name: /Quarterly/ });
    fireEvent.click(link);
    expect(useSwarmStore.getState().pendingKnowledgeOpen).toBe("k1");
    expect(seen.map((r) => r.path)).toEqual(["/knowledge?limit=1000"]);
  });

  it("falls back to the slug, and leaves an unknown name dim", async () => {
    stubFetch(() => ({ status: 200, body: [{ id: "s1", title: "Something else", slug: "quarterly-plan" }] }));
    render(<MarkdownContent content="[[Quarterly  Plan]] and [[Nope]]" />);
    expect(await screen.findByRole("link", { name: "Quarterly Plan" })).toBeTruthy();
    expect(screen.getByText("Nope").getAttribute("title")).toBe("No matching entry");
  });

  it("resolves nothing and asks nothing when not interactive", async () => {
    const seen = stubFetch(() => ({ status: 200, body: ENTRIES }));
    render(<MarkdownContent content="[[Quarterly Plan]]" interactive={false} />);
    const dim = screen.getByText("Quarterly Plan");
    expect(dim.getAttribute("title")).toBeNull();
    fireEvent.click(dim);
    expect(useSwarmStore.getState().pendingKnowledgeOpen).toBeNull();
    expect(seen).toHaveLength(0);
  });

  it("shows raw HTML as text and opens no unsafe link", () => {
    stubFetch(() => ({ status: 500 }));
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    render(<MarkdownContent content={"<b>x</b>\n\n[bad](javascript:alert(1)) [good](https://example.com/a)"} />);
    expect(screen.getByText("<b>x</b>")).toBeTruthy();
    expect(document.querySelector("b")).toBeNull();
    fireEvent.click(screen.getByText("bad"));
    expect(open).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("good"));
    expect(open).toHaveBeenCalledWith("https://example.com/a", "_blank", "noopener,noreferrer");
  });

  it("draws task lists read-only and keeps bracketed names in code literal", () => {
    stubFetch(() => ({ status: 200, body: [] }));
    render(<MarkdownContent content={"- [x] done\n- [ ] open\n\n`[[kept]]`"} />);
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, true],
      [false, true],
    ]);
    expect(screen.getByText("[[kept]]").tagName).toBe("CODE");
  });

  it("shows a text that fails to draw as plain text, and draws the next text again", () => {
    stubFetch(() => ({ status: 200, body: [] }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const boom = "**boom**";
    // A drawing failure: the strong element throws for this one text.
    const realCreate = document.createElement.bind(document);
    const spy = vi.spyOn(document, "createElement").mockImplementation((tag: string, opts?: ElementCreationOptions) => {
      if (tag === "strong") throw new Error("no strong today");
      return realCreate(tag, opts);
    });
    const { rerender, container } = render(<MarkdownContent content={boom} />);
    expect(container.textContent).toBe("**boom**");
    expect(warn).toHaveBeenCalledWith("[markdown] render failed, showing plain text:", "no strong today");
    spy.mockRestore();
    rerender(<MarkdownContent content="**fine**" />);
    return waitFor(() => expect(container.querySelector("strong")?.textContent).toBe("fine"));
  });
});

describe("images in a text", () => {
  it.each([
    [`${BASE_URL}/api/files/f1/download?u=1&sig=abc`, true],
    ["images/diagram.png", true],
    ["/assets/logo.png", true],
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:text/html,<script>1</script>", false],
    ["https://tracker.example/pixel.gif?reader=me", false],
    ["//tracker.example/pixel.gif", false],
    [`${BASE_URL.replace(/:\d+$/, "")}:9/x.png`, false],
    [`${BASE_URL}.evil.example/x.png`, false],
    ["http://127.0.0.1:9999/x.png", false],
  ])("%s is the product's own: %s", (src, own) => {
    expect(isOwnImageSource(src)).toBe(own);
  });

  it("fetches the user's own uploads and shows any other image as a link that opens outside", () => {
    stubFetch(() => ({ status: 200, body: [] }));
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const upload = `${BASE_URL}/api/files/f1/download?u=1&sig=abc`;
    const tracker = "https://tracker.example/p.gif?who=reader";
    render(
      <MarkdownContent
        content={`![chart](${upload})\n\n![seen](${tracker})\n\n![](https://other.example/plain.png)\n\n[![inside a link](https://other.example/x.png)](https://example.com/)`}
      />,
    );
    const images = [...document.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(images).toEqual([upload]);
    const seen = screen.getByRole("link", { name: "seen" });
    expect(seen.getAttribute("title")).toBe(tracker);
    fireEvent.click(seen);
    expect(open).toHaveBeenCalledWith(tracker, "_blank", "noopener,noreferrer");
    // Without alternative text the address itself is the link's text.
    expect(screen.getByRole("link", { name: "https://other.example/plain.png" })).toBeTruthy();
    // Inside a link, the image's own link opens the image, not the outer address.
    open.mockClear();
    const inner = screen.getAllByRole("link", { name: "inside a link" }).find((e) => e.tagName === "SPAN");
    fireEvent.click(inner!);
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith("https://other.example/x.png", "_blank", "noopener,noreferrer");
  });
});
