// The sign-in part of connecting an integration: where the service's sign-in page opens (a
// sign-in window in the desktop app, the system browser for services that refuse embedded pages,
// a popup in a plain browser) and the poll that notices the connection and closes the page.
import { createWebviewWindow, isDesktopApp, WEBVIEW_WINDOW_OPTIONS, windowChange, windowQuery } from "../../queries/desktop";
import { fetchConnections } from "../../queries/integrations";
import { openExternalUrl, validateExternalUrl } from "../../ui/safeHref";
import { OAUTH_HEIGHT, OAUTH_WIDTH, SYSTEM_BROWSER_TOOLKITS, oauthLabel, oauthWindowPlace } from "./catalog";

export const POLL_LIMIT_MS = 300_000;
export const WINDOW_POLL_MS = 1_500;
export const BROWSER_POLL_MS = 2_000;

/** Opened inside the click (a popup opened later is blocked): 480×640, centred on the window. */
export function preopenPopup(): Window | null {
  const left = Math.round(window.screenX + (window.outerWidth - OAUTH_WIDTH) / 2);
  const top = Math.round(window.screenY + (window.outerHeight - OAUTH_HEIGHT) / 2);
  return window.open(
    "about:blank",
    "_blank",
    `width=${OAUTH_WIDTH},height=${OAUTH_HEIGHT},left=${left},top=${top},menubar=no,toolbar=no,location=no,status=no,scrollbars=yes`,
  );
}

async function windowPlace(): Promise<{ x: number; y: number } | null> {
  try {
    const [scale, pos, size] = await Promise.all([
      windowQuery<number>("scale_factor"),
      windowQuery<{ x: number; y: number }>("outer_position"),
      windowQuery<{ width: number; height: number }>("outer_size"),
    ]);
    if (typeof scale !== "number" || typeof pos?.x !== "number" || typeof size?.width !== "number") return null;
    return oauthWindowPlace(scale || 1, pos, size);
  } catch {
    return null;
  }
}

/** Opens the sign-in window; answers its label. */
export async function openOAuthWindow(toolkit: string, address: string): Promise<string> {
  const label = oauthLabel(toolkit, Date.now());
  const place = await windowPlace();
  await createWebviewWindow(label, {
    url: address,
    title: `Connect ${toolkit}`,
    width: OAUTH_WIDTH,
    height: OAUTH_HEIGHT,
    ...(place ? { x: place.x, y: place.y } : { center: true }),
    resizable: false,
    alwaysOnTop: true,
    ...WEBVIEW_WINDOW_OPTIONS,
  });
  return label;
}

/** A window the shell no longer knows is gone. */
async function windowGone(label: string): Promise<boolean> {
  try {
    await windowQuery("is_visible", label);
    return false;
  } catch {
    return true;
  }
}

export interface PollHooks {
  /** The page (window or popup) was closed before the connection appeared. */
  onClosedEarly: () => void;
  onConnected: () => void;
}

function pollUntil(toolkit: string, everyMs: number, pageGone: () => Promise<boolean>, closePage: () => void, hooks: PollHooks): void {
  const started = Date.now();
  let busy = false;
  const timer = setInterval(() => {
    if (busy) return;
    if (Date.now() - started > POLL_LIMIT_MS) {
      clearInterval(timer);
      return;
    }
    busy = true;
    void (async () => {
      try {
        if (await pageGone()) {
          clearInterval(timer);
          // One last look: a sign-in that finished as the page closed still counts.
          const list = await fetchConnections().catch(() => []);
          if (list.some((c) => c.composio_toolkit === toolkit && c.status === "connected")) hooks.onConnected();
          else hooks.onClosedEarly();
          return;
        }
        const list = await fetchConnections();
        if (list.some((c) => c.composio_toolkit === toolkit && c.status === "connected")) {
          clearInterval(timer);
          closePage();
          hooks.onConnected();
        }
      } catch {
        /* a failed poll is tried again at the next tick */
      } finally {
        busy = false;
      }
    })();
  }, everyMs);
}

/**
 * Opens the sign-in page for `address` and polls. Throws (before opening anything) when the
 * address is not one the page may open.
 */
export async function openSignIn(toolkit: string, address: string, popup: Window | null, hooks: PollHooks): Promise<void> {
  validateExternalUrl(address);
  if (isDesktopApp()) {
    if (SYSTEM_BROWSER_TOOLKITS.has(toolkit)) {
      await openExternalUrl(address);
      pollUntil(
        toolkit,
        BROWSER_POLL_MS,
        async () => false,
        () => undefined,
        hooks,
      );
      return;
    }
    const label = await openOAuthWindow(toolkit, address);
    pollUntil(
      toolkit,
      WINDOW_POLL_MS,
      () => windowGone(label),
      () => void windowChange("destroy", undefined, label).catch(() => undefined),
      hooks,
    );
    return;
  }
  let page = popup && !popup.closed ? popup : null;
  if (page) page.location.href = address;
  else page = window.open(address, "_blank", "noopener,noreferrer");
  // With "noopener" there is no handle to watch or close; the poll still notices the connection.
  const handle = page;
  pollUntil(
    toolkit,
    BROWSER_POLL_MS,
    async () => !!handle && handle.closed,
    () => {
      try {
        handle?.close();
      } catch {
        /* already gone */
      }
    },
    hooks,
  );
}
