// Apart from the other sign-in tests: the live sea's module is loaded once per test file.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/fakes";
import LoginPage from "./LoginPage";

// The live sea's module stands in for the engine, so the test can tell when its code was asked for.
const seaLoads = vi.hoisted(() => ({ count: 0 }));
vi.mock("../../ui/backdrops/FlowWaveBackdrop", () => {
  seaLoads.count += 1;
  return { default: () => <div data-testid="flow-wave-backdrop" /> };
});

describe("the sign-in page's sea", () => {
  it("paints with the still sea and asks for the live one's code only after that paint", async () => {
    installFakeShell({});
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    try {
      render(
        <MemoryRouter initialEntries={["/login"]}>
          <LoginPage />
        </MemoryRouter>,
      );
      // Tasks run, but no frame has been painted yet.
      await act(async () => {
        await new Promise((r) => setTimeout(r, 20));
      });
      expect(screen.getByTestId("static-sea-backdrop")).toBeTruthy();
      expect(screen.queryByTestId("flow-wave-backdrop")).toBeNull();
      expect(seaLoads.count).toBe(0);
      // The frame is painted; the task queued behind it swaps in the live sea.
      await act(async () => {
        for (const cb of frames.splice(0)) cb(performance.now());
        await new Promise((r) => setTimeout(r, 0));
      });
      expect(await screen.findByTestId("flow-wave-backdrop")).toBeTruthy();
      expect(seaLoads.count).toBe(1);
    } finally {
      raf.mockRestore();
    }
  });
});
