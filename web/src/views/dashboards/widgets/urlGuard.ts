// Which addresses a widget may fetch by itself. Widget configurations can be written by
// companions, so a configured address must not reach this computer or the user's network: only
// https, never loopback, link-local, private, shared or multicast hosts, never a name that means
// this machine or the local network. The page cannot see what a public name resolves to; the
// request goes without credentials and refuses redirects, so a public address cannot bounce it in.

function ipv4Private(parts: number[]): boolean {
  const [a, b] = [parts[0]!, parts[1]!];
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 192 && b === 0 && parts[2] === 0) ||
    (a === 198 && (b === 18 || b === 19)) ||
    a >= 224
  );
}

function parseIpv4(host: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p <= 255) ? parts : null;
}

function ipv6Private(host: string): boolean {
  const h = host.toLowerCase();
  if (h === "::" || h === "::1") return true;
  // An IPv4 address inside IPv6 (mapped, or the old compatible form) is judged as that address.
  const mapped = /^::(?:ffff:)?([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(h);
  if (mapped) {
    const hi = parseInt(mapped[1]!, 16);
    const lo = parseInt(mapped[2]!, 16);
    return ipv4Private([hi >> 8, hi & 255, lo >> 8, lo & 255]);
  }
  const dotted = /^::(?:ffff:)?(\d+\.\d+\.\d+\.\d+)$/.exec(h);
  if (dotted) return ipv4Private(parseIpv4(dotted[1]!) ?? [0, 0, 0, 0]);
  const first = parseInt(h.split(":")[0] || "0", 16);
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80 || (first & 0xff00) === 0xff00;
}

/** Why a widget may not fetch this address, as a sentence; null when it may. */
export function widgetUrlProblem(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return `"${address}" isn't a web address this widget can fetch.`;
  }
  const shown = url.origin === "null" ? address : `${url.origin}/`;
  if (url.protocol !== "https:") return `This widget only fetches https addresses; ${shown} was not fetched.`;
  if (url.username || url.password) return "This widget doesn't fetch addresses that carry a user name or password.";
  // URL parsing already turned numeric forms such as 2130706433 or 0x7f.1 into dotted IPv4.
  const host = url.hostname.replace(/\.$/, "").toLowerCase();
  const local = "widgets only read public addresses, never this computer or your local network";
  if (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    host.endsWith(".local") ||
    host.endsWith(".internal") ||
    (!host.includes(".") && !host.startsWith("["))
  ) {
    return `This widget can't fetch ${shown}: ${local}.`;
  }
  const v4 = parseIpv4(host);
  if (v4 && ipv4Private(v4)) return `This widget can't fetch ${shown}: ${local}.`;
  if (host.startsWith("[") && ipv6Private(host.slice(1, -1))) return `This widget can't fetch ${shown}: ${local}.`;
  return null;
}

/** The widget's own fetch of a configured address: checked, without cookies or token, no redirects. */
export async function fetchWidgetJson(address: string): Promise<unknown> {
  const problem = widgetUrlProblem(address);
  if (problem) throw new Error(problem);
  const res = await fetch(address, { method: "GET", credentials: "omit", redirect: "error", referrerPolicy: "no-referrer" });
  if (!res.ok) throw new Error(`The address answered ${res.status}.`);
  return res.json();
}
