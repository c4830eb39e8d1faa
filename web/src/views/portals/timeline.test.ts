import { describe, expect, it } from "vitest";
import { ageGroup, relativeTime, verbOf } from "./timeline";

const now = Date.UTC(2024, 5, 30, 12, 0);
const ago = (ms: number) => new Date(now - ms).toISOString();
const H = 3_600_000;

describe("portal timeline", () => {
  it.each([
    [H, "Today"],
    [24 * H, "Yesterday"],
    [48 * H, "Last Week"],
    [7 * 24 * H, "Last Month"],
    [30 * 24 * H, "Older"],
  ])("an event %i ms old is %s", (age, group) => expect(ageGroup(ago(age), now)).toBe(group));

  it("says ages in words and names event types", () => {
    expect([relativeTime(ago(30_000), now), relativeTime(ago(5 * 60_000), now), relativeTime(ago(3 * H), now)]).toEqual([
      "just now",
      "5m ago",
      "3h ago",
    ]);
    expect([verbOf("portal_synced"), verbOf("folder_shared")]).toEqual(["connected worlds", "folder shared"]);
  });
});
