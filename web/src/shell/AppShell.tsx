// The signed-in main window: one current view, the regions around it, the top bar, the toasts,
// and the main window's services. A personal account gets the world behind the views; a business
// account a plain page with its own navigation.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appVersion, isDesktopApp } from "../queries/desktop";
import { modulesFromUser, modulesManifestQuery, reportFocus, type ModuleRecord } from "../queries/shell";
import { companionsQuery } from "../queries/companions";
import { dashboardsQuery, type Dashboard } from "../queries/workspace";
import { useAuthStore } from "../state/auth";
import { panelKey, useDetachedPanelStore } from "../state/detachedPanels";
import { isBusinessTenant, tokenClaims } from "../state/session";
import { useSwarmStore } from "../state/world";
import { BUILT_VIEWS, CustomDashboardView, HOSTED_VIEWS, HostedPlaceholder } from "./hosted";
import { ModuleSkeleton } from "./ModuleSkeleton";
import { applyMarketplaceRule, focusPath, navItems, type Layout } from "./navigation";
import { ByoKeyNotice } from "./ByoKeyNotice";
import { installMainWindowSide } from "./windows/mainWindow";
import { useWindowZoom } from "./windows/useWindowZoom";
import { ACTIVE_DASHBOARD_KEY, writeStored } from "./windows/windowOptions";
import "./shell.css";

const CanvasView = lazy(() => import("../views/canvas/CanvasView"));
const BusinessDashboardView = lazy(() => import("../views/business/BusinessDashboardView"));
const TopAppBar = lazy(() => import("./topbar/TopAppBar"));
const AgentToaster = lazy(() => import("./notifications/AgentToaster"));
const KnowledgeView = lazy(() => import("../views/knowledge/KnowledgeView"));
const TenantEvents = lazy(() => import("../views/common/TenantEvents"));
const CompanionHuds = lazy(() => import("../companions/CompanionHuds"));
const CorvuPane = lazy(() => import("../companions/topology/CorvuPane"));

const MODULE_VIEW_IDS = new Set(Object.keys(HOSTED_VIEWS));

function writeSession(key: string, value: string): void {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    /* a one-shot hand-over that cannot be kept is lost */
  }
}

function navScopesOf(user: Record<string, unknown> | null): string[] | null {
  const s = user?.nav_scopes;
  return Array.isArray(s) ? s.filter((x): x is string => typeof x === "string") : null;
}

/** What the content area shows for a view, or null for nothing. */
function contentFor(view: string, layout: Layout, dashboards: readonly Dashboard[], library: LibraryInputs): ReactNode {
  if (view === "world") return layout === "business" ? <BusinessDashboardView /> : null;
  if (view === "settings")
    return layout === "business" ? (
      <HostedPlaceholder name="Settings" missing="The settings page (account, preferences, advanced configuration)" />
    ) : null;
  if (view === "knowledge" || view.startsWith("knowledge:")) {
    const id = view.startsWith("knowledge:") ? view.slice(10) : undefined;
    return <KnowledgeView openEntryId={id} onSelectEntry={library.onSelectEntry} onCloseEntry={library.onCloseEntry} />;
  }
  if (view.startsWith("dash:")) {
    const d = dashboards.find((x) => x.id === view.slice(5));
    return d?.view_type === "canvas" ? <CanvasView key={view} /> : <CustomDashboardView key={view} />;
  }
  const Built = BUILT_VIEWS[view];
  if (Built) return <Built />;
  const spec = MODULE_VIEW_IDS.has(view) ? HOSTED_VIEWS[view] : undefined;
  return spec ? <HostedPlaceholder name={spec.name} missing={spec.missing} inputs={spec.inputs} /> : null;
}

interface LibraryInputs {
  onSelectEntry: (id: string) => void;
  onCloseEntry: () => void;
}

const FirstRunConductor = lazy(() => import("./firstrun/FirstRunConductor"));

export default function AppShell() {
  const layout: Layout = isBusinessTenant() ? "business" : "personal";
  const user = useAuthStore((s) => s.user);
  const [view, setView] = useState("world");
  const [version, setVersion] = useState("");
  const [dashboards, setDashboards] = useState<Dashboard[]>([]);
  const [modules, setModules] = useState<ModuleRecord[]>([]);
  const [helpOpen, setHelpOpen] = useState(false);
  const [worldMounted, setWorldMounted] = useState(false);
  const panelSection = useSwarmStore((s) => s.panelSection);
  const focusedId = useSwarmStore((s) => s.orchestrators[s.focusIndex]?.id ?? "corvu");
  const chatPoppedOut = useDetachedPanelStore((s) => s.panels.has(panelKey("chat", focusedId)));
  const pending = useSwarmStore((s) => s.pendingKnowledgeOpen);
  const cardViewOpen = useSwarmStore((s) => s.cardViewOpen);
  const dashboardsRef = useRef(dashboards);
  dashboardsRef.current = dashboards;

  const navigate = useCallback((target: string) => {
    const next = applyMarketplaceRule(target);
    setView(next);
    if (next.startsWith("dash:")) writeStored(ACTIVE_DASHBOARD_KEY, next.slice(5));
  }, []);

  const refreshDashboards = useCallback(() => {
    dashboardsQuery.fetch().then(
      (list) => setDashboards(list),
      () => undefined,
    );
  }, []);

  // Start-up, in order: version, pop-out side and relays, (focus reports below), zoom, navigation
  // events, modules, dashboards, the refresh hook and the configuration events.
  useEffect(() => {
    let live = true;
    if (isDesktopApp()) {
      appVersion().then(
        (v) => live && setVersion(typeof v === "string" ? v : ""),
        () => undefined,
      );
    }
    const uninstall = installMainWindowSide();

    const onNavigateEvent = (e: Event) => {
      const d = (e as CustomEvent).detail as Record<string, unknown> | null | undefined;
      if (!d || typeof d !== "object") return;
      if (typeof d.filter === "string") writeSession("corvu_integrations_filter", d.filter);
      if (typeof d.commsTab === "string") {
        writeSession("corvu_comms_tab", d.commsTab);
        writeSession("corvu_comms_number", typeof d.commsNumber === "string" ? d.commsNumber : "");
        writeSession("corvu_comms_name", typeof d.commsName === "string" ? d.commsName : "");
        writeSession("corvu_comms_call_id", typeof d.commsCallId === "string" ? d.commsCallId : "");
      }
      if (typeof d.nav === "string") navigate(d.nav);
      else if (typeof d.path === "string") setView(d.path);
    };
    window.addEventListener("corvu-navigate", onNavigateEvent);

    const cached = modulesFromUser(useAuthStore.getState().user?.modules);
    if (cached) setModules(cached);
    else {
      modulesManifestQuery.fetch().then(
        (r) => live && setModules(r.modules ?? []),
        () => live && setModules([]),
      );
    }

    refreshDashboards();
    companionsQuery.fetch().then(
      (list) => live && useSwarmStore.getState().setOrchestratorsFromHelpers(list),
      () => undefined,
    );
    const w = window as unknown as { __refreshDashboards?: () => void };
    w.__refreshDashboards = refreshDashboards;
    const onConfig = (e: Event) => {
      const type = ((e as CustomEvent).detail as { type?: unknown } | null)?.type;
      if (type === "dashboard_changed" || type === "canvas_changed") refreshDashboards();
    };
    window.addEventListener("config-changed", onConfig);

    return () => {
      live = false;
      uninstall();
      window.removeEventListener("corvu-navigate", onNavigateEvent);
      window.removeEventListener("config-changed", onConfig);
      delete w.__refreshDashboards;
    };
  }, [navigate, refreshDashboards]);

  useWindowZoom(setView);

  // Focus reports: every change of the view or of the dashboards list.
  useEffect(() => {
    reportFocus(focusPath(view, dashboards)).catch(() => undefined);
  }, [view, dashboards]);

  // A document asked for elsewhere opens here: as its dashboard when one holds it.
  useEffect(() => {
    if (!pending) return;
    const d = dashboards.find((x) => x.knowledge_entry_id === pending);
    if (d) {
      setView(`dash:${d.id}`);
      writeStored(ACTIVE_DASHBOARD_KEY, d.id);
    } else {
      setView(`knowledge:${pending}`);
    }
    useSwarmStore.getState().clearPendingKnowledgeOpen();
  }, [pending, dashboards]);

  // After a sign-in the world starts at its first companion.
  const userId = typeof user?.id === "string" ? user.id : (tokenClaims().sub ?? null);
  useEffect(() => {
    if (!userId) return;
    const reset = () => {
      const w = useSwarmStore.getState();
      if (w.orchestrators.length > 0 && w.focusIndex !== 0) w.setFocusIndex(0);
    };
    reset();
    const stop = useSwarmStore.subscribe((s, prev) => {
      if (prev.orchestrators.length === 0 && s.orchestrators.length > 0) {
        reset();
        stop();
      }
    });
    const timer = setTimeout(stop, 20_000);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [userId]);

  const libraryOpen = view === "knowledge" || view.startsWith("knowledge:");
  const personalSettings = layout === "personal" && view === "settings";
  const worldHidden = layout === "business" || (view !== "world" && !(libraryOpen && layout === "personal") && !personalSettings);
  const switcherHidden = worldHidden || (libraryOpen && layout === "personal") || (user !== null && user.onboarding_complete !== true);
  const worldShowing = layout === "personal" && (view === "world" || personalSettings);
  const dockHidden = chatPoppedOut || view === "communications";

  useEffect(() => {
    useSwarmStore.getState().setWorldViewHidden(worldHidden);
    useSwarmStore.getState().setSwitcherHidden(switcherHidden);
  }, [worldHidden, switcherHidden]);

  useEffect(() => {
    if (worldShowing && !worldMounted) setWorldMounted(true);
  }, [worldShowing, worldMounted]);

  const items = useMemo(() => navItems(layout, modules, navScopesOf(user), dashboards), [layout, modules, user, dashboards]);
  const activeNav = personalSettings ? "world" : view.startsWith("knowledge:") ? "knowledge" : view;
  const library: LibraryInputs = { onSelectEntry: (id) => setView(`knowledge:${id}`), onCloseEntry: () => setView("knowledge") };
  const content = worldShowing ? null : contentFor(view, layout, dashboards, library);
  const fadeKey = libraryOpen ? "library" : view;
  const noInset = view === "world" || personalSettings || chatPoppedOut || view === "communications";
  const hudHidden = worldHidden || libraryOpen;

  return (
    <div className={`app-shell app-shell-${layout}`} data-testid="app-shell" data-layout={layout} data-view={view}>
      {layout === "personal" && (
        <>
          <div
            className="stage-layer"
            style={{ visibility: worldHidden ? "hidden" : "visible" }}
            data-testid="stage-layer"
            aria-hidden="true"
          >
            <div className="stage-placeholder">
              <div className="stage-orb" />
              <p>The 3-D world of companions is not part of this build yet.</p>
            </div>
          </div>
          <div
            className="place-switcher"
            style={{ visibility: switcherHidden ? "hidden" : "visible", pointerEvents: switcherHidden ? "none" : undefined }}
          >
            <PlaceSwitcher />
          </div>
          {!hudHidden && !cardViewOpen && <div className="hud-slot" data-testid="hud-slot" />}
          <Suspense fallback={null}>
            <CompanionHuds hidden={hudHidden || cardViewOpen} />
          </Suspense>
        </>
      )}
      <div className="main-column" style={{ background: worldHidden ? "rgb(10,10,12)" : "transparent" }}>
        <Suspense fallback={<div style={{ height: 48 }} />}>
          <TopAppBar
            activeNav={activeNav}
            onNavigate={navigate}
            onOpenHelp={() => setHelpOpen(true)}
            views={items}
            showCompanions={layout === "personal"}
          />
        </Suspense>
        <div className="content-area" style={{ paddingRight: noInset ? 0 : "var(--dock-inset, 0px)" }} data-testid="content-area">
          {worldMounted && (
            <div
              className={`world-layer${worldShowing ? "" : " world-layer-hidden"}`}
              aria-hidden={!worldShowing}
              data-testid="world-layer"
            >
              <HostedPlaceholder name="World" missing="The world dashboard of companions, widgets and the knowledge graph" />
            </div>
          )}
          {content && (
            <div key={fadeKey} className="view-fade" data-testid="view">
              <Suspense fallback={<ModuleSkeleton layout={layout} view={view} />}>{content}</Suspense>
            </div>
          )}
        </div>
      </div>
      {!dockHidden ? (
        <aside className="dock-slot" aria-label="Conversations" data-testid="conversation-dock">
          <span>Conversations — the conversation dock is not built yet.</span>
        </aside>
      ) : (
        <div hidden data-testid="runtime-host" />
      )}
      <Suspense fallback={null}>
        <AgentToaster />
        <TenantEvents />
      </Suspense>
      {/* Personal accounts only: business accounts never see the first run. */}
      {layout === "personal" && (
        <Suspense fallback={null}>
          <FirstRunConductor />
        </Suspense>
      )}
      {personalSettings && (
        <div className="settings-overlay" role="dialog" aria-label="Settings" data-testid="settings-window">
          <HostedPlaceholder name="Settings" missing="The settings window (account, voice, advanced configuration)">
            <button type="button" className="hosted-action" onClick={() => setView("world")}>
              Close settings
            </button>
            {panelSection === "corvu" && (
              <Suspense fallback={null}>
                <CorvuPane />
              </Suspense>
            )}
          </HostedPlaceholder>
        </div>
      )}
      <ByoKeyNotice onOpenSettings={() => setView("settings")} />
      {helpOpen && (
        <div className="settings-overlay" role="dialog" aria-label="Help" data-testid="support-window">
          <HostedPlaceholder name="Help" missing="The support window and tour">
            <button type="button" className="hosted-action" onClick={() => setHelpOpen(false)}>
              Close help
            </button>
          </HostedPlaceholder>
        </div>
      )}
      {version && <div className="version-label">{`v${version}`}</div>}
    </div>
  );
}

/** The places and companions of the world, as a row of chips until the 3-D switcher exists. */
function PlaceSwitcher() {
  const entries = useSwarmStore((s) => s.orchestrators);
  const focus = useSwarmStore((s) => s.focusIndex);
  return (
    <div className="switcher" role="tablist" aria-label="Places">
      {entries.map((e, i) => (
        <button
          key={e.id}
          type="button"
          role="tab"
          aria-selected={i === focus}
          className={`switcher-chip${i === focus ? " switcher-on" : ""}`}
          onClick={() => useSwarmStore.getState().setFocusIndex(i)}
        >
          {e.label}
        </button>
      ))}
    </div>
  );
}
