import { describe, expect, it } from "vitest";
import {
  grantedDate,
  integrationTiles,
  invitationsFrom,
  routineFamily,
  routineRows,
  routineState,
  toolkitDisplayName,
} from "./consoleModel";

describe("routines", () => {
  it.each([
    ["Inbox — Morning sweep", "schedule", "Inbox", "Morning sweep"],
    ["Inbox: Evening", "schedule", "Inbox", "Evening"],
    ["Ops - nightly backup", "schedule", "Ops", "nightly backup"],
    ["Report-2024", "schedule", "Scheduled", "Report-2024"],
    ["Hook", "webhook", "Webhook", "Hook"],
    ["— nothing before", "schedule", "Scheduled", "— nothing before"],
  ] as const)("%s", (name, trigger, family, title) => expect(routineFamily(name, trigger)).toEqual({ family, title }));

  it("drops disabled routines and reads when it runs and its state", () => {
    const rows = routineRows([
      { id: "a", name: "A", status: "active", schedule_human_readable: " Every day ", trigger_type: "schedule" },
      { id: "b", name: "B", status: "disabled" },
      { id: "c", name: "C", status: "paused", trigger_type: "webhook" },
      { id: "d", name: "D", status: "error", schedule_cron: "0 9 * * *" },
      { id: "e", name: "E", status: "active" },
    ]);
    expect(rows.map((r) => [r.id, r.when])).toEqual([
      ["a", "Every day"],
      ["c", "Webhook"],
      ["d", "0 9 * * *"],
      ["e", "No schedule yet"],
    ]);
    expect(rows.map((r) => routineState(r, { e: 1 }))).toEqual(["active", "paused", "error", "running"]);
  });
});

describe("integrations", () => {
  it("keeps one tile per service, preferring a connected record, in first-seen order", () => {
    const tiles = integrationTiles(
      [
        { id: "1", composio_toolkit: "gmail", status: "pending" },
        { id: "2", provider: "composio:google_drive", status: "connected" },
        { id: "3", composio_toolkit: "gmail", status: "connected" },
        { id: "4", provider: "", status: "connected" },
        { id: "5", composio_toolkit: "my-crm_tool" },
      ],
      "https://logos.example",
    );
    expect(tiles.map((t) => [t.id, t.name, t.connected])).toEqual([
      ["3", "Gmail", true],
      ["2", "Google Drive", true],
      ["5", "My Crm Tool", false],
    ]);
    expect(tiles[1]!.logo).toBe("https://logos.example/api/google_drive");
    expect(toolkitDisplayName("github")).toBe("GitHub");
  });

  it("invites at most two calendars that are offered and not yet connected", () => {
    const catalog = [
      { id: "outlook", name: "Outlook" },
      { id: "calendly", name: "Calendly" },
      { id: "googlecalendar", name: "Google Calendar" },
    ];
    expect(invitationsFrom(catalog, ["googlecalendar"]).map((i) => i.toolkit)).toEqual(["outlook", "calendly"]);
    expect(invitationsFrom(catalog, []).map((i) => i.toolkit)).toEqual(["googlecalendar", "outlook"]);
    expect(invitationsFrom([], [])).toEqual([]);
  });

  it("reads a grant date from Unix seconds and never shows an invalid one", () => {
    expect(grantedDate("1767225600")).toBe(new Date(1767225600 * 1000).toLocaleDateString());
    expect(grantedDate("soon")).toBeNull();
    expect(grantedDate("")).toBeNull();
  });
});
