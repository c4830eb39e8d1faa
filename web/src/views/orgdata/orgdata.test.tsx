import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { orgData } from "../../queries/orgData";
import OrgDataView, { ADD_FAILED, fieldText, sourcesLine, SYNC_SETTLE_MS, typeHeading } from "./OrgDataView";

describe("organisation data texts", () => {
  it.each([
    [0, "Connect a data source to get started"],
    [1, "1 source connected"],
    [2, "2 sources connected"],
  ])("%i sources: %s", (n, want) => expect(sourcesLine(n)).toBe(want));

  it.each([
    [null, "—"],
    [undefined, "—"],
    [["a", 1], '["a",1]'],
    [{ unit: "2B" }, '{"unit":"2B"}'],
    [42, "42"],
  ])("field %j reads %s", (v, want) => expect(fieldText(v)).toBe(want));

  it("names a type by its word with an s", () => expect(typeHeading("property")).toBe("Propertys"));
});

describe("the organisation data view", () => {
  afterEach(() => vi.useRealTimers());

  const stub = (sources = [{ id: "s1", label: "Main", source_type: "appfolio" }]) => {
    vi.spyOn(orgData, "sources").mockResolvedValue(sources);
    vi.spyOn(orgData, "recordTypes").mockResolvedValue([
      { type: "property", count: 2 },
      { type: "lease", count: 1 },
    ]);
    return vi.spyOn(orgData, "records").mockResolvedValue([]);
  };

  it("keeps the form and what was typed when adding a source fails", async () => {
    stub([]);
    const add = vi.spyOn(orgData, "addSource").mockRejectedValue(new Error("502"));
    render(<OrgDataView />);
    fireEvent.click(await screen.findByRole("button", { name: "Add Source" }));
    fireEvent.change(screen.getByLabelText("Label"), { target: { value: "Main Portfolio" } });
    const connect = screen.getByRole("button", { name: "Connect" });
    expect(connect).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("API Key"), { target: { value: "k-123" } });
    expect(connect).toHaveProperty("disabled", false);
    fireEvent.click(connect);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", ADD_FAILED);
    expect(add).toHaveBeenCalledWith({
      source_type: "propertyware",
      label: "Main Portfolio",
      credentials: { api_key: "k-123", password: "" },
    });
    expect(screen.getByLabelText("API Key")).toHaveProperty("value", "k-123");
    expect(screen.getByRole("form", { name: "Connect Data Source" })).toBeTruthy();
  });

  it("after a sync rereads the records of the type chosen at the press", async () => {
    const records = stub();
    vi.spyOn(orgData, "sync").mockResolvedValue(undefined);
    render(<OrgDataView />);
    fireEvent.click(await screen.findByRole("button", { name: /Propertys/ }));
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: /Sync Main/ }));
    await act(async () => {
      await Promise.resolve();
    });
    fireEvent.click(screen.getByRole("button", { name: /Leases/ }));
    records.mockClear();
    await act(async () => {
      vi.advanceTimersByTime(SYNC_SETTLE_MS);
    });
    expect(records).toHaveBeenCalledWith("property", "");
    vi.useRealTimers();
    await waitFor(() => expect(screen.getByRole("button", { name: /Sync Main/ })).toHaveProperty("disabled", false));
  });
});
