// The pop-out, zoom and dashboard choices the page keeps in local storage, and reading and writing a
// stored key where storage may be refused.
export const DETACHED_CHATS_KEY = "corvu_detached_chats";
export const DETACHED_ZOOM_KEY = "corvu_detached_zoom";
export const ZOOM_KEY = "corvu-zoom-level";
export const ACTIVE_DASHBOARD_KEY = "corvu_active_dashboard";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable: the choice lasts this session only */
  }
}

/** The companion ids listed in `corvu_detached_chats`; nothing for an unreadable value. */
export function storedDetachedChats(): string[] {
  try {
    const v: unknown = JSON.parse(readStored(DETACHED_CHATS_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : [];
  } catch {
    return [];
  }
}
