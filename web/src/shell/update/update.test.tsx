import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useUpdateNoticeStore } from "../../state/updateNotice";
import { parseNotes, PREVIEW_EVENT, releaseDate, UpdateNotice, UpdatePill } from "./UpdateNotice";

beforeEach(() => useUpdateNoticeStore.setState({ notice: null, open: false }));

describe("the release notes", () => {
  it.each([
    ["## Fixes", [{ kind: "heading", runs: [{ text: "Fixes", bold: false }] }]],
    ["#Fixes", [{ kind: "paragraph", runs: [{ text: "#Fixes", bold: false }] }]],
    ["####### Seven", [{ kind: "paragraph", runs: [{ text: "####### Seven", bold: false }] }]],
    [
      "• a **b** c",
      [
        {
          kind: "bullet",
          runs: [
            { text: "a ", bold: false },
            { text: "b", bold: true },
            { text: " c", bold: false },
          ],
        },
      ],
    ],
    ["-no blank", [{ kind: "paragraph", runs: [{ text: "-no blank", bold: false }] }]],
    [
      "a\r\n\r\n* b",
      [{ kind: "paragraph", runs: [{ text: "a", bold: false }] }, { kind: "gap" }, { kind: "bullet", runs: [{ text: "b", bold: false }] }],
    ],
    ["**un*closed**", [{ kind: "paragraph", runs: [{ text: "**un*closed**", bold: false }] }]],
  ])("%j", (notes, lines) => expect(parseNotes(notes)).toEqual(lines));

  it("notes of blanks only give the fixed line", () => {
    expect(parseNotes("  \r\n ")).toBeNull();
    useUpdateNoticeStore.getState().offer({ kind: "whatsnew", version: "1.0.0", notes: "  ", date: "", install: async () => {} });
    render(<UpdateNotice />);
    expect(screen.getByText("This update includes improvements and fixes.")).toBeTruthy();
  });

  it.each([
    ["2026-12-17T10:00:00Z", "December 17, 2026"],
    ["not a date", null],
    ["", null],
  ])("the date %j reads %j", (date, text) => expect(releaseDate(date)).toBe(text));
});

describe("the notice", () => {
  it("the preview shows the sample what's-new notice, and Got it closes it", () => {
    render(<UpdateNotice />);
    act(() => void window.dispatchEvent(new Event(PREVIEW_EVENT)));
    expect(screen.getByText("Corvu OS v1.0.34")).toBeTruthy();
    expect(screen.getByText("More natural voice")).toBeTruthy();
    expect(screen.getByText("instantly").tagName).toBe("STRONG");
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(useUpdateNoticeStore.getState()).toMatchObject({ open: false, notice: { version: "1.0.34" } });
  });

  it("a failed install returns both buttons without a message, and a retry tries again", async () => {
    let attempts = 0;
    useUpdateNoticeStore.getState().offer({
      kind: "available",
      version: "2.1.0",
      notes: "- faster",
      date: "",
      install: () => {
        attempts++;
        return Promise.reject(new Error("download failed"));
      },
    });
    render(<UpdateNotice />);
    fireEvent.click(screen.getByRole("button", { name: /Update & Restart/ }));
    expect(screen.getByRole("button", { name: /Updating…/ }).hasAttribute("disabled")).toBe(true);
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    await screen.findByRole("button", { name: /Update & Restart/ });
    expect(screen.getByRole("button", { name: "Later" })).toBeTruthy();
    expect(screen.queryByText(/download failed/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Update & Restart/ }));
    expect(attempts).toBe(2);
  });

  it("a background finding shows only the pill, which opens the notice", () => {
    render(
      <>
        <UpdateNotice />
        <UpdatePill />
      </>,
    );
    act(() => useUpdateNoticeStore.getState().found({ kind: "available", version: "2.1.0", notes: "", date: "", install: async () => {} }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByTitle("Corvu OS v2.1.0 available — click to update"));
    expect(screen.getByRole("dialog", { name: "Corvu OS v2.1.0" })).toBeTruthy();
    expect(screen.queryByTitle(/available/)).toBeNull();
  });
});
