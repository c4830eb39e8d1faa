// One card dashboard: its header, the card grid with dragging and resizing, and the setup,
// settings, icon and delete dialogs. Every change is written back to the cloud.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  deleteDashboard,
  getDashboard,
  listDashboardRecords,
  saveCards,
  saveIcon,
  type DashboardCard,
  type DashboardRecord,
} from "../../queries/dashboards";
import { reportViewFocus } from "../../queries/integrations";
import { ACTIVE_DASHBOARD_KEY, readStored } from "../../state/stored";
import { Button, Empty, Glyph, IconButton, Modal, notifyFailure, tones } from "../../ui/viewKit";
import { DASHBOARD_ICONS, DashboardIcon } from "./dashboardIcons";
import {
  DEFAULT_GRID_WIDTH,
  GRID_INSET,
  HANDLES,
  ROW_STEP,
  columnWidth,
  dragTarget,
  gridHeight,
  layoutCards,
  resize,
  settleDrag,
  startDrag,
  startGeometry,
  type DragPreview,
  type Geometry,
  type Handle,
} from "./grid";
import { MiniChatInput } from "../../ui/MiniChatInput";
import { getWidgetDefinition } from "./widgets/registry";
import "./dashboards.css";

export const SAVE_DELAY_MS = 400;

const SUGGESTIONS: ReadonlyArray<[string, string]> = [
  ["Build me a pro forma dashboard with monthly projections", "Tables, charts, and KPIs with formatted currency values"],
  ["Show my Google Calendar events on a calendar widget", "Syncs integration data on a recurring schedule"],
  ["Create a sales pipeline kanban board", "Drag-and-drop board with custom columns and stages"],
  ["Show me a chart of weekly task completion trends", "Line or area chart from system metrics"],
  ["Build a hiring tracker with candidates and stages", "Data collection with kanban view and timeline"],
  ["Add 3 KPI gauges for revenue, satisfaction, and growth", "Multi-gauge widget with thresholds and colors"],
];

const refreshShellList = () => (window as unknown as { __refreshDashboards?: () => void }).__refreshDashboards?.();

interface ResizeState {
  id: string;
  handle: Handle;
  sx: number;
  sy: number;
  start: Geometry;
}

export default function CustomDashboardView() {
  const [activeId, setActiveId] = useState(() => readStored(ACTIVE_DASHBOARD_KEY) ?? "");
  const [record, setRecord] = useState<DashboardRecord | null>(null);
  const [loading, setLoading] = useState(true);
  const [setupOpen, setSetupOpen] = useState(false);
  const [iconsOpen, setIconsOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [preview, setPreview] = useState<DragPreview | null>(null);
  const [resizing, setResizing] = useState<string | null>(null);
  const [gridWidth, setGridWidth] = useState(DEFAULT_GRID_WIDTH);
  const [setupText, setSetupText] = useState("");
  const setupInput = useRef<HTMLInputElement | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const recordRef = useRef(record);
  recordRef.current = record;
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dragRef = useRef<{
    id: string;
    offset: { col: number; row: number };
    origCol: number;
    origRow: number;
    last: { col: number; row: number } | null;
  } | null>(null);
  const resizeRef = useRef<ResizeState | null>(null);
  const previewRef = useRef(preview);
  previewRef.current = preview;

  // The shell (or a pop-out) names the dashboard in storage; follow it after every render.
  useEffect(() => {
    const stored = readStored(ACTIVE_DASHBOARD_KEY) ?? "";
    if (stored !== activeId) setActiveId(stored);
  });

  const load = useCallback(async (id: string) => {
    setLoading(true);
    try {
      const d = await getDashboard(id);
      setRecord(d);
      reportViewFocus({ focus_type: "dashboard", focus_id: id, focus_path: d.name }).catch(() => undefined);
    } catch {
      try {
        setRecord((await listDashboardRecords()).find((d) => d.id === id) ?? null);
      } catch {
        setRecord(null);
      }
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (activeId) void load(activeId);
  }, [activeId, load]);

  useEffect(() => {
    if (!record) return;
    const state = setupOpen ? "setting up a widget" : settingsOpen ? "editing dashboard settings" : "viewing";
    reportViewFocus({
      focus_type: "dashboard",
      focus_id: activeId,
      focus_path: `Dashboard: "${record.name}" — ${state} (id=${activeId})`,
    }).catch(() => undefined);
  }, [record, setupOpen, settingsOpen, activeId]);

  useEffect(() => () => void (saveTimer.current && clearTimeout(saveTimer.current)), []);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const measure = () => setGridWidth(Math.max(200, el.clientWidth - 2 * GRID_INSET));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [record !== null]);

  // A save the cloud refused: say so, and show what is stored instead of the unsaved change.
  const saveFailed = useCallback(() => {
    notifyFailure(`dashboard-save-error-${Date.now()}`, "Couldn't save the dashboard. Nothing was changed — try again.");
    const id = recordRef.current?.id;
    if (id) void load(id);
  }, [load]);

  const scheduleSave = useCallback(() => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      const d = recordRef.current;
      if (!d) return;
      saveCards(d.id, d.cards).then((reply) => reply && refreshShellList(), saveFailed);
    }, SAVE_DELAY_MS);
  }, [saveFailed]);

  const saveNow = useCallback(
    (cards: DashboardCard[], afterRemove: boolean): Promise<boolean> => {
      const d = recordRef.current;
      if (!d) return Promise.resolve(false);
      const next = { ...d, cards };
      recordRef.current = next;
      setRecord(next);
      return saveCards(d.id, cards).then(
        (reply) => {
          if (reply) {
            setRecord(reply);
            if (afterRemove) refreshShellList();
          }
          return true;
        },
        () => {
          if (afterRemove) {
            saveFailed();
            return false;
          }
          // A widget's own settings: what is stored comes back without a reload, so the widget
          // stays mounted and keeps what was typed to offer it again.
          if (recordRef.current === next) {
            recordRef.current = d;
            setRecord(d);
          }
          return false;
        },
      );
    },
    [saveFailed],
  );

  const cards = record?.cards ?? [];
  const rects = useMemo(() => layoutCards(cards, gridWidth, preview), [cards, gridWidth, preview]);
  const rectsRef = useRef(rects);
  rectsRef.current = rects;

  const gridPoint = (e: PointerEvent | React.PointerEvent) => {
    const el = scrollRef.current!;
    const box = el.getBoundingClientRect();
    return { px: e.clientX - box.left - GRID_INSET, py: e.clientY - box.top - GRID_INSET + el.scrollTop };
  };

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const drag = dragRef.current;
      if (drag) {
        const t = dragTarget(gridPoint(e), drag.offset, gridWidth);
        if (!drag.last || drag.last.col !== t.col || drag.last.row !== t.row) {
          drag.last = t;
          setPreview({ id: drag.id, col: t.col, row: t.row, origCol: drag.origCol, origRow: drag.origRow });
        }
        return;
      }
      const r = resizeRef.current;
      if (!r) return;
      const g = resize(r.handle, r.start, e.clientX - r.sx, e.clientY - r.sy, gridWidth);
      const d = recordRef.current;
      const card = d?.cards.find((c) => c.id === r.id);
      if (!d || !card) return;
      const cur = startGeometry(card);
      if (cur.x === g.x && cur.y === g.y && cur.w === g.w && cur.h === g.h) return;
      const next = { ...d, cards: d.cards.map((c) => (c.id === r.id ? { ...c, ...g } : c)) };
      recordRef.current = next;
      setRecord(next);
      scheduleSave();
    };
    const up = () => {
      const drag = dragRef.current;
      const d = recordRef.current;
      if (drag && previewRef.current && d) {
        const next = { ...d, cards: settleDrag(d.cards, rectsRef.current, gridWidth) };
        recordRef.current = next;
        setRecord(next);
        scheduleSave();
      }
      dragRef.current = null;
      resizeRef.current = null;
      setPreview(null);
      setResizing(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [gridWidth, scheduleSave]);

  if (loading) {
    return (
      <div className="dash-page" aria-busy="true" aria-label="Dashboard">
        <div className="dash-loading">
          <span className="wv-skeleton" style={{ width: 220, height: 16 }} />
          <span className="wv-skeleton" style={{ width: 360, height: 10, marginTop: 10 }} />
        </div>
      </div>
    );
  }

  const emptyState = (
    <Empty
      title="Empty dashboard"
      line="Add widgets to customize this view with live data from your integrations, system metrics, and more."
      action={
        <Button tone="accent" onClick={() => setSetupOpen(true)}>
          Set Up Dashboard
        </Button>
      }
    />
  );
  if (!record) return <div className="dash-page">{emptyState}</div>;

  const step = columnWidth(gridWidth) + 12;
  const pressGrip = (e: React.PointerEvent, id: string) => {
    const rect = rects.find((r) => r.id === id);
    if (!rect) return;
    e.preventDefault();
    const grab = startDrag(gridPoint(e), rect, gridWidth);
    dragRef.current = { id, offset: grab.offset, origCol: grab.origCol, origRow: grab.origRow, last: null };
  };
  const pressHandle = (e: React.PointerEvent, card: DashboardCard, handle: Handle) => {
    e.preventDefault();
    e.stopPropagation();
    resizeRef.current = { id: card.id, handle, sx: e.clientX, sy: e.clientY, start: startGeometry(card) };
    setResizing(card.id);
  };

  return (
    <div className="dash-page" aria-label={`Dashboard ${record.name}`}>
      <header className="dash-header">
        <div style={{ position: "relative" }}>
          <button
            type="button"
            className="dash-icon-btn"
            title="Change icon"
            aria-label="Change icon"
            onClick={() => setIconsOpen(!iconsOpen)}
          >
            <DashboardIcon name={record.icon} size={18} color={tones.warm} />
          </button>
          {iconsOpen && (
            <div className="wv-popover dash-icon-grid" role="listbox" aria-label="Icons">
              {DASHBOARD_ICONS.map((key) => (
                <button
                  key={key}
                  type="button"
                  role="option"
                  aria-label={key}
                  aria-selected={(record.icon || "layout-dashboard") === key}
                  className={(record.icon || "layout-dashboard") === key ? "dash-icon-choice dash-icon-choice-on" : "dash-icon-choice"}
                  onClick={() => {
                    setIconsOpen(false);
                    saveIcon(record.id, key).then(
                      (reply) => {
                        if (reply) {
                          setRecord(reply);
                          refreshShellList();
                        }
                      },
                      () => undefined,
                    );
                  }}
                >
                  <DashboardIcon name={key} size={16} />
                </button>
              ))}
            </div>
          )}
        </div>
        <h1 className="dash-name">{record.name.toUpperCase()}</h1>
        <div style={{ flex: 1, maxWidth: 460 }}>
          <MiniChatInput
            source="dashboard_config"
            placeholder="Tell Corvu how to set up this dashboard..."
            metadata={{ name: record.name, id: record.id }}
          />
        </div>
        <span style={{ flex: 1 }} />
        {cards.length > 0 && <Button onClick={() => setSetupOpen(true)}>Edit Dashboard</Button>}
        <IconButton glyph="gear" label="Dashboard settings" onClick={() => setSettingsOpen(true)} />
      </header>
      <div className="dash-scroll" ref={scrollRef}>
        {cards.length === 0 ? (
          emptyState
        ) : (
          <div className="dash-grid" style={{ height: gridHeight(rects), width: gridWidth }}>
            {cards.map((card, i) => {
              const r = rects[i]!;
              const def = getWidgetDefinition(card.type);
              const Widget = def?.component;
              const dragging = preview?.id === card.id;
              return (
                <div
                  key={card.id}
                  className={`dash-card${dragging ? " dash-card-dragging" : ""}`}
                  data-card-id={card.id}
                  style={{
                    left: r.x,
                    top: r.y,
                    width: r.width,
                    height: r.height,
                    transition: dragging ? "none" : resizing === card.id ? "all 0.12s" : "left 0.25s, top 0.25s, width 0.25s, height 0.25s",
                  }}
                >
                  <div className="dash-grip" aria-label="Move card" title="Move card" onPointerDown={(e) => pressGrip(e, card.id)}>
                    <Glyph name="grip" size={12} />
                  </div>
                  <button
                    type="button"
                    className="dash-remove"
                    title="Remove card"
                    aria-label="Remove card"
                    onClick={() =>
                      void saveNow(
                        cards.filter((c) => c.id !== card.id),
                        true,
                      )
                    }
                  >
                    ×
                  </button>
                  <div className="dash-card-body">
                    {Widget ? (
                      <Widget
                        config={card.config ?? {}}
                        size="standard"
                        onConfigChange={(config) =>
                          saveNow(
                            cards.map((c) => (c.id === card.id ? { ...c, config } : c)),
                            false,
                          )
                        }
                      />
                    ) : (
                      <div className="dash-unknown">
                        <Glyph name="layers" size={18} color={tones.muted} />
                        <div style={{ fontWeight: 600, color: tones.heading }}>{card.title}</div>
                        <div className="wv-muted">Unknown widget type</div>
                      </div>
                    )}
                  </div>
                  {HANDLES.map((h) => (
                    <span
                      key={h}
                      className={`dash-handle dash-handle-${h}`}
                      data-handle={h}
                      onPointerDown={(e) => pressHandle(e, card, h)}
                    />
                  ))}
                </div>
              );
            })}
          </div>
        )}
        <span hidden data-step={step} data-row={ROW_STEP} />
      </div>

      {setupOpen && (
        <Modal label="Set Up Dashboard" title="Set Up Dashboard" onClose={() => setSetupOpen(false)} width={560}>
          <MiniChatInput
            ref={setupInput}
            source="add_widget"
            placeholder="Tell Corvu what you want to see..."
            value={setupText}
            onValueChange={setSetupText}
            onSent={() => setSetupOpen(false)}
          />
          <div className="dash-setup-head">Building custom dashboards</div>
          <p className="wv-line" style={{ lineHeight: 1.6 }}>
            Tell Corvu what you want to see and she&apos;ll create custom widgets with real data. She can build charts, tables, KPI
            dashboards, kanban boards, and more — all wired to your integrations and data sources.
          </p>
          <div className="wv-section-title">Try these prompts</div>
          <div className="dash-suggestions">
            {SUGGESTIONS.map(([text, line]) => (
              <button
                key={text}
                type="button"
                className="dash-suggestion"
                onClick={() => {
                  setSetupText(text);
                  setupInput.current?.focus();
                }}
              >
                <span style={{ color: tones.heading }}>&quot;{text}&quot;</span>
                <span className="wv-muted">{line}</span>
              </button>
            ))}
          </div>
          <div className="dash-tips">
            <div className="wv-section-title" style={{ marginTop: 0 }}>
              Tips
            </div>
            <div>
              <b>Be specific</b> — &quot;Show monthly revenue as a bar chart&quot; beats &quot;show me data&quot;
            </div>
            <div>
              <b>Name your data</b> — Corvu creates data collections she can keep updated
            </div>
            <div>
              <b>Connect integrations first</b> — widgets can pull live data from connected services
            </div>
          </div>
        </Modal>
      )}
      {settingsOpen && (
        <Modal label="Settings" title="Settings" onClose={() => setSettingsOpen(false)} width={400}>
          <div className="wv-row">
            <span style={{ flex: 1 }}>Dashboard Theme</span>
            <span className="wv-muted">Coming in v1.1</span>
          </div>
          <div style={{ marginTop: 16 }}>
            <Button tone="danger" onClick={() => setConfirmDelete(true)}>
              Delete Dashboard
            </Button>
          </div>
        </Modal>
      )}
      {confirmDelete && (
        <Modal label="Delete dashboard" onClose={() => setConfirmDelete(false)} width={400}>
          <div className="wv-modal-title">Delete this {record.view_type === "canvas" ? "canvas" : "dashboard"}?</div>
          <p className="wv-line" style={{ margin: "8px 0 16px" }}>
            {record.name} will be permanently deleted. This cannot be undone.
          </p>
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
            <Button onClick={() => setConfirmDelete(false)}>Cancel</Button>
            <Button
              tone="danger"
              onClick={() =>
                deleteDashboard(record.id).then(
                  () => {
                    refreshShellList();
                    setConfirmDelete(false);
                    setSettingsOpen(false);
                  },
                  () => undefined,
                )
              }
            >
              Delete
            </Button>
          </div>
        </Modal>
      )}
    </div>
  );
}
