// Apart from the other sign-in tests: here the live sea's module cannot be loaded at all.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test/fakes";
import LoginPage from "./LoginPage";

vi.mock("../../ui/backdrops/FlowWaveBackdrop", () => {
  throw new TypeError("Importing a module script failed.");
});

describe("the sign-in page's sea whose code cannot be loaded", () => {
  it("keeps the still sea and the form instead of raising a page error", async () => {
    installFakeShell({});
    const raised: unknown[] = [];
    const onError = (e: ErrorEvent) => raised.push(e.error);
    window.addEventListener("error", onError);
    try {
      render(
        <MemoryRouter initialEntries={["/login"]}>
          <LoginPage />
        </MemoryRouter>,
      );
      await act(async () => {
        await new Promise((r) => setTimeout(r, 100));
      });
      expect(screen.getByTestId("static-sea-backdrop")).toBeTruthy();
      expect(screen.getByLabelText("Email")).toBeTruthy();
      expect(raised).toEqual([]);
    } finally {
      window.removeEventListener("error", onError);
    }
  });
});
