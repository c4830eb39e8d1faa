import { describe, expect, it } from "vitest";
import { TEAM_TABS, roleLabel, toggleScope } from "./scopes";

const ALL = TEAM_TABS.map((t) => t.id);

describe("toggleScope", () => {
  it("switching calendar off for a member who sees everything sends the other eleven in tab order", () => {
    const off = toggleScope(null, "calendar");
    expect(off).toEqual(ALL.filter((id) => id !== "calendar"));
    expect(off).toHaveLength(11);
    expect(toggleScope(off, "calendar")).toBeNull();
  });

  it("ids of other views never stand in for a missing tab", () => {
    const scopes = [...ALL.filter((id) => id !== "settings" && id !== "calendar"), "org-data", "skills"];
    expect(scopes).toHaveLength(12);
    expect(toggleScope(scopes, "calendar")).toEqual([...scopes, "calendar"]);
  });

  it("appends a tab switched on and removes one switched off", () => {
    expect(toggleScope(["calendar"], "communications")).toEqual(["calendar", "communications"]);
    expect(toggleScope(["calendar", "communications"], "calendar")).toEqual(["communications"]);
  });

  it("names roles, keeping ones it does not know", () => {
    expect(["admin", "member", "team_member", "owner", "viewer"].map(roleLabel)).toEqual(["Admin", "Member", "Member", "Admin", "viewer"]);
  });
});
