import { describe, expect, it, vi } from "vitest";
import { pageCode } from "./pageCode";

const settle = (p: Promise<unknown>) =>
  Promise.race([
    p.then(
      () => "loaded",
      () => "failed",
    ),
    new Promise((r) => setTimeout(() => r("pending"), 30)),
  ]);

describe("pageCode", () => {
  it("passes a failed load on as a page error, unless the page is leaving, and only while it is", async () => {
    const fails = pageCode(() => Promise.reject(new TypeError("Importing a module script failed.")));
    const loads = pageCode(() => Promise.resolve({ default: "page" }));
    expect(await settle(fails())).toBe("failed");
    expect(await settle(loads())).toBe("loaded");

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      window.dispatchEvent(new Event("beforeunload"));
      const cut = fails();
      vi.useRealTimers();
      // Cut off by the page's own navigation: it waits for the new document instead of crashing.
      expect(await settle(cut)).toBe("pending");
      expect(await settle(loads())).toBe("loaded");
    } finally {
      vi.useRealTimers();
    }

    // A navigation that never came: once its grace is over a failure is an error again.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    window.dispatchEvent(new Event("beforeunload"));
    vi.advanceTimersByTime(5_000);
    vi.useRealTimers();
    expect(await settle(fails())).toBe("failed");
  });
});
