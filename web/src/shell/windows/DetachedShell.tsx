// A pop-out window's page: its own header with the dock button, the panel's content at its own
// zoom, and the toaster (which shows nothing here: notifications live in the main window).
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { useParams } from "react-router";
import { isDesktopApp, listenEvent, requestDock, windowChange } from "../../queries/desktop";
import { findCompanionPlace, useSwarmStore } from "../../state/world";
import { Icon } from "../../ui/icons";
import { dockPanel } from "../../ui/useDetachable";
import { ACTIVE_DASHBOARD_KEY, DETACHED_ZOOM_KEY, readStored, writeStored } from "../../state/stored";
import "../shell.css";

const CanvasView = lazy(() => import("../../views/canvas/CanvasView"));
const ChatPanel = lazy(() => import("../../companions/chat/ChatPanel"));
const ArtifactWindowContent = lazy(() => import("../../companions/artifacts/ArtifactWindowContent"));
const CustomDashboardView = lazy(() => import("../../views/dashboards/CustomDashboardView"));
const AgentToaster = lazy(() => import("../notifications/AgentToaster"));

export const DETACHED_ZOOM_DEFAULT = 1.15;
export const CLOSE_DOCK_DELAY_MS = 80;

export function initialDetachedZoom(): number {
  const v = Number(readStored(DETACHED_ZOOM_KEY));
  return readStored(DETACHED_ZOOM_KEY) !== null && Number.isFinite(v) && v > 0 ? v : DETACHED_ZOOM_DEFAULT;
}

/** The next pop-out zoom for a key press, or null when the key is not a zoom key. */
export function detachedZoomStep(zoom: number, e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "key">): number | null {
  if (!(e.ctrlKey || e.metaKey)) return null;
  const round = (n: number) => Math.round(n * 100) / 100;
  if (e.key === "=" || e.key === "+") return round(Math.min(2, zoom + 0.1));
  if (e.key === "-") return round(Math.max(0.7, zoom - 0.1));
  if (e.key === "0") return DETACHED_ZOOM_DEFAULT;
  return null;
}

function content(panelType: string, panelId: string): ReactNode {
  switch (panelType) {
    case "chat":
      return <ChatPanel companionId={panelId} />;
    case "artifact":
      return panelId === "" || panelId === "none" ? (
        <p className="detached-empty">No artifact selected.</p>
      ) : (
        <ArtifactWindowContent key={panelId} artifactId={panelId} />
      );
    case "dashboard":
      return <CustomDashboardView key={panelId} />;
    case "canvas":
      return <CanvasView key={panelId} />;
    default:
      return <p className="detached-empty">{`Unknown panel type: ${panelType}`}</p>;
  }
}

export default function DetachedShell() {
  const params = useParams();
  const panelType = params.panelType ?? "";
  const panelId = params.panelId ?? "";
  const [zoom, setZoom] = useState(initialDetachedZoom);
  // The chat and artifact panels fill the window and scroll inside themselves.
  const fills = panelType === "chat" || panelType === "artifact";
  const label = useSwarmStore((s) =>
    panelType === "chat" ? (findCompanionPlace(s.orchestrators, panelId)?.label ?? (panelId === "corvu" ? "Corvu" : undefined)) : undefined,
  );

  if ((panelType === "dashboard" || panelType === "canvas") && panelId) writeStored(ACTIVE_DASHBOARD_KEY, panelId);

  useEffect(() => {
    if (label && isDesktopApp()) void windowChange("set_title", `Chat — ${label}`).catch(() => undefined);
  }, [label]);

  // Closing the window docks its panel: the close is held, the main window told, then the window goes.
  useEffect(() => {
    if (!isDesktopApp()) return;
    const off = listenEvent<unknown>("window-close-requested", () => {
      requestDock({ panelType, panelId });
      // "destroy", not "close": a close would be held again.
      setTimeout(() => void windowChange("destroy").catch(() => undefined), CLOSE_DOCK_DELAY_MS);
    });
    return () => void off.then((f) => f());
  }, [panelType, panelId]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const next = detachedZoomStep(zoom, e);
      if (next === null) return;
      e.preventDefault();
      setZoom(next);
      writeStored(DETACHED_ZOOM_KEY, String(next));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [zoom]);

  return (
    <div className="detached-shell" data-testid="detached-shell">
      <header className="detached-header">
        <span className="wordmark">
          CORVU_OS<sup>TM</sup>
        </span>
        <button type="button" className="detached-dock" title="Dock back into main window" onClick={() => dockPanel(panelType, panelId)}>
          <Icon name="dock" size={12} />
          Dock
        </button>
      </header>
      <div className={`detached-content${fills ? " detached-fill" : ""}`}>
        <div
          style={{
            transform: `scale(${zoom})`,
            transformOrigin: "0 0",
            width: `${100 / zoom}%`,
            height: fills ? `${100 / zoom}%` : undefined,
          }}
          data-zoom={zoom}
        >
          <Suspense fallback={null}>{content(panelType, panelId)}</Suspense>
        </div>
      </div>
      <Suspense fallback={null}>
        <AgentToaster />
      </Suspense>
    </div>
  );
}
