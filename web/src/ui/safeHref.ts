// Which links may leave the page, and how. Links from messages and documents are data: only
// web, mail, phone and SMS addresses are made clickable, and only absolute ones.
import { isDesktopApp, shellOpen } from "../queries/desktop";

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:", "sms:"]);

/** The input unchanged when it is an absolute link of an allowed scheme; otherwise nothing. */
export function toSafeHref(href: string | null | undefined): string | undefined {
  if (!href) return undefined;
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return undefined;
  }
  return LINK_SCHEMES.has(url.protocol) ? href : undefined;
}

function openInNewTab(href: string): void {
  window.open(href, "_blank", "noopener,noreferrer");
}

export function openSafeHref(href: string | null | undefined): void {
  const safe = toSafeHref(href);
  if (!safe) return;
  if (isDesktopApp()) void shellOpen(safe.trim()).catch(() => undefined);
  else openInNewTab(safe.trim());
}

/** Parses an address the page opens outside itself and refuses anything but https (or http to this machine). */
export function validateExternalUrl(text: string): URL {
  const url = new URL(text);
  if (url.username || url.password) throw new Error("External URL contains embedded credentials");
  if (!url.hostname) throw new Error("External URL has no hostname");
  const local = url.hostname === "localhost" || url.hostname === "127.0.0.1";
  if (!(url.protocol === "https:" || (url.protocol === "http:" && local))) {
    throw new Error(`External URL uses disallowed protocol: ${url.protocol}`);
  }
  return url;
}

export async function openExternalUrl(text: string): Promise<void> {
  const url = validateExternalUrl(text);
  try {
    await shellOpen(url.toString());
  } catch {
    openInNewTab(url.toString());
  }
}

/** A same-page path from data: trimmed, starting with one "/", without backslashes; else nothing. */
export function toSafeInternalPath(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  const p = path.trim();
  if (!p.startsWith("/") || p.startsWith("//") || p.includes("\\")) return undefined;
  return p;
}
