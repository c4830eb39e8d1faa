// Every test starts in a plain browser with empty storage and fresh module state.
import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { resetClientStateForTests } from "../api/client";
import { resetDesktopProbeForTests } from "../native/ipc";
import { resetPlatformForTests } from "../native/platform";
import { resetWebglForTests } from "../state/webgl";

// Lazily loaded pages take longer on a loaded machine; waiting is event-driven, so this costs nothing when fast.
configure({ asyncUtilTimeout: 15_000 });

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
