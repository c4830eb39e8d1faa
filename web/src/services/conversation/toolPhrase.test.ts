import { describe, expect, it } from "vitest";
import { toolDetails, toolPhrase } from "./toolPhrase";

describe("tool phrases", () => {
  it.each([
    ["GOOGLEDRIVE_DELETE_FILE", "name=Q3 plan.pdf, id=9", { ask: "Delete Q3 plan.pdf", done: "Deleted Q3 plan.pdf", danger: true }],
    ["SLACK_SEND_MESSAGE", "", { ask: "Send an email in Slack", done: "Sent an email in Slack", danger: false }],
    ["fetch_weather", "", { ask: "Read your workspace", done: "Read your workspace", danger: false }],
    ["GMAIL_LIST_THREADS", "", { ask: "Read your Gmail", done: "Read your Gmail", danger: false }],
    ["googlesheets-update-row", "title= 'Rent roll', row=4", { ask: "Update Rent roll", done: "Updated Rent roll", danger: false }],
    ["NOTION_CREATE_PAGE", '"Weekly notes"', { ask: 'Create "Weekly notes"', done: 'Created "Weekly notes"', danger: false }],
    ["STRIPE_REFUND", "", { ask: "Use Stripe", done: "Use Stripe — done", danger: false }],
    ["spin_the_globe", "", { ask: "Run spin the globe", done: "Run spin the globe — done", danger: false }],
  ])("%s with %j", (tool, detail, expected) => {
    expect(toolPhrase(tool, detail)).toEqual(expected);
  });

  it("takes only the tool details that are there and of their kind", () => {
    expect(toolDetails({ tool: "search", detail: "", ok: false, duration_ms: 12, result_preview: "3 hits" })).toEqual({
      toolName: "search",
      ok: false,
      durationMs: 12,
      resultPreview: "3 hits",
    });
    expect(toolDetails({ tool_name: "read", tool: "x", ok: "yes", duration_ms: Infinity })).toEqual({ toolName: "read" });
  });
});
