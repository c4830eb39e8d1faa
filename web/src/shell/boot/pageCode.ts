// Loading a page's code on its first use.

// Set once the page starts leaving for another document (signing out sets the route and then
// loads "/login" afresh): a page's code still loading then is cut off, which is no page error.
let leaving = false;
let leavingTimer: ReturnType<typeof setTimeout> | undefined;
if (typeof window !== "undefined") {
  window.addEventListener("beforeunload", () => {
    leaving = true;
    // Still here a while later: that navigation did not happen after all.
    if (leavingTimer !== undefined) clearTimeout(leavingTimer);
    leavingTimer = setTimeout(() => (leaving = false), 5_000);
  });
}

/** A page's code, loaded on first use; a load cut off by the page's own navigation waits for it. */
export function pageCode<T>(load: () => Promise<T>): () => Promise<T> {
  return () => load().catch((e: unknown) => (leaving ? new Promise<T>(() => {}) : Promise.reject(e)));
}
