import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { propertyManagement } from "../../queries/propertyManagement";
import { actionItems } from "./BusinessDashboardView";
import ContactsView, { CONTACTS_DELAY_MS, initialOf } from "./ContactsView";
import { monthKey } from "./FinancialsView";
import { brToNewlines, isExpiring, money, workOrderStatus } from "./format";
import { leaseMatches } from "./LeasesView";
import { workOrderTabs } from "./WorkOrdersView";

const DAY = 86_400_000;

describe("business view rules", () => {
  it.each([
    ["89 days ahead", "active", 89, true],
    ["91 days ahead", "active", 91, false],
    ["already ended", "active", -1, false],
    ["not active", "pending", 30, false],
  ])("a lease ending %s (%s) is expiring: %s", (_, status, days, want) => {
    const now = Date.UTC(2025, 0, 1);
    expect(isExpiring({ status, end_date: new Date(now + days * DAY).toISOString() }, now)).toBe(want);
  });
  it("a month-to-month lease is never expiring", () => expect(isExpiring({ status: "active", end_date: null })).toBe(false));

  it("shows work-order tabs with counts, hiding empty ones past Open", () => {
    const tabs = workOrderTabs({ open: 3, in_progress: 2, completed: 0, cancelled: 1 });
    expect(tabs.map((t) => `${t.label} ${t.count}`)).toEqual(["All 6", "Open 3", "In Progress 2", "Cancelled 1"]);
    expect(workOrderTabs({}).map((t) => t.label)).toEqual(["All", "Open"]);
    expect(workOrderStatus("in_progress")).toMatchObject({ label: "in progress", tone: "amber", mark: "clock" });
    expect(workOrderStatus("weird")).toMatchObject({ tone: "grey", mark: "alert" });
  });

  it("finds leases by name or address ignoring case, and by phone as typed", () => {
    const l = { resident_name: "Ada Lovelace", property_address: "1 Elm St", phone: "(512) 555-0101" };
    expect(leaseMatches(l, "ELM")).toBe(true);
    expect(leaseMatches(l, "555-01")).toBe(true);
    expect(leaseMatches(l, "5125550101")).toBe(false);
  });

  it("formats money with cents and turns only br tags into new lines", () => {
    expect(money(1250)).toBe("$1,250.00");
    expect(money(null)).toBe("—");
    expect(brToNewlines("a<br>b<br />c<br/>d<BR><b>x</b>")).toBe("a\nb\nc\nd<BR><b>x</b>");
  });

  it("steps months back across the turn of a short month", () => {
    expect(monthKey(-1, new Date(2025, 2, 31))).toBe("2025-02");
    expect(monthKey(-3, new Date(2025, 1, 15))).toBe("2024-11");
  });

  it("gives a contact without a name a question mark", () => {
    expect(initialOf("  ")).toBe("?");
    expect(initialOf("bo")).toBe("B");
  });

  it("lists at most twelve action items: calls with actions first, then unread threads", () => {
    const calls = Array.from({ length: 10 }, (_, i) => ({
      id: `c${i}`,
      contact_name: `Caller ${i}`,
      call_analysis: { action_items: ["Call back"] },
    }));
    calls.push({ id: "quiet", contact_name: "Quiet", call_analysis: { action_items: [] } });
    const threads = Array.from({ length: 5 }, (_, i) => ({ id: `t${i}`, contact_phone: `+1512555010${i}`, unread_count: 1 }));
    const items = actionItems(calls, threads);
    expect(items).toHaveLength(12);
    expect(items.slice(0, 10).every((i) => i.kind === "call")).toBe(true);
    expect(items.slice(10).map((i) => i.key)).toEqual(["thread:t0", "thread:t1"]);
    expect(items[10]!.summary).toBe("1 unread message");
    expect(actionItems([], [{ id: "t", unread_count: 3 }])[0]!.summary).toBe("3 unread messages");
  });
});

describe("the contacts view", () => {
  it("asks for the list once, 300 ms after the last keystroke", async () => {
    vi.useFakeTimers();
    const contacts = vi.spyOn(propertyManagement, "contacts").mockResolvedValue({ rows: [], total: 0 });
    render(<ContactsView />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CONTACTS_DELAY_MS);
    });
    contacts.mockClear();
    const field = screen.getByPlaceholderText("Search name, phone, email...");
    for (const text of ["a", "ad", "ada"]) {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => {
        await vi.advanceTimersByTimeAsync(100);
      });
    }
    expect(contacts).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CONTACTS_DELAY_MS);
    });
    expect(contacts).toHaveBeenCalledTimes(1);
    expect(contacts).toHaveBeenCalledWith("ada", "all");
  });
});
