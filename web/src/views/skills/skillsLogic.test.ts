import { describe, expect, it } from "vitest";
import {
  companionCount,
  docCount,
  documentTitle,
  isDocumentFile,
  isTextMime,
  nameMatches,
  toggleLink,
  validateMessage,
  visiblePacks,
  type Link,
} from "./skillsLogic";

describe("skills", () => {
  it.each([
    ["Guide.MD", "no heading", "Guide"],
    ["notes.txt", "## Sub\ntext\n# Setup\nmore", "Setup"],
    ["a.md", "#  Spaced title  \n", "Spaced title"],
    ["b.md", "#NoSpace\n", "b"],
  ])("a document read from %s gets the title %j", (name, text, title) => expect(documentTitle(name, text)).toBe(title));

  it("takes only .md and .txt files, and text-like uploads", () => {
    expect(["a.md", "B.TXT", "notes.pdf", "md"].map(isDocumentFile)).toEqual([true, true, false, false]);
    expect(["text/plain", "application/x-yaml", "image/png", null].map(isTextMime)).toEqual([true, true, false, false]);
  });

  it("confirms a delete by the name, ignoring case and surrounding spaces", () => {
    expect(nameMatches("  my skill ", "My Skill")).toBe(true);
    expect(nameMatches("My Skil", "My Skill")).toBe(false);
  });

  it("counts documents and companions", () => {
    expect(docCount({ id: "1", document_count: 1 })).toBe("1 doc");
    expect(docCount({ id: "1" })).toBe("0 docs");
    expect(docCount({ id: "1", documents: [{}, {}] })).toBe("2 docs");
    expect(companionCount({ id: "1" })).toBe("0 companions");
    expect(companionCount({ id: "1", assignments: [{}] })).toBe("1 companion");
  });

  it("hides the skill-builder guide and toggles links by identity", () => {
    expect(
      visiblePacks([
        { id: "1", slug: "skill-builder-guide" },
        { id: "2", slug: "x" },
      ]).map((p) => p.id),
    ).toEqual(["2"]);
    const gh: Link = { integration_type: "composio", composio_toolkit: "github" };
    const ci: Link = { integration_type: "custom", custom_integration_id: "ci1" };
    expect(toggleLink(toggleLink([ci], gh), gh)).toEqual([ci]);
    expect(toggleLink([gh], ci)).toEqual([gh, ci]);
  });

  it("asks the companion to validate with the service's address and docs", () => {
    expect(validateMessage({ service_name: "Acme", base_url: "https://a.io", docs_url: "https://a.io/docs" })).toBe(
      'I just set up a custom integration called "Acme" at https://a.io with docs at https://a.io/docs. Please validate my credentials and document all available API endpoints for my team.',
    );
  });
});
