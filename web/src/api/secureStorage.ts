// Where the refresh token lives: the OS credential store inside the desktop app, local storage in
// a plain browser or when the credential store fails. None of these ever reject to the caller.
import { isDesktopApp, rawInvoke } from "../native/ipc";

export const REFRESH_KEY = "corvu_refresh";

function localGet(): string | null {
  try {
    return localStorage.getItem(REFRESH_KEY);
  } catch {
    return null;
  }
}

function localSet(token: string): void {
  try {
    localStorage.setItem(REFRESH_KEY, token);
  } catch {
    /* storage unavailable: nothing more we can do */
  }
}

function localRemove(): void {
  try {
    localStorage.removeItem(REFRESH_KEY);
  } catch {
    /* storage unavailable */
  }
}

export async function setRefreshToken(token: string): Promise<void> {
  if (!isDesktopApp()) {
    localSet(token);
    return;
  }
  try {
    await rawInvoke("keychain_set", { key: REFRESH_KEY, value: token });
    localRemove();
  } catch (e) {
    console.warn("[secureStorage] keychain_set failed, using localStorage", e);
    // An older token must not survive in the credential store next to the new local one.
    try {
      await rawInvoke("keychain_delete", { key: REFRESH_KEY });
    } catch {
      /* ignored */
    }
    localSet(token);
  }
}

export async function getRefreshToken(): Promise<string | null> {
  if (!isDesktopApp()) return localGet();
  const local = localGet();
  if (local) {
    // Moves the copy into the credential store (and drops the local one once it is accepted).
    await setRefreshToken(local);
    return local;
  }
  try {
    const value = await rawInvoke<unknown>("keychain_get", { key: REFRESH_KEY });
    return typeof value === "string" && value !== "" ? value : null;
  } catch (e) {
    console.warn("[secureStorage] keychain_get failed", e);
    return null;
  }
}

export async function deleteRefreshToken(): Promise<void> {
  if (isDesktopApp()) {
    try {
      await rawInvoke("keychain_delete", { key: REFRESH_KEY });
    } catch (e) {
      console.warn("[secureStorage] keychain_delete failed", e);
    }
  }
  localRemove();
}
