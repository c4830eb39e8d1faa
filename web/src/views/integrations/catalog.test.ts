import { describe, expect, it } from "vitest";
import {
  CURATED_BLURBS,
  HIDDEN_TOOLKITS,
  SYSTEM_BROWSER_TOOLKITS,
  blurbOf,
  categoryOf,
  chipsFor,
  displayName,
  filterCards,
  oauthWindowPlace,
  shownBlurb,
  toCards,
} from "./catalog";

const tk = (id: string, f: Record<string, unknown> = {}) => ({ id, name: id[0]!.toUpperCase() + id.slice(1), ...f });

describe("catalogue tables", () => {
  it("hold the fixed numbers of ids", () => {
    expect(HIDDEN_TOOLKITS.size).toBe(32);
    expect(SYSTEM_BROWSER_TOOLKITS.size).toBe(17);
    expect(Object.keys(CURATED_BLURBS)).toHaveLength(75);
    expect(new Set(Object.values(CURATED_BLURBS)).size).toBe(68);
  });
});

describe("cards", () => {
  it("takes the first category that names a known keyword, else Other", () => {
    expect(categoryOf(["Unknown", "  CRM "])).toBe("CRM & Sales");
    expect(categoryOf(["productivity", "crm"])).toBe("Docs & Data");
    expect(categoryOf([])).toBe("Other");
    expect(categoryOf(null)).toBe("Other");
  });

  it.each([
    ["one sentence", "Pages and databases.", "Pages and databases", "vendor"],
    ["two sentences", "Fast. Reliable.", "Connect your Acme", "template"],
    ["a question inside", "Need data? Use this", "Connect your Acme", "template"],
    ["equal to the name", "acme.", "Connect your Acme", "template"],
    ["too long", "x".repeat(141), "Connect your Acme", "template"],
    ["empty", "  ", "Connect your Acme", "template"],
  ])("a vendor description, %s", (_why, description, blurb, source) => {
    expect(blurbOf({ id: "acme", name: "Acme", description })).toEqual({ blurb, source });
  });

  it("prefers the curated line and shows one full stop", () => {
    expect(blurbOf(tk("github", { description: "Whatever." }))).toEqual({
      blurb: "Manage your GitHub repos, issues, and pull requests",
      source: "curated",
    });
    expect(shownBlurb("Pages.")).toBe("Pages.");
    expect(shownBlurb("Pages")).toBe("Pages.");
  });

  it("never shows a hidden toolkit, marks connected ones, and falls back to a favicon", () => {
    const cards = toCards(
      [tk("telegram"), tk("acme", { categories: ["crm"] }), tk("zed", { logo: "https://x/logo.png" })],
      new Set(["acme", "telegram"]),
    );
    expect(cards.map((c) => [c.id, c.connected, c.category])).toEqual([
      ["acme", true, "CRM & Sales"],
      ["zed", false, "Other"],
    ]);
    expect(cards[0]!.logo).toContain("acme.com");
    expect(cards[1]!.logo).toBe("https://x/logo.png");
  });
});

describe("chips and filtering", () => {
  const cards = toCards(
    [tk("gmail", { categories: ["email"] }), tk("acme", { categories: ["crm"], description: "Leads and deals" })],
    new Set(),
  );
  it("lists every category with its count, leaving out an empty Other", () => {
    const chips = chipsFor(cards);
    expect(chips.map((c) => c.label)).toEqual([
      "All",
      "Docs & Data",
      "Dev Tools",
      "Project Mgmt",
      "CRM & Sales",
      "Finance",
      "Marketing & Support",
      "Analytics",
      "Communication",
    ]);
    expect(chips.find((c) => c.key === "Finance")!.count).toBe("0");
    expect(chipsFor([...cards, ...toCards([tk("zzz")], new Set())]).at(-1)).toEqual({ key: "Other", label: "Other", count: "1" });
  });

  it("groups large counts", () => {
    const many = toCards(
      Array.from({ length: 1234 }, (_, i) => tk(`t${i}`)),
      new Set(),
    );
    expect(chipsFor(many)[0]!.count).toBe("1,234");
  });

  it("keeps the category and the search text in name or blurb", () => {
    expect(filterCards(cards, "CRM & Sales", "").map((c) => c.id)).toEqual(["acme"]);
    expect(filterCards(cards, "all", "  DEALS ").map((c) => c.id)).toEqual(["acme"]);
    expect(filterCards(cards, "all", "gmail").map((c) => c.id)).toEqual(["gmail"]);
  });
});

describe("names and windows", () => {
  it("makes a display name from a toolkit id", () => {
    expect(displayName("google_sheets")).toBe("Google Sheets");
    expect(displayName("openweather")).toBe("Openweather");
  });

  it("centres the sign-in window over the app window in logical pixels", () => {
    expect(oauthWindowPlace(2, { x: 200, y: 100 }, { width: 2400, height: 1600 })).toEqual({ x: 460, y: 130 });
  });
});
