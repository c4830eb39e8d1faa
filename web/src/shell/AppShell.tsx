// The signed-in main window: one current view, the regions around it, the top bar, the toasts,
// and the main window's services. A personal account gets the world behind the views; a business
// account a plain page with its own navigation.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appVersion, isDesktopApp } from "../queries/desktop";
import { modulesFromUser, modulesManifestQuery, reportFocus, type ModuleRecord } from "../queries/shell";
import { dashboardsQuery, type Dashboard } from "../queries/workspace";
import { useAuthStore } from "../state/auth";
import { panelKey, useDetachedPanelStore } from "../state/detachedPanels";
import { isBusinessTenant, tokenClaims } from "../state/session";
import { useRegionStore } from "../state/regions";
import { useSwarmStore } from "../state/world";
import { ContentInsetContext, useDockInset } from "../state/stageArea";
import { BUILT_VIEWS, CustomDashboardView } from "./hosted";
import { ModuleSkeleton } from "./ModuleSkeleton";
import { applyMarketplaceRule, focusPath, navItems, type Layout } from "./navigation";
import { ByoKeyNotice } from "./ByoKeyNotice";
import { startMainWindowServices } from "./boot/services";
import { useWalkthroughTrigger, WalkthroughOverlay } from "./walkthrough/WalkthroughOverlay";
import { ArtifactWindowHost } from "../companions/artifacts/ArtifactWindowHost";
import { installMainWindowSide } from "./windows/mainWindow";
import { useWindowZoom } from "./windows/useWindowZoom";
import { ACTIVE_DASHBOARD_KEY, writeStored } from "../state/stored";
import "./shell.css";

const CanvasView = lazy(() => import("../views/canvas/CanvasView"));
const BusinessDashboardView = lazy(() => import("../views/business/BusinessDashboardView"));
const DashboardView = lazy(() => import("../views/dashboards/DashboardView"));
const TopAppBar = lazy(() => import("./topbar/TopAppBar"));
const AgentToaster = lazy(() => import("./notifications/AgentToaster"));
const ApprovalCardStack = lazy(() => import("./notifications/ApprovalCardStack"));
const KnowledgeView = lazy(() => import("../views/knowledge/KnowledgeView"));
const ConversationRuntimeHost = lazy(() => import("./ConversationRuntimeHost"));
const ConversationDrawer = lazy(() => import("../companions/chat/ConversationDrawer"));
const CompanionHuds = lazy(() => import("../companions/CompanionHuds"));
const SettingsView = lazy(() => import("./settings/SettingsView"));
const SettingsWindow = lazy(() => import("./settings/SettingsWindow"));
const SwarmStage = lazy(() => import("../views/world/SwarmStage"));
const FocusCarousel = lazy(() => import("../views/world/FocusCarousel"));
const WorldOverlays = lazy(() => import("../views/world/WorldOverlays"));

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
  if (view === "settings") return layout === "business" ? <SettingsView /> : null;
  if (view === "knowledge" || view.startsWith("knowledge:")) {
    const id = view.startsWith("knowledge:") ? view.slice(10) : undefined;
    return <KnowledgeView openEntryId={id} onSelectEntry={library.onSelectEntry} onCloseEntry={library.onCloseEntry} />;
  }
  if (view.startsWith("dash:")) {
    const d = dashboards.find((x) => x.id === view.slice(5));
    return d?.view_type === "canvas" ? <CanvasView key={view} /> : <CustomDashboardView key={view} />;
  }
  const Built = BUILT_VIEWS[view];
  return Built ? <Built /> : null;
}

interface LibraryInputs {
  onSelectEntry: (id: string) => void;
  onCloseEntry: () => void;
}

const FirstRunConductor = lazy(() => import("./firstrun/FirstRunConductor"));
const OnboardingSurfaces = lazy(() => import("./firstrun/OnboardingSurfaces"));
const DrivingBanner = lazy(() => import("./DrivingBanner"));
const CheckinCard = lazy(() => import("./support/CheckinCard"));
const AnalyticsNotice = lazy(() => import("./support/AnalyticsNotice"));
const SupportWindow = lazy(() => import("./support/SupportWindow"));

export { GETTING_STARTED_OPEN_EVENT, useGettingStartedStore } from "../state/walkthrough";
export { ANALYTICS_COPY, useAnalyticsConsentStore } from "../state/analyticsConsent";

const SHELL_VIEW_IDS = new Set(["world", "settings", "dashboard", "knowledge"]);

/** Whether an id names a view the content area can show (the walkthrough moves only to those). */
function isViewId(id: string): boolean {
  return SHELL_VIEW_IDS.has(id) || id in BUILT_VIEWS || id.startsWith("dash:") || id.startsWith("knowledge:");
}

export default function AppShell() {
  const layout: Layout = isBusinessTenant() ? "business" : "personal";
  const user = useAuthStore((s) => s.user);
  const [view, setView] = useState("world");
  const [version, setVersion] = useState("");
  const [dashboards, setDashboards] = useState<Dashboard[]>([]);
  const [modules, setModules] = useState<ModuleRecord[]>([]);
  const [helpOpen, setHelpOpen] = useState(false);
  const [worldMounted, setWorldMounted] = useState(false);
  const [settingsShown, setSettingsShown] = useState(false);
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
    const w = window as unknown as { __refreshDashboards?: () => void };
    w.__refreshDashboards = refreshDashboards;
    const onConfig = (e: Event) => {
      const type = ((e as CustomEvent).detail as { type?: unknown } | null)?.type;
      if (type === "dashboard_changed" || type === "canvas_changed") refreshDashboards();
    };
    window.addEventListener("config-changed", onConfig);

    // The main window is signed in: its long-lived services start (once per page, never stopped).
    startMainWindowServices();

    return () => {
      live = false;
      uninstall();
      window.removeEventListener("corvu-navigate", onNavigateEvent);
      window.removeEventListener("config-changed", onConfig);
      delete w.__refreshDashboards;
    };
  }, [navigate, refreshDashboards]);

  useWindowZoom(setView);
  useWalkthroughTrigger();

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
    if (worldShowing && !worldMounted) {
      setWorldMounted(true);
      void useRegionStore.getState().loadFromAPI();
    }
  }, [worldShowing, worldMounted]);

  // Once opened, the settings window stays mounted so that it can play its exit.
  useEffect(() => {
    if (personalSettings) setSettingsShown(true);
  }, [personalSettings]);

  const items = useMemo(() => navItems(layout, modules, navScopesOf(user), dashboards), [layout, modules, user, dashboards]);
  const activeNav = personalSettings ? "world" : view.startsWith("knowledge:") ? "knowledge" : view;
  const library: LibraryInputs = { onSelectEntry: (id) => setView(`knowledge:${id}`), onCloseEntry: () => setView("knowledge") };
  const content = worldShowing ? null : contentFor(view, layout, dashboards, library);
  const fadeKey = libraryOpen ? "library" : view;
  const dockInset = useDockInset();
  const noInset = view === "world" || personalSettings || chatPoppedOut || view === "communications";
  const hudHidden = worldHidden || libraryOpen;

  return (
    <div className={`app-shell app-shell-${layout}`} data-testid="app-shell" data-layout={layout} data-view={view}>
      <Suspense fallback={null}>
        <CheckinCard />
        <AnalyticsNotice />
      </Suspense>
      {layout === "personal" && (
        <>
          <div className="stage-layer" style={{ visibility: worldHidden ? "hidden" : "visible" }} data-testid="stage-layer">
            <Suspense fallback={null}>
              <SwarmStage />
            </Suspense>
          </div>
          <div
            className="place-switcher"
            style={{ visibility: switcherHidden ? "hidden" : "visible", pointerEvents: switcherHidden ? "none" : undefined }}
            aria-hidden={switcherHidden || undefined}
          >
            <Suspense fallback={null}>
              <FocusCarousel />
            </Suspense>
          </div>
          {!hudHidden && !cardViewOpen && <div className="hud-slot" data-testid="hud-slot" />}
          <Suspense fallback={null}>
            <CompanionHuds hidden={hudHidden || cardViewOpen} />
            <WorldOverlays hudHidden={hudHidden} cardHidden={worldHidden || libraryOpen} voice />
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
        <div className="content-area" style={{ paddingRight: noInset ? 0 : dockInset }} data-testid="content-area">
          {worldMounted && (
            <div
              className={`world-layer${worldShowing ? "" : " world-layer-hidden"}`}
              aria-hidden={!worldShowing}
              data-testid="world-layer"
            >
              <Suspense fallback={null}>
                <DashboardView />
              </Suspense>
            </div>
          )}
          {content && (
            <div key={fadeKey} className="view-fade" data-testid="view">
              {/* Views drawn edge to edge (the canvas) take the inset too: padding does not hold them. */}
              <ContentInsetContext.Provider value={noInset ? 0 : dockInset}>
                <Suspense fallback={<ModuleSkeleton layout={layout} view={view} />}>{content}</Suspense>
              </ContentInsetContext.Provider>
            </div>
          )}
        </div>
      </div>
      {!dockHidden ? (
        <Suspense fallback={null}>
          <ConversationDrawer />
        </Suspense>
      ) : (
        <div hidden data-testid="runtime-host">
          <Suspense fallback={null}>
            <ConversationRuntimeHost />
          </Suspense>
        </div>
      )}
      <Suspense fallback={null}>
        <AgentToaster />
      </Suspense>
      {layout === "personal" && (
        <Suspense fallback={null}>
          <ApprovalCardStack />
        </Suspense>
      )}
      <ArtifactWindowHost />
      {/* Personal accounts only: business accounts never see the first run. */}
      {layout === "personal" && (
        <Suspense fallback={null}>
          <FirstRunConductor />
          <OnboardingSurfaces />
        </Suspense>
      )}
      <WalkthroughOverlay onNavigate={navigate} isView={isViewId} />
      <Suspense fallback={null}>
        <DrivingBanner />
      </Suspense>
      {(personalSettings || settingsShown) && (
        <Suspense fallback={null}>
          <SettingsWindow open={personalSettings} onClose={() => setView("world")} />
        </Suspense>
      )}
      <ByoKeyNotice onOpenSettings={() => setView("settings")} />
      {helpOpen && (
        <Suspense fallback={null}>
          <SupportWindow onClose={() => setHelpOpen(false)} />
        </Suspense>
      )}
      {version && <div className="version-label">{`v${version}`}</div>}
    </div>
  );
}
