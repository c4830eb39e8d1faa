// Every test starts in a plain browser with empty storage and fresh module state.
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { resetClientStateForTests } from "../api/client";
import { resetDesktopProbeForTests } from "../native/ipc";
import { resetPlatformForTests } from "../native/platform";
import { resetWebglForTests } from "../state/webgl";

// Lazily loaded pages take longer on a loaded machine; waiting is event-driven, so this costs nothing when fast.
configure({ asyncUtilTimeout: 15_000 });

// jsdom has no EventSource; the shell opens the tenant stream on mount. This one never connects,
// and tests that drive a stream stub their own.
if (typeof window !== "undefined" && !("EventSource" in globalThis)) {
  class QuietEventSource extends EventTarget {
    static readonly CONNECTING = 0;
    static readonly OPEN = 1;
    static readonly CLOSED = 2;
    readyState = 0;
    onopen: ((e: Event) => void) | null = null;
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: ((e: Event) => void) | null = null;
    constructor(readonly url: string) {
      super();
    }
    close() {
      this.readyState = 2;
    }
  }
  Object.defineProperty(globalThis, "EventSource", { value: QuietEventSource, writable: true, configurable: true });
}

afterEach(() => {
  // Files that render outside a browser (node environment) have none of the state below.
  if (typeof window === "undefined") return;
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  try {
    delete window.__CORVU_IPC__;
  } catch {
    /* the real injected object cannot be removed; its test file has a window of its own */
  }
  resetDesktopProbeForTests();
  resetPlatformForTests();
  resetClientStateForTests();
  resetWebglForTests();
  localStorage.clear();
  sessionStorage.clear();
});
