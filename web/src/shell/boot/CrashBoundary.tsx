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

interface Props {
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
}

export class CrashBoundary extends Component<Props, State> {
  override state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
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
