import { describe, expect, it } from "vitest";
import { stubFetch } from "../test/fakes";
import { detectClaudeCode, getBillingMode } from "./assistantConnection";

describe("in a plain browser", () => {
  it("assistant settings come from the cloud, with their failure answers", async () => {
    stubFetch(() => ({
      status: 200,
      body: { binary_exists: true, binary_path: "/usr/bin/claude", inference_mode: "claude_code", billing_mode: "byo" },
    }));
    expect(await detectClaudeCode()).toEqual({ found: true, binary_path: "/usr/bin/claude", version: null, checked_paths: [] });
    expect(await getBillingMode()).toEqual({
      billing_mode: "byo",
      inference_mode: "claude_code",
      show_claude_code_settings: true,
      local_claude_available: true,
    });
    stubFetch(() => new TypeError("Failed to fetch"));
    expect(await getBillingMode()).toEqual({
      billing_mode: "standard",
      inference_mode: "all_api",
      show_claude_code_settings: false,
      local_claude_available: false,
    });
  });
});
