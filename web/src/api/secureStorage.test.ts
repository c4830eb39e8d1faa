import { describe, expect, it, vi } from "vitest";
import { REFRESH_KEY, deleteRefreshToken, getRefreshToken, setRefreshToken } from "./secureStorage";
import { installFakeShell, keychainHandlers } from "../test/fakes";

describe("refresh-token storage", () => {
  it("in the app, a local copy moves into the credential store on the first read", async () => {
    const store = new Map<string, string>();
    installFakeShell(keychainHandlers(store));
    localStorage.setItem(REFRESH_KEY, "from-local");
    expect(await getRefreshToken()).toBe("from-local");
    expect(store.get(REFRESH_KEY)).toBe("from-local");
    expect(localStorage.getItem(REFRESH_KEY)).toBeNull();
    expect(await getRefreshToken()).toBe("from-local");
  });

  it("a failing credential store leaves the token in local storage and no entry behind", async () => {
    const store = new Map([[REFRESH_KEY, "older"]]);
    installFakeShell(keychainHandlers(store, { failSet: true }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await setRefreshToken("newer");
    expect(localStorage.getItem(REFRESH_KEY)).toBe("newer");
    expect(store.has(REFRESH_KEY)).toBe(false);
    expect(warn).toHaveBeenCalledWith("[secureStorage] keychain_set failed, using localStorage", expect.any(Error));
  });

  it("an empty or failing read yields null", async () => {
    installFakeShell({ keychain_get: () => "" });
    expect(await getRefreshToken()).toBeNull();
    installFakeShell({
      keychain_get: () => {
        throw "keychain get: locked";
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await getRefreshToken()).toBeNull();
  });

  it("delete removes every copy, and in a browser only local storage is used", async () => {
    const store = new Map([[REFRESH_KEY, "k"]]);
    installFakeShell(keychainHandlers(store));
    localStorage.setItem(REFRESH_KEY, "l");
    await deleteRefreshToken();
    expect(store.size).toBe(0);
    expect(localStorage.getItem(REFRESH_KEY)).toBeNull();

    delete window.__CORVU_IPC__;
    const { resetDesktopProbeForTests } = await import("../native/ipc");
    resetDesktopProbeForTests();
    await setRefreshToken("b");
    expect(localStorage.getItem(REFRESH_KEY)).toBe("b");
    expect(await getRefreshToken()).toBe("b");
  });
});
