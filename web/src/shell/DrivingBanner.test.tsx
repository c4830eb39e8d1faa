import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../test/fakes";
import DrivingBanner, { bannerLabel, HIDE_DELAY_MS, INITIAL_BANNER } from "./DrivingBanner";

describe("the banner's label", () => {
  it.each([
    [{ stopped: true, drivingShown: true, actor: "Ada" }, "Stopped — Ada's hands are off"],
    [{ watching: true, actor: "Ada" }, "Ada is watching"],
    [{ watching: true, drivingShown: true }, "A companion is driving"],
    [{ drivingShown: true, actor: "Nova" }, "Nova is driving"],
  ])("%o reads %s", (state, label) => expect(bannerLabel({ ...INITIAL_BANNER, ...state })).toBe(label));
});

describe("the banner over native events", () => {
  let shell: FakeShell;
  const mode = () => screen.getByTestId("driving-banner").getAttribute("data-mode");
  const drive = (p: Record<string, unknown>) => act(() => shell.emit("corvu-driving", { active: false, action: "", stopped: false, ...p }));

  beforeEach(async () => {
    vi.useFakeTimers();
    shell = installFakeShell({ local_panic_stop: () => null, local_driving_resume: () => null, local_watch_stop: () => null });
    render(<DrivingBanner />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  });
  afterEach(() => vi.useRealTimers());

  it("an inactive event leaves the banner up for 2,500 ms, and an active one within that time keeps it", () => {
    drive({ active: true, action: "Clicking Save", actor: "Ada" });
    expect(screen.getByText("Ada is driving")).toBeTruthy();
    expect(screen.getByText("Clicking Save")).toBeTruthy();
    drive({});
    act(() => void vi.advanceTimersByTime(HIDE_DELAY_MS - 1));
    drive({ active: true, action: "Typing" });
    act(() => void vi.advanceTimersByTime(HIDE_DELAY_MS));
    expect(mode()).toBe("driving");
    drive({});
    act(() => void vi.advanceTimersByTime(HIDE_DELAY_MS));
    expect(mode()).toBe("hidden");
  });

  it("Stop calls the stop switch and shows Resume at once; Resume hides the banner at once", () => {
    drive({ active: true, action: "Clicking", actor: "Ada" });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["local_panic_stop"]);
    expect(screen.getByText("Stopped — Ada's hands are off")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["local_panic_stop", "local_driving_resume"]);
    expect(mode()).toBe("hidden");
  });

  it("a stopped event cancels a pending hide, so Resume stays while the switch is on", () => {
    drive({ active: true, action: "Clicking", actor: "Ada" });
    drive({});
    drive({ action: "stopped", stopped: true });
    act(() => void vi.advanceTimersByTime(HIDE_DELAY_MS * 2));
    expect(mode()).toBe("stopped");
    expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy();
  });

  it("watching alone offers Stop watching; driving meanwhile shows the driving form until it hides", () => {
    act(() => shell.emit("corvu-watching", { active: true, actor: "Nova" }));
    expect(screen.getByText("Nova is watching")).toBeTruthy();
    expect(screen.getByText("following along")).toBeTruthy();
    drive({ active: true, action: "Scrolling" });
    expect(mode()).toBe("driving");
    drive({});
    act(() => void vi.advanceTimersByTime(HIDE_DELAY_MS));
    expect(mode()).toBe("watching");
    fireEvent.click(screen.getByRole("button", { name: "Stop watching" }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["local_watch_stop"]);
    expect(mode()).toBe("hidden");
  });
});
