import { describe, expect, it } from "vitest";
import { apiCallPath, formatDuration, nameInText, relativeTime, statusHidden, toolDetails, toolPhrase } from "./messageText";

describe("toolPhrase", () => {
  it.each([
    ["GOOGLEDRIVE_DELETE_FILE", "name=Q3 plan.pdf, id=9", "Delete Q3 plan.pdf", "Deleted Q3 plan.pdf", true],
    ["SLACK_SEND_MESSAGE", undefined, "Send an email in Slack", "Sent an email in Slack", false],
    ["fetch_weather", undefined, "Read your workspace", "Read your workspace", false],
    ["GMAIL_LIST_THREADS", "", "Read your Gmail", "Read your Gmail", false],
    ["googlesheets.append-row", "Title=  'Budget'", "Create Budget", "Created Budget", false],
    ["NOTION_UPDATE_PAGE", '"Roadmap, v2"', 'Update "Roadmap, v2"', 'Updated "Roadmap, v2"', false],
    ["GITHUB_STAR_REPO", undefined, "Use GitHub", "Use GitHub — done", false],
    ["ping_host", undefined, "Run ping host", "Run ping host — done", false],
    ["HUBSPOT_REMOVE_CONTACT", "Q=ada", "Delete ada", "Deleted ada", true],
  ])("%s (%j)", (tool, detail, ask, done, danger) => {
    expect(toolPhrase(tool, detail)).toEqual({ ask, done, danger });
  });

  it("keeps only the fields of the kinds it knows", () => {
    expect(toolDetails({ tool: "x", tool_name: "", detail: "d", ok: "yes", duration_ms: Infinity, result_preview: "r" })).toEqual({
      toolName: "x",
      detail: "d",
      resultPreview: "r",
    });
    expect(toolDetails({ tool_name: "t", ok: false, duration_ms: 12 })).toEqual({ toolName: "t", ok: false, durationMs: 12 });
  });
});

describe("times", () => {
  it.each([
    [999, "999ms"],
    [59_999, "60.0s"],
    [60_000, "1m 00s"],
    [125_400, "2m 05s"],
    [-1, ""],
    [NaN, ""],
  ])("%s ms reads %j", (ms, out) => expect(formatDuration(ms)).toBe(out));

  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  it.each([
    [now - 59_000, "just now"],
    [now - 60_000, "1 minute ago"],
    [now - 3 * 3_600_000, "3 hours ago"],
    [now - 30 * 3_600_000, "yesterday"],
    [now - 3 * 86_400_000, "3 days ago"],
    [now - 8 * 86_400_000, "1 week ago"],
    [now - 60 * 86_400_000, "Apr 16"],
    [now - 400 * 86_400_000, "May 11, 2025"],
    ["not a time", ""],
  ])("%s reads %j", (t, out) => expect(relativeTime(t, now)).toBe(out));
});

describe("status lines", () => {
  it.each([
    ["Delegated to Scout", false, true],
    ["Research delegated", false, true],
    ["Scout finished", false, true],
    ["Scout — finished", false, true],
    ["Scout finished", true, false],
    ["Working on it", false, false],
  ])("%j (botAck %s) hidden: %s", (text, botAck, hidden) => expect(statusHidden(text, botAck)).toBe(hidden));

  it.each([
    ["Scout — done with the table", "Scout"],
    ["Delegating to Nova now", "Nova"],
    ["Ada failed to answer", "Ada"],
    ["Task received from Juno.", "Juno"],
    ["Asking Kai for the numbers", "Kai"],
    ["Echo spawned", "Echo"],
    ["Nothing to see", null],
  ])("%j names %j", (text, name) => expect(nameInText(text)).toBe(name));
});

describe("api_call targets", () => {
  it.each([
    ["/api/recurring-tasks/rt1/run-now", "/recurring-tasks/rt1/run-now"],
    ["/recurring-tasks/rt1/run-now", "/recurring-tasks/rt1/run-now"],
    ["https://other.example/x", null],
    ["https://other.example/api/x", null],
    ["//x", null],
    ["/api//evil.example/x", null],
    ["/api/../auth/logout", null],
    ["/api/tasks/%2E%2E/auth/logout", null],
    ["/api/tasks\\..\\auth", null],
    ["javascript:alert(1)", null],
    ["", null],
  ])("%j posts to %j", (target, path) => expect(apiCallPath(target)).toBe(path));
});
