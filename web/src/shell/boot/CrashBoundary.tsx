// Catches errors thrown while the page draws itself and asks before sending a report.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { logFromWebview } from "../../queries/diagnostics";
import { sendCrashReport } from "./reporting";

/** The line the program's log gets for a crash: the error and the components it came through. */
export function crashLogLine(error: unknown, componentStack: string | null | undefined): string {
  const what = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  const where = (componentStack ?? "")
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(0, 6)
    .join(" < ");
  return where ? `${what} — in ${where}` : what;
}

/** How long after the page was asked to unload its cut-short imports are still put down to that:
 *  a navigation the shell turned away (an address handed to the browser) leaves the page here. */
export const LEAVING_MS = 5_000;

// WebKit's, Chromium's and Gecko's words for an import that did not load.
const IMPORT_FAILED =
  /Importing a module script failed|Failed to fetch dynamically imported module|error loading dynamically imported module/;

// The bundler's loader's words for a lazy chunk's stylesheet that did not load (a plain Error).
const STYLESHEET_FAILED = /^Unable to preload CSS for /;

/** An import that failed because the page is being replaced (a navigation or a reload cuts its
 *  pending loads short, the chunk's script or its stylesheet): no crash of the page, which is going. */
export function cutShortByLeaving(error: unknown, leavingSince: number | null, now: number): boolean {
  if (leavingSince === null || now - leavingSince >= LEAVING_MS) return false;
  if (error instanceof TypeError) return IMPORT_FAILED.test(error.message);
  return error instanceof Error && STYLESHEET_FAILED.test(error.message);
}

interface Props {
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class CrashBoundary extends Component<Props, State> {
  override state: State = { error: null, failed: false };
  private leavingSince: number | null = null;
  private onLeave = (): void => {
    this.leavingSince = Date.now();
  };
  private onShow = (): void => {
    this.leavingSince = null;
  };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  override componentDidMount(): void {
    window.addEventListener("beforeunload", this.onLeave);
    window.addEventListener("pageshow", this.onShow);
  }

  override componentWillUnmount(): void {
    window.removeEventListener("beforeunload", this.onLeave);
    window.removeEventListener("pageshow", this.onShow);
  }

  private leaving(error: unknown): boolean {
    return cutShortByLeaving(error, this.leavingSince, Date.now());
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    if (this.leaving(error)) return;
    console.error("[crash]", error, info.componentStack);
    // The crash screen is otherwise invisible in the program's log.
    logFromWebview("error", "crash", crashLogLine(error, info.componentStack));
  }

  private dismiss = (): void => {
    this.setState({ error: null, failed: false });
  };

  private send = (): void => {
    void sendCrashReport(this.state.error);
    this.setState({ error: null, failed: false });
  };

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    // The next page is on its way: nothing to ask about.
    if (this.leaving(this.state.error)) return null;
    return (
      <div className="crash-layer" role="alertdialog" aria-labelledby="crash-title">
        <div className="crash-card">
          <h1 id="crash-title" className="crash-title">
            Something went wrong
          </h1>
          <p className="crash-text">Would you like to send a crash report to help us fix this? No personal data is included.</p>
          <div className="crash-actions">
            <button type="button" className="pill pill-neutral" onClick={this.dismiss}>
              Dismiss
            </button>
            <button type="button" className="pill pill-accent" onClick={this.send}>
              Send Report
            </button>
          </div>
        </div>
      </div>
    );
  }
}
