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

// Bumped by every deletion. A write that began before a deletion (a refresh still on its way, a
// migration started by the sign-out's own read) must not bring the token back afterwards.
let generation = 0;

/** The current storage generation; pass it to `setRefreshToken` to make the write conditional. */
export function tokenGeneration(): number {
  return generation;
}

async function keychainDeleteQuietly(): Promise<void> {
  try {
    await rawInvoke("keychain_delete", { key: REFRESH_KEY });
  } catch {
    /* ignored */
  }
}

/**
 * Stores the refresh token. With `since`, nothing is written when a deletion happened after that
 * generation was read, and a credential-store write that raced a deletion is undone.
 */
export async function setRefreshToken(token: string, since: number = generation): Promise<void> {
  if (since !== generation) return;
  if (!isDesktopApp()) {
    localSet(token);
    return;
  }
  try {
    await rawInvoke("keychain_set", { key: REFRESH_KEY, value: token });
    if (since !== generation) {
      await keychainDeleteQuietly();
      return;
    }
    localRemove();
  } catch (e) {
    console.warn("[secureStorage] keychain_set failed, using localStorage", e);
    // An older token must not survive in the credential store next to the new local one.
    await keychainDeleteQuietly();
    if (since !== generation) return;
    localSet(token);
  }
}

/**
 * Reads the refresh token. Inside the app a local copy is moved into the credential store, unless
 * `migrate` is false (the sign-out's read, which must not write anything).
 */
export async function getRefreshToken(opts: { migrate?: boolean } = {}): Promise<string | null> {
  if (!isDesktopApp()) return localGet();
  const local = localGet();
  if (local) {
    if (opts.migrate === false) return local;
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
  generation += 1;
  localRemove();
  if (isDesktopApp()) {
    try {
      await rawInvoke("keychain_delete", { key: REFRESH_KEY });
    } catch (e) {
      console.warn("[secureStorage] keychain_delete failed", e);
    }
  }
  localRemove();
}
