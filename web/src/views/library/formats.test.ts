import { describe, expect, it } from "vitest";
import {
  formatAge,
  formatArtifactSize,
  formatCost,
  formatDuration,
  formatUploadSize,
  humanise,
  reportCompanions,
  sourceLabel,
} from "./formats";

describe("library formats", () => {
  it.each([
    [3600, "1h"],
    [3660, "1h 1m"],
    [59, "59s"],
    [600, "10m"],
    [-5, "—"],
    [Number.NaN, "—"],
    [null, "—"],
  ])("a duration of %s reads %s", (s, text) => expect(formatDuration(s)).toBe(text));

  it.each([
    [1536, "1.5 KB"],
    [1023, "1023 B"],
    [5 * 1024 * 1024, "5.0 MB"],
    [undefined, "—"],
  ])("an upload of %s bytes reads %s", (b, text) => expect(formatUploadSize(b)).toBe(text));

  it.each([
    [{ artifact_type: "file", size_bytes: 100 }, "1 KB"],
    [{ artifact_type: "file", size_bytes: null }, "file"],
    [{ artifact_type: "knowledge_entry", word_count: 12 }, "12 words"],
    [{ artifact_type: "knowledge_entry" }, "document"],
  ])("artifact %j reads %s", (a, text) => expect(formatArtifactSize(a)).toBe(text));

  it("labels sources, humanising unknown ones", () => {
    expect(sourceLabel("google_sheets")).toBe("Google Sheets");
    expect(sourceLabel("outlook_attachment")).toBe("Outlook");
    expect(humanise("a_b")).toBe("A B");
  });

  it("writes costs and ages, a future date counting as now", () => {
    const now = Date.UTC(2026, 0, 10);
    expect(formatCost(1234.567)).toBe("1,234.57");
    expect(formatCost(undefined)).toBe("—");
    expect(formatAge(new Date(now + 60_000).toISOString(), now)).toBe("just now");
    expect(formatAge(new Date(now - 3 * 86_400_000).toISOString(), now)).toBe("3d ago");
    expect(formatAge("not a date", now)).toBe("—");
  });

  it("names a report's companions once each, Corvu for tasks without one", () => {
    expect(reportCompanions([{}, { helper_name: null }])).toBe("Corvu");
    expect(reportCompanions([{ helper_name: "Nova" }, {}, { helper_name: "Nova" }])).toBe("Nova, Corvu");
    expect(reportCompanions([])).toBe("Corvu");
  });
});
