// Crash reports. The client is created switched off: nothing leaves the machine unless the user
// presses "Send Report", and sending is on only until that one report is delivered (≤ 2 s).
import { appVersion, getHostPlatform, isDesktopApp, osFromUserAgent } from "../../queries/desktop";
import { webglStatus } from "../../state/webgl";

export interface CrashReport {
  message: string;
  name: string;
  stack: string | null;
  tags: Record<string, string>;
  release: string | null;
  environment: string;
  timestamp: string;
}

/** Delivers one report; resolves when the service accepted it. */
export type ReportTransport = (report: CrashReport) => Promise<void>;

export interface ReportingSettings {
  dsn: string;
  environment: string;
  sendDefaultPii: boolean;
}

export const FLUSH_LIMIT_MS = 2_000;

export class ReportingClient {
  enabled = false;
  release: string | null = null;
  readonly tags: Record<string, string> = {};
  private pending: Promise<void>[] = [];

  constructor(
    readonly settings: ReportingSettings,
    private readonly transport: ReportTransport,
  ) {}

  setTag(key: string, value: string): void {
    this.tags[key] = value;
  }

  captureException(error: unknown): void {
    if (!this.enabled) return;
    const e = error instanceof Error ? error : new Error(String(error));
    const report: CrashReport = {
      message: e.message,
      name: e.name,
      stack: e.stack ?? null,
      tags: { ...this.tags },
      release: this.release,
      environment: this.settings.environment,
      timestamp: new Date().toISOString(),
    };
    this.pending.push(this.transport(report).catch(() => undefined));
  }

  /** Waits for every held report, at most `timeoutMs`. */
  async flush(timeoutMs: number): Promise<void> {
    const held = this.pending;
    this.pending = [];
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([
      Promise.allSettled(held),
      new Promise<void>((resolve) => {
        timer = setTimeout(resolve, timeoutMs);
      }),
    ]);
    clearTimeout(timer);
  }
}

/** POSTs the report as JSON to the configured address; without one nothing is sent. */
function httpTransport(dsn: string): ReportTransport {
  return async (report) => {
    if (!dsn) return;
    await fetch(dsn, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(report) });
  };
}

let client: ReportingClient | null = null;

export function reportingClient(): ReportingClient | null {
  return client;
}

export function setupErrorReporting(transport?: ReportTransport): ReportingClient {
  const dsn = (import.meta.env.VITE_CORVU_REPORT_DSN as string | undefined) ?? "";
  const c = new ReportingClient({ dsn, environment: "production", sendDefaultPii: false }, transport ?? httpTransport(dsn));
  client = c;
  c.setTag("os", osFromUserAgent());
  c.setTag("webgl", webglStatus.getState().status);
  webglStatus.subscribe((s) => c.setTag("webgl", s.status));
  void getHostPlatform()
    .then((p) => c.setTag("os", p.os))
    .catch(() => undefined);
  if (isDesktopApp()) {
    void appVersion()
      .then((version) => {
        c.release = `corvu-desktop@${version}`;
        c.setTag("app_version", String(version));
      })
      .catch(() => undefined);
  }
  return c;
}

/** Sends one report for the error, with the user's consent already given. */
export async function sendCrashReport(error: unknown): Promise<void> {
  const c = client;
  if (!c) return;
  c.enabled = true;
  try {
    c.captureException(error);
    await c.flush(FLUSH_LIMIT_MS);
  } finally {
    c.enabled = false;
  }
}
