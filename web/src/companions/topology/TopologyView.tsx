// The "Configure" view: the companion team as an organisation chart on a pannable, zoomable
// canvas. Cards are created by dragging from a node's "+" handle, moved by dragging, archived and
// restored; selecting one opens its configuration modal.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  archivedHelpersQuery,
  companionCloud,
  HELPERS_KEY,
  helpersQuery,
  readSwarmAgents,
  type HelperRecord,
} from "../../queries/companionViews";
import { useChatStore } from "../../state/chat";
import { getThemeForAgent } from "../../state/orbTheme";
import { useVoiceStore } from "../../state/voice";
import { useSwarmStore } from "../../state/world";
import { palette } from "../../ui/tokens";
import { Glyph } from "../../ui/viewKit";
import { MiniChatInput } from "../../ui/MiniChatInput";
import "../companions.css";
import { AgentConfigModal } from "./AgentConfigModal";
import {
  badgeFor,
  buildTopologyTree,
  childCountLabel,
  elbowPath,
  findNode,
  focusPathFor,
  groupArchived,
  hueToHex,
  isCorvuName,
  layoutTopology,
  MAX_BOTS_PER_COMPANION,
  MAX_COMPANIONS,
  pickDistinctHue,
  pickVoice,
  slugOf,
  type HelperLike,
  type LayoutMap,
  type PlacedNode,
  type TopologyNode,
} from "./model";

export { AgentConfigModal } from "./AgentConfigModal";
export { IdentityTab, MemoryTab, SkillsTab, VoiceTab } from "./tabs";
export { hexToHue, hueToHex } from "./model";
export type { TopologyNode } from "./model";

const LAYOUT_KEY = "corvu_topology_layout";
const SELECTED_KEY = "corvu_config_selected_node";
// Sibling cards sit 190 (companions) and 150 (bots) apart; wider cards would cover each other,
// so they are drawn a little narrower than the spacing.
const CARD_WIDTH = { 0: 280, 1: 176, 2: 136 } as const;

/** The companion list as agents, polled; dashboards and the shell read it too. */
export function useSwarmAgents() {
  const q = useQuery({ queryKey: ["swarm", "agents"], queryFn: readSwarmAgents, refetchInterval: 15_000, staleTime: 10_000 });
  return { agents: q.data?.agents ?? [], timestamp: q.data?.timestamp ?? null, isLoading: q.isLoading, error: q.error };
}

function readLayout(): LayoutMap {
  try {
    const v = JSON.parse(localStorage.getItem(LAYOUT_KEY) ?? "{}") as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as LayoutMap) : {};
  } catch {
    return {};
  }
}
function writeLayout(map: LayoutMap): void {
  try {
    localStorage.setItem(LAYOUT_KEY, JSON.stringify(map));
  } catch {
    /* positions stay for this session */
  }
}
function readSelected(): string | null {
  try {
    return sessionStorage.getItem(SELECTED_KEY);
  } catch {
    return null;
  }
}

interface Ghost {
  parent: PlacedNode;
  kind: "companion" | "bot";
  startX: number;
  startY: number;
  x: number;
  y: number;
}

export default function TopologyView() {
  const qc = useQueryClient();
  useSwarmAgents();
  const helpers = useQuery({
    queryKey: helpersQuery.key(),
    queryFn: () => helpersQuery.fetch(),
    refetchInterval: 30_000,
    staleTime: 15_000,
  });
  const places = useSwarmStore((s) => s.orchestrators);
  const activeAgents = useChatStore((s) => s.activeAgents);
  const statusAcks = useChatStore((s) => s.statusAcks);
  const dispatchPairs = useChatStore((s) => s.activeDispatchPairs);
  const voiceCompanionId = useVoiceStore((s) => s.voiceCompanionId);

  const list: HelperRecord[] = useMemo(() => helpers.data ?? [], [helpers.data]);
  const tree = useMemo(() => buildTopologyTree(list as HelperLike[], places), [list, places]);
  const [layout, setLayout] = useState<LayoutMap>(readLayout);
  const [dragPos, setDragPos] = useState<{ id: string; x: number; y: number } | null>(null);
  const placed = useMemo(() => {
    const map = dragPos ? { ...layout, [dragPos.id]: { x: dragPos.x, y: dragPos.y } } : layout;
    return layoutTopology(tree, map);
  }, [tree, layout, dragPos]);

  const canvasRef = useRef<HTMLDivElement>(null);
  const [pan, setPan] = useState<{ x: number; y: number }>({ x: 0, y: 60 });
  const [zoom, setZoom] = useState(1);
  const [selected, setSelectedState] = useState<string | null>(readSelected);
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const [archiveAsk, setArchiveAsk] = useState<TopologyNode | null>(null);
  const [archivedOpen, setArchivedOpen] = useState(false);

  const setSelected = useCallback((id: string | null) => {
    setSelectedState(id);
    try {
      if (id) sessionStorage.setItem(SELECTED_KEY, id);
      else sessionStorage.removeItem(SELECTED_KEY);
    } catch {
      /* selection lasts for this view */
    }
  }, []);

  // Centre the lead at the top on first show.
  useEffect(() => {
    const w = canvasRef.current?.clientWidth ?? window.innerWidth;
    setPan({ x: w / 2, y: 60 });
  }, []);

  useEffect(() => {
    const world = useSwarmStore.getState();
    world.setTerrainHoverDisabled(true);
    return () => useSwarmStore.getState().setTerrainHoverDisabled(false);
  }, []);

  useEffect(() => {
    const on = (e: Event) => {
      const type = (e as CustomEvent<{ type?: string }>).detail?.type;
      if (type && ["companion_created", "companion_updated", "companion_deleted", "bot_spawned", "bot_dissolved"].includes(type))
        void qc.invalidateQueries({ queryKey: HELPERS_KEY });
    };
    window.addEventListener("config-changed", on);
    return () => window.removeEventListener("config-changed", on);
  }, [qc]);

  const selectedNode = findNode(tree, selected);
  const focusPath = focusPathFor(selectedNode, tree);
  useEffect(() => {
    companionCloud.reportFocus(focusPath).catch(() => undefined);
  }, [focusPath]);

  const leadAccent = getThemeForAgent(tree.id).accent;
  const leadColor = tree.color || leadAccent;

  // Canvas panning and the click that clears the selection.
  const onCanvasDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, input, textarea, [data-card], [data-panel]")) return;
    const start = { x: e.clientX, y: e.clientY, pan };
    const move = (ev: PointerEvent) => setPan({ x: start.pan.x + ev.clientX - start.x, y: start.pan.y + ev.clientY - start.y });
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (Math.abs(ev.clientX - start.x) < 4 && Math.abs(ev.clientY - start.y) < 4) {
        setSelected(null);
        setArchivedOpen(false);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const wheelTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoom((z) => Math.max(0.08, Math.min(2.5, z * (e.deltaY > 0 ? 0.97 : 1.03))));
      if (wheelTimer.current) clearTimeout(wheelTimer.current);
      wheelTimer.current = setTimeout(() => (wheelTimer.current = null), 150);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const toCanvas = (clientX: number, clientY: number) => {
    const r = canvasRef.current?.getBoundingClientRect() ?? { left: 0, top: 0 };
    return { x: (clientX - r.left - pan.x) / zoom, y: (clientY - r.top - pan.y) / zoom };
  };

  // Card moves and selection.
  const onCardDown = (e: ReactPointerEvent, p: PlacedNode) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button, input")) return;
    e.stopPropagation();
    const start = { x: e.clientX, y: e.clientY, px: p.x, py: p.y };
    let moved = false;
    const move = (ev: PointerEvent) => {
      const dx = ev.clientX - start.x;
      const dy = ev.clientY - start.y;
      if (!moved && (Math.abs(dx) > 3 || Math.abs(dy) > 3)) moved = true;
      if (moved) setDragPos({ id: p.node.id, x: start.px + dx / zoom, y: start.py + dy / zoom });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDragPos(null);
      if (moved) {
        const next = {
          ...layout,
          [p.node.id]: { x: start.px + (ev.clientX - start.x) / zoom, y: start.py + (ev.clientY - start.y) / zoom },
        };
        setLayout(next);
        writeLayout(next);
      } else setSelected(p.node.id);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // Drag from a "+" handle to create.
  const onHandleDown = (e: ReactPointerEvent, p: PlacedNode) => {
    e.stopPropagation();
    e.preventDefault();
    const kind = p.depth === 0 ? "companion" : "bot";
    const r = canvasRef.current?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const g: Ghost = {
      parent: p,
      kind,
      startX: e.clientX - r.left,
      startY: e.clientY - r.top,
      x: e.clientX - r.left,
      y: e.clientY - r.top,
    };
    setGhost(g);
    const move = (ev: PointerEvent) => setGhost((cur) => (cur ? { ...cur, x: ev.clientX - r.left, y: ev.clientY - r.top } : cur));
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setGhost(null);
      void createAt(p, kind, toCanvas(ev.clientX, ev.clientY));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const createAt = async (p: PlacedNode, kind: "companion" | "bot", drop: { x: number; y: number }) => {
    if (kind === "companion" && p.node.children.length >= MAX_COMPANIONS) {
      console.warn(`[drag-create] Companion limit reached (${p.node.children.length}/19)`);
      return;
    }
    if (kind === "bot" && p.node.children.length >= MAX_BOTS_PER_COMPANION) {
      console.warn(`[drag-create] Bot limit reached for ${p.node.name}`);
      return;
    }
    const k = Math.floor(Date.now() / 1000) % 10000;
    const name = kind === "companion" ? `Companion ${k}` : `Bot ${k}`;
    const body: Record<string, unknown> = { name, role: "custom", agent_type: kind };
    if (kind === "bot") {
      body.parent_companion_id = p.node.id;
      body.color = p.node.color;
    } else {
      body.color = hueToHex(pickDistinctHue(tree.children.map((c) => c.color)));
      body.voice_id = pickVoice(list.map((h) => h.voice_id));
    }
    try {
      const reply = await companionCloud.create(body);
      void qc.invalidateQueries({ queryKey: HELPERS_KEY });
      if (reply.id) {
        const next = { ...readLayout(), ...layout, [reply.id]: drop };
        setLayout(next);
        writeLayout(next);
        setSelected(reply.id);
      }
    } catch (err) {
      console.error("[drag-create] Failed:", err);
    }
  };

  const archive = async (node: TopologyNode) => {
    try {
      await companionCloud.archive(node.id);
      void qc.invalidateQueries({ queryKey: HELPERS_KEY });
      if (selected === node.id) setSelected(null);
    } catch (err) {
      console.error("[archive] Failed:", err);
    }
    setArchiveAsk(null);
  };

  const byId = new Map(placed.map((p) => [p.node.id, p]));
  const links = placed.filter((p) => p.parentX !== undefined);
  const parentOf = (p: PlacedNode) => placed.find((q) => q.node.children.some((c) => c.id === p.node.id));

  const failed = helpers.isError && !helpers.data;

  return (
    <div className="cc-topology" data-testid="topology-view">
      <div
        ref={canvasRef}
        className="cc-canvas"
        onPointerDown={onCanvasDown}
        style={{ backgroundSize: `${40 * zoom}px ${40 * zoom}px`, backgroundPosition: `${pan.x}px ${pan.y}px` }}
        aria-label="Companion team"
        role="region"
      >
        <div className="cc-stage" style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}>
          <svg
            className="cc-links"
            width={4000}
            height={4000}
            viewBox="-2000 -2000 4000 4000"
            style={{ left: -2000, top: -2000 }}
            aria-hidden="true"
          >
            <defs>
              {links.map((p) => {
                const parent = parentOf(p);
                return (
                  <linearGradient key={p.node.id} id={`cc-grad-${p.node.id}`} x1="0" y1="0" x2="0" y2="1">
                    <stop offset="0%" stopColor={parent?.node.color ?? leadColor} />
                    <stop offset="100%" stopColor={p.node.color} />
                  </linearGradient>
                );
              })}
            </defs>
            {links.map((p) => {
              const parent = parentOf(p);
              const active = parent ? dispatchPairs.has(`${parent.node.id}:${p.node.id}`) : false;
              const d = elbowPath(p.parentX!, p.parentY!, p.x, p.y);
              return (
                <g key={p.node.id}>
                  {active && (
                    <path d={d} stroke={`url(#cc-grad-${p.node.id})`} strokeWidth={6} opacity={0.25} fill="none" filter="blur(3px)" />
                  )}
                  <path
                    d={d}
                    stroke={`url(#cc-grad-${p.node.id})`}
                    strokeWidth={1.5}
                    fill="none"
                    opacity={active ? 0.7 : 0.35}
                    strokeDasharray={active ? "8 4" : "6 4"}
                    className={active ? "cc-link-active" : undefined}
                  />
                </g>
              );
            })}
          </svg>
          {placed.map((p) => (
            <NodeCard
              key={p.node.id}
              p={p}
              badge={badgeFor(p.node, activeAgents, statusAcks, palette.muted)}
              selected={selected === p.node.id}
              voiceLocked={voiceCompanionId === p.node.id}
              onDown={(e) => onCardDown(e, p)}
              onHandleDown={(e) => onHandleDown(e, p)}
              onArchive={() => setArchiveAsk(p.node)}
            />
          ))}
        </div>
        {ghost && (
          <svg className="cc-ghost" aria-hidden="true">
            <path
              d={`M ${ghost.startX} ${ghost.startY} L ${ghost.startX} ${(ghost.startY + ghost.y) / 2} L ${ghost.x} ${(ghost.startY + ghost.y) / 2} L ${ghost.x} ${ghost.y}`}
              stroke={ghost.parent.node.color}
              fill="none"
              strokeDasharray="6 4"
            />
            <foreignObject x={ghost.x - 65} y={ghost.y - 18} width={ghost.kind === "companion" ? 140 : 120} height={36}>
              <div className="cc-ghost-box" style={{ borderColor: ghost.parent.node.color }}>
                {ghost.kind === "companion" ? "New companion" : "New bot"}
              </div>
            </foreignObject>
          </svg>
        )}
        {failed && (
          <div className="cc-canvas-note" role="alert">
            Couldn't load your companions — the chart shows Corvu alone. It retries on its own.
          </div>
        )}
      </div>

      <div className="cc-top-left" data-panel>
        <MiniChatInput
          source="Configuration"
          placeholder="Have Corvu create a new companion or bot..."
          metadata={{ view: "topology" }}
          indicatorColor={tree.color || leadAccent}
        />
      </div>

      <div className="cc-top-right" data-panel>
        <button
          type="button"
          className={`cc-pill${archivedOpen ? " cc-pill-on" : ""}`}
          onClick={() => setArchivedOpen((v) => !v)}
          aria-expanded={archivedOpen}
        >
          Archived
        </button>
        {archivedOpen && <ArchivedPanel onClose={() => setArchivedOpen(false)} />}
      </div>

      <div className="cc-zoom" data-panel role="group" aria-label="Zoom">
        <button type="button" className="cc-icon-btn" aria-label="Zoom out" onClick={() => setZoom((z) => Math.max(0.08, z * 0.85))}>
          −
        </button>
        <span className="cc-zoom-value">{`${Math.round(zoom * 100)}%`}</span>
        <button type="button" className="cc-icon-btn" aria-label="Zoom in" onClick={() => setZoom((z) => Math.min(2.5, z * 1.15))}>
          +
        </button>
      </div>

      {archiveAsk && (
        <div className="cc-backdrop" onPointerDown={(e) => e.target === e.currentTarget && setArchiveAsk(null)} data-panel>
          <div className="cc-dialog" role="alertdialog" aria-label={`Archive ${archiveAsk.role === "bot" ? "Bot" : "Companion"}`}>
            <h3>{`Archive ${archiveAsk.role === "bot" ? "Bot" : "Companion"}`}</h3>
            <p>{`${archiveAsk.name} will be removed from your configuration but can be restored from the Archived panel.`}</p>
            <div className="cc-dialog-actions">
              <button type="button" className="cc-pill" onClick={() => setArchiveAsk(null)}>
                Cancel
              </button>
              <button type="button" className="cc-pill cc-pill-danger" onClick={() => void archive(archiveAsk)}>
                Archive
              </button>
            </div>
          </div>
        </div>
      )}

      {selectedNode && byId.has(selectedNode.id) && (
        <AgentConfigModal key={selectedNode.id} node={selectedNode} corvuColor={tree.color} onClose={() => setSelected(null)} />
      )}
    </div>
  );
}

function NodeCard({
  p,
  badge,
  selected,
  voiceLocked,
  onDown,
  onHandleDown,
  onArchive,
}: {
  p: PlacedNode;
  badge: ReturnType<typeof badgeFor>;
  selected: boolean;
  voiceLocked: boolean;
  onDown: (e: ReactPointerEvent) => void;
  onHandleDown: (e: ReactPointerEvent) => void;
  onArchive: () => void;
}) {
  const { node, depth } = p;
  const width = CARD_WIDTH[depth];
  const [hover, setHover] = useState(false);
  const [quick, setQuick] = useState(false);
  const [text, setText] = useState("");
  const inputRef = useRef<HTMLInputElement>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const limit = depth === 0 ? MAX_COMPANIONS : MAX_BOTS_PER_COMPANION;
  const canCreate = depth < 2 && node.children.length < limit;
  const canArchive = !isCorvuName(node.name) && !node.pinned;
  const showQuick = depth < 2;

  const enter = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    setHover(true);
    if (showQuick) setQuick(true);
  };
  const leave = () => {
    setHover(false);
    hideTimer.current = setTimeout(() => {
      if (document.activeElement !== inputRef.current) setQuick(false);
    }, 200);
  };
  const send = () => {
    const message = text.trim();
    if (!message || voiceLocked) return;
    window.dispatchEvent(new CustomEvent("corvu-topology-chat", { detail: { agentSlug: slugOf(node.name), message } }));
    setText("");
    setQuick(false);
  };

  return (
    <div
      className={`cc-card cc-depth-${depth}${selected ? " cc-card-selected" : ""}`}
      data-card
      data-testid={`topology-card-${node.id}`}
      style={{
        left: p.x - width / 2,
        top: p.y - 20,
        width,
        borderColor: selected ? node.color : undefined,
        boxShadow: selected ? `0 0 0 1px ${node.color}, 0 8px 30px rgba(0,0,0,0.5)` : undefined,
      }}
      onPointerDown={onDown}
      onPointerEnter={enter}
      onPointerLeave={leave}
      role="button"
      aria-label={`${node.name}, ${node.role}`}
      tabIndex={0}
    >
      <div className="cc-card-head">
        <span className="cc-swatch" style={{ background: node.color, boxShadow: `0 0 10px ${node.color}` }} />
        <span className="cc-card-name">{node.name}</span>
        <span className="cc-badge" style={{ color: badge.color, borderColor: badge.color }}>
          {badge.label}
        </span>
        {canArchive && hover && (
          <button
            type="button"
            className="cc-icon-btn cc-card-archive"
            title="Archive"
            aria-label={`Archive ${node.name}`}
            onClick={(e) => {
              e.stopPropagation();
              onArchive();
            }}
          >
            <Glyph name="trash" size={13} />
          </button>
        )}
      </div>
      <div className="cc-card-role">{node.role}</div>
      {badge.ack && <div className="cc-card-ack">{badge.ack}</div>}
      {depth < 2 && <div className="cc-card-foot">{childCountLabel(node)}</div>}
      {canCreate && (
        <button
          type="button"
          className="cc-handle"
          title={`Drag to create ${depth === 0 ? "companion" : "bot"}`}
          aria-label={`Drag to create ${depth === 0 ? "companion" : "bot"}`}
          onPointerDown={onHandleDown}
          style={{ borderColor: node.color, color: node.color }}
        >
          +
        </button>
      )}
      {showQuick && quick && (
        <div className="cc-quick" onPointerDown={(e) => e.stopPropagation()} onPointerEnter={enter} onPointerLeave={leave}>
          <input
            ref={inputRef}
            value={text}
            disabled={voiceLocked}
            placeholder={voiceLocked ? `You're talking to ${node.name} through voice` : `Message ${node.name}...`}
            aria-label={`Message ${node.name}`}
            onChange={(e) => setText(e.target.value)}
            onBlur={() => setTimeout(() => setQuick(false), 200)}
            onKeyDown={(e) => {
              if (e.key === "Enter") send();
              if (e.key === "Escape") {
                setText("");
                setQuick(false);
                inputRef.current?.blur();
              }
            }}
          />
          <button type="button" className="cc-icon-btn" aria-label={`Send to ${node.name}`} disabled={voiceLocked} onClick={send}>
            <Glyph name="send" size={12} />
          </button>
        </div>
      )}
    </div>
  );
}

function ArchivedPanel({ onClose }: { onClose: () => void }) {
  const qc = useQueryClient();
  const [items, setItems] = useState<HelperRecord[]>([]);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [drag, setDrag] = useState<{ bot: HelperRecord; x: number; y: number; over: string | null } | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    archivedHelpersQuery
      .fetch()
      .then(setItems)
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      const t = e.target as HTMLElement;
      if (ref.current && !ref.current.contains(t) && !t.closest(".cc-top-right")) onClose();
    };
    window.addEventListener("pointerdown", down);
    return () => window.removeEventListener("pointerdown", down);
  }, [onClose]);

  const groups = groupArchived(items as HelperLike[]);
  const key = (g: (typeof groups)[number]) => g.companion?.id ?? "__unassigned";

  const restore = async (c: HelperLike, bots: HelperLike[]) => {
    try {
      await companionCloud.restore(c.id);
      const gone = new Set([c.id, ...bots.map((b) => b.id)]);
      setItems((list) => list.filter((h) => !gone.has(h.id)));
      void qc.invalidateQueries({ queryKey: HELPERS_KEY });
    } catch {
      /* the list stays as it was */
    }
  };
  const remove = async (id: string) => {
    try {
      await companionCloud.deleteForGood(id);
      setItems((list) => list.filter((h) => h.id !== id));
    } catch {
      /* the list stays as it was */
    }
  };

  const startBotDrag = (e: ReactPointerEvent, bot: HelperRecord) => {
    if (e.button !== 0) return;
    const start = { x: e.clientX, y: e.clientY, at: Date.now() };
    let dragging = false;
    const overAt = (x: number, y: number) =>
      (document.elementFromPoint(x, y) as HTMLElement | null)?.closest<HTMLElement>("[data-archived-companion]")?.dataset
        .archivedCompanion ?? null;
    const move = (ev: PointerEvent) => {
      if (!dragging && Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) > 8 && Date.now() - start.at > 150) dragging = true;
      if (dragging) setDrag({ bot, x: ev.clientX, y: ev.clientY, over: overAt(ev.clientX, ev.clientY) });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDrag(null);
      if (!dragging) return;
      const target = overAt(ev.clientX, ev.clientY);
      if (!target || target === bot.parent_companion_id) return;
      setItems((list) => list.map((h) => (h.id === bot.id ? { ...h, parent_companion_id: target } : h)));
      setExpanded(target);
      companionCloud.reassign(bot.id, target).catch(() => undefined);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div ref={ref} className="cc-archived" role="region" aria-label="Archived" onPointerDown={(e) => e.stopPropagation()}>
      {groups.length === 0 && <div className="cc-muted cc-pad">Nothing archived</div>}
      {groups.map((g) => {
        const k = key(g);
        const open = expanded === k;
        const color = g.companion?.color || palette.accent;
        return (
          <div
            key={k}
            className="cc-arch-group"
            data-archived-companion={g.companion?.id}
            style={drag && drag.over === g.companion?.id ? { outline: `1px solid ${color}` } : undefined}
          >
            <div className="cc-arch-row">
              <button type="button" className="cc-arch-name" aria-expanded={open} onClick={() => setExpanded(open ? null : k)}>
                <span className="cc-swatch" style={{ background: color }} />
                {g.companion?.name ?? "Unassigned Bots"}
                <span className="cc-muted">{g.bots.length}</span>
              </button>
              {g.companion && (
                <>
                  <button type="button" className="cc-link-btn" onClick={() => void restore(g.companion!, g.bots)}>
                    Restore
                  </button>
                  <button
                    type="button"
                    className="cc-icon-btn"
                    aria-label={`Delete ${g.companion.name} for good`}
                    title="Delete for good"
                    onClick={() => void remove(g.companion!.id)}
                  >
                    <Glyph name="trash" size={12} />
                  </button>
                </>
              )}
            </div>
            {open && (
              <div className="cc-arch-bots">
                {g.bots.length === 0 && <div className="cc-muted">No bots</div>}
                {g.bots.map((b) => (
                  <div
                    key={b.id}
                    className="cc-arch-bot"
                    onPointerDown={(e) => startBotDrag(e, b as HelperRecord)}
                    data-testid={`archived-bot-${b.id}`}
                  >
                    <span>{b.name}</span>
                    <button
                      type="button"
                      className="cc-icon-btn"
                      aria-label={`Delete ${b.name} for good`}
                      title="Delete for good"
                      onPointerDown={(e) => e.stopPropagation()}
                      onClick={() => void remove(b.id)}
                    >
                      <Glyph name="trash" size={12} />
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
        );
      })}
      {drag && (
        <div className="cc-drag-label" style={{ left: drag.x + 12, top: drag.y + 10 }}>
          {drag.bot.name}
        </div>
      )}
    </div>
  );
}
