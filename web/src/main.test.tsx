// The page started the way the program starts it: services in order, then the sign-in page.
import { act, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell, keychainHandlers, stubFetch } from "./test/fakes";
import { reportingClient } from "./shell/boot/reporting";
import { webglStatus } from "./state/webgl";
import { startPage } from "./shell/boot/start";

describe("page start", () => {
  it("in the app, a signed-out window starts its services and lands on the sign-in page", async () => {
    installFakeShell({
      ...keychainHandlers(new Map()),
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      "plugin:app|version": () => "2.0.12",
    });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    window.history.replaceState(null, "", "/");
    const root = document.createElement("div");
    document.body.append(root);
    let page: ReturnType<typeof startPage> | undefined;
    await act(async () => {
      page = startPage(root);
    });
    expect(await screen.findByRole("heading", { name: /CORVU_OS/ })).toBeTruthy();
    expect(window.location.pathname).toBe("/login");
    expect(webglStatus.getState().status).toBe("unavailable");
    expect(reportingClient()?.enabled).toBe(false);
    expect(seen).toHaveLength(0);
    // Unmount inside act so no render work is left for after the environment is torn down.
    act(() => page?.unmount());
    root.remove();
  });
});
