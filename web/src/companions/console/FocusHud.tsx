// The Console: a drawer at the left edge of the world that tells what the main companion and its
// helpers are doing — activity, goals, automations, the local machine and integrations.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { INTEGRATION_LOGO_URL } from "../../config";
import {
  appGrantsQuery,
  appIconsQuery,
  artifactsListQuery,
  companionReportsQuery,
  connectionsQuery,
  connectService,
  helpersQuery,
  machineAccessQuery,
  machineCompanionsQuery,
  overviewQuery,
  routinesQuery,
  toolkitCatalogQuery,
} from "../../queries/companionViews";
import { isDesktopApp, platformWords } from "../../queries/desktop";
import {
  diffWorkSnapshot,
  isWorkerEntry,
  PROCESS_STAGES,
  useActivityLogStore,
  useProcessStageStore,
  useRoutineRunStore,
  waitingHelpersText,
  type WorkSnapshot,
} from "../../state/activity";
import { useChatStore } from "../../state/chat";
import { useGettingStartedRoom } from "../../state/cornerStack";
import { getThemeForAgent, useOrbThemeVersion } from "../../state/orbTheme";
import { useWorldLeftDrawerStore } from "../../state/worldLeftDrawer";
import { useSwarmStore } from "../../state/world";
import { consoleWidth } from "../../ui/consoleGeometry";
import { openExternalUrl } from "../../ui/safeHref";
import { hexToRgba } from "../../state/stages";
import { AddGoalToggle, GoalsSection } from "./GoalsSection";
import { ProcessOrb, StageInkFilters } from "./ProcessOrb";
import { grantedDate, integrationTiles, invitationsFrom, isCompanionId, routineFamily, routineRows, routineState } from "./consoleModel";

export function openIntegrationsView(): void {
  window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "integrations" } }));
}
const openAutomations = () => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "automations" } }));

/** The main companion's accent colour. */
export function useCorvuAccent(): string {
  const places = useSwarmStore((s) => s.orchestrators);
  useOrbThemeVersion((s) => s.version);
  const lead = places.find((p) => p.orchestrator);
  return getThemeForAgent(lead?.id ?? "corvu").accent;
}

interface SpawnedOrb {
  id: string;
  isWorker?: boolean;
  state?: string;
}

export function useCompanionHud(companionId: string | null, enabled: boolean) {
  const qc = useQueryClient();
  const valid = enabled && isCompanionId(companionId);
  const reports = useQuery({
    queryKey: companionReportsQuery.key(companionId ?? ""),
    queryFn: () => companionReportsQuery.fetch(companionId!),
    enabled: valid,
    staleTime: 30_000,
    refetchInterval: 120_000,
  });
  const artifacts = useQuery({
    queryKey: artifactsListQuery.key(),
    queryFn: () => artifactsListQuery.fetch(),
    enabled: valid,
    staleTime: 30_000,
    refetchInterval: 120_000,
  });
  const overview = useQuery({
    queryKey: overviewQuery.key(),
    queryFn: () => overviewQuery.fetch(),
    enabled,
    staleTime: 30_000,
    refetchInterval: 120_000,
  });
  const conns = useQuery({
    queryKey: connectionsQuery.key(),
    queryFn: () => connectionsQuery.fetch(),
    enabled,
    staleTime: 30_000,
    refetchInterval: 300_000,
  });
  const catalog = useQuery({
    queryKey: toolkitCatalogQuery.key(),
    queryFn: () => toolkitCatalogQuery.fetch(),
    enabled,
    staleTime: 3_600_000,
  });
  const [connectingToolkit, setConnecting] = useState<string | null>(null);

  useEffect(() => {
    if (!enabled) return;
    const on = (e: Event) => {
      const t = (e as CustomEvent<{ type?: string }>).detail?.type;
      if (t === "integration_connected" || t === "integration_disconnected")
        void qc.invalidateQueries({ queryKey: connectionsQuery.key() });
    };
    window.addEventListener("config-changed", on);
    return () => window.removeEventListener("config-changed", on);
  }, [enabled, qc]);

  const list = reports.data ?? [];
  const ids = new Set(list.map((r) => r.id));
  const connected = (conns.data ?? []).filter((r) => r.status === "connected" && r.composio_toolkit).map((r) => r.composio_toolkit!);
  const connectInvitation = async (toolkit: string) => {
    setConnecting(toolkit);
    const started = Date.now();
    try {
      const reply = await connectService(toolkit);
      const address = typeof reply.auth_url === "string" ? reply.auth_url : null;
      if (!address) return;
      await openExternalUrl(address);
      setConnecting(null);
      const poll = async () => {
        if (Date.now() - started > 300_000) return;
        try {
          const now = await connectionsQuery.fetch();
          if (now.some((r) => r.composio_toolkit === toolkit && r.status === "connected")) {
            void qc.invalidateQueries({ queryKey: connectionsQuery.key() });
            return;
          }
        } catch {
          /* not yet */
        }
        setTimeout(() => void poll(), 2000);
      };
      setTimeout(() => void poll(), 2000);
    } catch (err) {
      console.error("Failed to open connect invitation:", err);
    } finally {
      setConnecting(null);
    }
  };
  return {
    reports: list,
    running: list.filter((r) => r.is_open === true),
    artifacts: list.length > 0 ? (artifacts.data ?? []).filter((a) => (a.report_ids ?? []).some((id) => ids.has(id))) : [],
    worldRunning: overview.data?.reports?.open ?? 0,
    worldReports: overview.data?.reports?.total ?? 0,
    worldKnowledge: overview.data?.knowledge?.total ?? 0,
    worldUploads: overview.data?.uploads?.total ?? 0,
    isLoading: enabled && ((valid && (reports.isLoading || artifacts.isLoading)) || overview.isLoading),
    isError: reports.isError || artifacts.isError || overview.isError,
    updatedAt: Math.max(reports.dataUpdatedAt, artifacts.dataUpdatedAt, overview.dataUpdatedAt),
    refetch: () => void Promise.all([reports.refetch(), artifacts.refetch(), overview.refetch()]),
    invitations: invitationsFrom(catalog.data ?? [], connected),
    invitationsLoading: enabled && (catalog.isLoading || conns.isLoading),
    invitationsError: catalog.isError || conns.isError,
    connectingToolkit,
    connectInvitation,
  };
}

function Section({
  label,
  glyph,
  onOpen,
  action,
  children,
}: {
  label: string;
  glyph: string;
  onOpen?: () => void;
  action?: ReactNode;
  children: ReactNode;
}) {
  const head = (
    <>
      <span aria-hidden="true">{glyph}</span> {label}
    </>
  );
  return (
    <section className="fh-section" aria-label={label}>
      <div className="fh-section-head">
        {onOpen ? (
          <button type="button" className="fh-section-title" title={`Open ${label}`} onClick={onOpen}>
            {head}
          </button>
        ) : (
          <span className="fh-section-title">{head}</span>
        )}
        {action}
      </div>
      {children}
    </section>
  );
}

export default function FocusHud({ hidden }: { hidden: boolean; onOpenLibrary?: () => void; onOpenConnectors?: () => void }) {
  const accent = useCorvuAccent();
  const gettingStartedRoom = useGettingStartedRoom();
  const places = useSwarmStore((s) => s.orchestrators);
  const focusIndex = useSwarmStore((s) => s.focusIndex);
  const focused = places[Math.max(0, Math.min(focusIndex, places.length - 1))];
  const main = places.find((p) => !p.kind);
  const hud = useCompanionHud(focused?.id ?? null, !hidden);
  const { open, tab, openTab, close } = useWorldLeftDrawerStore();
  const wsStatus = useChatStore((s) => s.wsStatus);
  const [width, setWidth] = useState(() => consoleWidth() + 20);

  useEffect(() => {
    const r = () => setWidth(consoleWidth() + 20);
    window.addEventListener("resize", r);
    return () => window.removeEventListener("resize", r);
  }, []);
  useEffect(() => {
    if (!open || hidden) return;
    const key = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [open, hidden, close]);

  if (hidden) return null;
  const live = hud.running.length > 0 || hud.invitations.length > 0;
  const light = wsStatus === "connected" ? accent : wsStatus === "connecting" ? "#f59e0b" : "rgba(255,255,255,0.35)";

  return (
    <>
      <div role="region" aria-label={`${focused?.label ?? "Corvu"}'s work`} className="fh-work" />
      {!open && (
        <button
          type="button"
          className="fh-open"
          aria-label="Open the Console"
          aria-controls="world-left-drawer"
          aria-expanded={false}
          onClick={() => openTab(tab)}
          style={{ borderColor: accent }}
        >
          <span className="fh-open-dot" style={{ background: accent }} />
          <span className="fh-open-word">Console</span>
        </button>
      )}
      <div
        id="world-left-drawer"
        role="region"
        aria-label="Companion instruments"
        data-walkthrough-id="cinematic-widgets"
        className={`fh-drawer${open ? " fh-drawer-open" : ""}`}
        // --corvu-accent for the goals' bars inside, set here rather than on the document's root,
        // whose every change restyles the whole page.
        style={{ width, ["--accent" as string]: accent, ["--corvu-accent" as string]: accent }}
        aria-hidden={!open}
        onPointerDown={(e) => e.stopPropagation()}
      >
        <div className="fh-head">
          <span className="fh-dot" style={{ background: accent, boxShadow: `0 0 ${live ? 14 : 6}px ${accent}` }} />
          <span className="fh-title">Console</span>
          <span className="fh-light" title={`Connection: ${wsStatus}`} style={{ background: light }} />
          <button type="button" className="cc-icon-btn" aria-label="Hide the Console" onClick={close}>
            ×
          </button>
        </div>
        <div className="fh-body">
          <Section label="Activity" glyph="◌">
            <ActivitySection />
          </Section>
          <Section label="Goals" glyph="◎" action={<AddGoalToggle />}>
            <GoalsSection />
          </Section>
          <Section label="Automations" glyph="↻" onOpen={openAutomations}>
            <AutomationsSection />
          </Section>
          <Section label="Local Machine" glyph="▭">
            <LocalMachineSection companionId={main?.id ?? null} />
          </Section>
          <Section label="Integrations" glyph="⌘" onOpen={openIntegrationsView}>
            <IntegrationsSection />
          </Section>
          <div style={{ height: 12 + gettingStartedRoom }} />
        </div>
      </div>
    </>
  );
}

function ActivitySection() {
  const entries = useActivityLogStore((s) => s.entries);
  const stage = useProcessStageStore();
  const running = useRoutineRunStore((s) => s.running);
  const orbs = useSwarmStore((s) => (s as unknown as { spawnedOrbs?: SpawnedOrb[] }).spawnedOrbs);
  const hiddenCounts = useSwarmStore((s) => (s as unknown as { hiddenWorkerCount?: Record<string, number> }).hiddenWorkerCount);
  const anyRunning = Object.keys(running).length > 0;
  const routines = useQuery({
    queryKey: routinesQuery.key(),
    queryFn: () => routinesQuery.fetch(),
    enabled: anyRunning,
    staleTime: 15_000,
  });
  const prev = useRef<WorkSnapshot | null>(null);

  // A finished stage clears 4 s after it was set, even when this mounted later.
  useEffect(() => {
    if (stage.stage !== 5 || !stage.taskId) return;
    const id = stage.taskId;
    const wait = Math.max(0, stage.changedAt + 4000 - Date.now());
    const t = setTimeout(() => useProcessStageStore.getState().clear(id), wait);
    return () => clearTimeout(t);
  }, [stage.stage, stage.taskId, stage.changedAt]);

  const names = useMemo(() => new Map((routines.data ?? []).map((r) => [r.id, r.name ?? ""])), [routines.data]);
  useEffect(() => {
    const workers = (orbs ?? []).filter((o) => o.isWorker);
    const snap: WorkSnapshot = {
      workersOut: workers.filter((o) => o.state !== "dissolving").map((o) => o.id),
      workersReturning: workers.filter((o) => o.state === "dissolving").map((o) => o.id),
      routinesRunning: Object.keys(running).map((id) => ({ id, name: names.get(id) || "A routine" })),
    };
    if (prev.current) useActivityLogStore.getState().pushMany(diffWorkSnapshot(prev.current, snap, Date.now()));
    prev.current = snap;
  }, [orbs, running, names]);

  const shown = entries.filter(isWorkerEntry).slice(-4);
  const waiting = Object.values(hiddenCounts ?? {}).reduce((a, b) => a + b, 0);
  return (
    <>
      <StageInkFilters />
      <ul className="fh-activity" aria-live="polite" aria-label="Activity">
        {shown.length === 0 && <li className="cc-muted">{waiting > 0 ? waitingHelpersText(waiting) : "No help out right now."}</li>}
        {shown.map((e, i) => {
          const st = e.stage !== null ? PROCESS_STAGES[e.stage] : undefined;
          const newest = i === shown.length - 1;
          return (
            <li key={e.id} className="fh-activity-row" style={{ opacity: newest ? 1 : 0.7 }}>
              <ProcessOrb
                state={st?.orb ?? "working"}
                stageKey={st?.key}
                speed={newest ? 1 : 0.35}
                title={st?.name}
                label={`Stage: ${st?.name ?? "—"}`}
                style={newest && st ? { boxShadow: `0 0 8px ${hexToRgba(st.color, 0.45)}` } : undefined}
              />
              <b style={{ color: st?.color }}>{e.verb}</b> {e.text}
            </li>
          );
        })}
      </ul>
      {shown.length > 0 && waiting > 0 && (
        <p className="cc-muted" role="status">
          {waitingHelpersText(waiting)}
        </p>
      )}
    </>
  );
}

function AutomationsSection() {
  const q = useQuery({ queryKey: routinesQuery.key(), queryFn: () => routinesQuery.fetch(), staleTime: 15_000 });
  const running = useRoutineRunStore((s) => s.running);
  if (q.isLoading)
    return (
      <div className="fx-loading" aria-hidden="true">
        <span />
        <span />
      </div>
    );
  if (q.isError)
    return (
      <p className="cc-muted">
        Couldn't load your automations.{" "}
        <button type="button" className="cc-pill" onClick={() => void q.refetch()}>
          Try again
        </button>
      </p>
    );
  const rows = routineRows(q.data ?? []);
  if (rows.length === 0)
    return (
      <p className="cc-muted">
        Nothing runs on its own yet.{" "}
        <button type="button" className="cc-pill cc-pill-on" onClick={openAutomations}>
          Set one up
        </button>
      </p>
    );
  const shown = rows.slice(0, 4);
  const groups: Array<{ family: string; rows: typeof shown }> = [];
  for (const r of shown) {
    const f = routineFamily(r.name, r.trigger).family;
    const last = groups[groups.length - 1];
    if (last && last.family === f) last.rows.push(r);
    else groups.push({ family: f, rows: [r] });
  }
  const badge = {
    running: ["Running", "#34d17a"],
    paused: ["Paused", "rgba(255,255,255,0.5)"],
    error: ["Needs you", "#ef4444"],
    active: ["", "#fff"],
  } as const;
  return (
    <>
      {groups.map((g, gi) => (
        <div key={gi}>
          <div className="bh-caption">{g.family}</div>
          <ul aria-label={`${g.family} routines`} className="fh-routines">
            {g.rows.map((r) => {
              const s = routineState(r, running);
              const [text, colour] = badge[s];
              return (
                <li key={r.id}>
                  <button type="button" className="fh-routine" aria-label={`${r.name} — open Automations`} onClick={openAutomations}>
                    <span
                      className={`fh-rdot fh-rdot-${s}`}
                      style={{ background: s === "paused" ? "transparent" : colour, borderColor: colour }}
                    />
                    <span className="fh-line-text">
                      <span>{routineFamily(r.name, r.trigger).title}</span>
                      <span className="cc-muted" title={r.when}>
                        {r.description ?? r.when}
                      </span>
                    </span>
                    {text && (
                      <span className="cc-badge" style={{ color: colour, borderColor: colour }}>
                        {text}
                      </span>
                    )}
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
      {rows.length > 4 && (
        <button type="button" className="cc-link-btn" onClick={openAutomations}>
          {`And ${rows.length - 4} more`}
        </button>
      )}
    </>
  );
}

function useMachineAccess(placeId: string | null) {
  const desktop = isDesktopApp();
  // The built-in "corvu" place stands for the lead helper when the world has not named it.
  const helpers = useQuery({
    queryKey: helpersQuery.key(),
    queryFn: () => helpersQuery.fetch(),
    enabled: desktop && placeId === "corvu",
    staleTime: 15_000,
  });
  const companionId =
    placeId === "corvu" ? (helpers.data?.find((h) => h.is_orchestrator || h.agent_type === "orchestrator")?.id ?? placeId) : placeId;
  const access = useQuery({
    queryKey: machineAccessQuery.key(),
    queryFn: () => machineAccessQuery.fetch(),
    enabled: desktop,
    staleTime: 30_000,
  });
  const companions = useQuery({
    queryKey: machineCompanionsQuery.key(),
    queryFn: () => machineCompanionsQuery.fetch(),
    enabled: desktop,
    staleTime: 30_000,
  });
  const grants = useQuery({ queryKey: appGrantsQuery.key(), queryFn: () => appGrantsQuery.fetch(), enabled: desktop, staleTime: 30_000 });
  const allowed = (companions.data?.companions ?? []).find((c) => c.id === companionId)?.allowed === true;
  return {
    desktop,
    visible: desktop && access.data?.enabled === true && allowed,
    loading: desktop && (access.isLoading || companions.isLoading || grants.isLoading),
    grants: grants.data ?? [],
  };
}

function LocalMachineSection({ companionId }: { companionId: string | null }) {
  const m = useMachineAccess(companionId);
  const words = platformWords();
  const ids = useMemo(() => [...new Set(m.grants.map((g) => g.bundle_id))].sort(), [m.grants]);
  const icons = useQuery({
    queryKey: appIconsQuery.key(ids),
    queryFn: () => appIconsQuery.fetch(ids),
    enabled: m.visible && ids.length > 0,
    staleTime: Infinity,
    gcTime: Infinity,
  });
  if (!m.desktop) return <p className="cc-muted">{`Runs inside the desktop app on ${words.thisMachine}.`}</p>;
  if (m.loading)
    return (
      <div className="fh-grid" aria-hidden="true">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className="fh-tile fh-shimmer" />
        ))}
      </div>
    );
  if (!m.visible) return <p className="cc-muted">Machine access is off — ask Corvu to use an app and a card will ask you here.</p>;
  if (m.grants.length === 0) return <p className="cc-muted">No apps approved yet — the first request arrives in chat.</p>;
  return (
    <div className="fh-grid" role="list" aria-label={`Approved apps on ${words.thisMachine}`}>
      {m.grants.map((g) => {
        const icon = icons.data?.[g.bundle_id];
        const date = g.granted_at ? grantedDate(g.granted_at) : null;
        return (
          <span
            key={g.bundle_id}
            role="listitem"
            className="fh-tile"
            aria-label={`${g.display_name}, approved`}
            title={`${g.display_name}${date ? ` · Approved ${date}` : ""}`}
          >
            {icon ? (
              <img src={icon} width={22} height={22} alt="" />
            ) : icons.isLoading ? (
              <span className="fh-ph" />
            ) : (
              <span className="fh-letter">{g.display_name.charAt(0).toUpperCase()}</span>
            )}
            <span className="fh-ok" />
          </span>
        );
      })}
    </div>
  );
}

function IntegrationsSection() {
  const q = useQuery({ queryKey: connectionsQuery.key(), queryFn: () => connectionsQuery.fetch(), staleTime: 30_000 });
  if (q.isLoading)
    return (
      <div className="fh-grid" aria-hidden="true">
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} className="fh-tile fh-shimmer" />
        ))}
      </div>
    );
  const tiles = q.isError ? [] : integrationTiles(q.data ?? [], INTEGRATION_LOGO_URL);
  if (tiles.length === 0) return <p className="cc-muted">Nothing connected yet.</p>;
  const shown = tiles.slice(0, 14);
  return (
    <div className="fh-grid fh-grid-5" role="list" aria-label="Connected apps">
      {shown.map((t) => (
        <button
          key={t.id}
          type="button"
          role="listitem"
          className="fh-tile"
          aria-label={`${t.name}, ${t.connected ? "connected" : "not connected"} — open Integrations`}
          title={`${t.name} · ${t.connected ? "Connected" : "Not connected"}`}
          onClick={openIntegrationsView}
          style={{ opacity: t.connected ? 1 : 0.5 }}
        >
          <LogoOrLetter src={t.logo} name={t.name} />
        </button>
      ))}
      {tiles.length > 14 && (
        <button
          type="button"
          role="listitem"
          className="fh-tile"
          aria-label={`${tiles.length - 14} more connected — open Integrations`}
          onClick={openIntegrationsView}
        >
          {`+${tiles.length - 14}`}
        </button>
      )}
    </div>
  );
}

function LogoOrLetter({ src, name }: { src: string; name: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <span className="fh-letter">{name.charAt(0)}</span>;
  return <img src={src} alt="" width={20} height={20} loading="lazy" onError={() => setFailed(true)} />;
}
