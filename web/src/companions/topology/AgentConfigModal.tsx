// The configuration window of one companion or bot: a draggable panel with the name editor, the
// tabs of its kind and, at its foot, a request to the lead companion about it.
import { useQueryClient } from "@tanstack/react-query";
import { createPortal } from "react-dom";
import { lazy, Suspense, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { companionCloud, HELPERS_KEY, replyDetail } from "../../queries/companionViews";
import { getThemeForAgent } from "../../state/orbTheme";
import { Glyph } from "../../ui/viewKit";
import { sendConfigRequest } from "../../ui/MiniChatInput";
import { isLeadNode, LEAD_ORANGE, type TopologyNode } from "./model";
import { IdentityTab, MemoryTab, SkillsTab, VoiceTab } from "./tabs";

// The shell's own panes: communication style and approvals, the abilities summary, the approval tiers.
const TogetherPanel = lazy(() => import("./PermissionsSection").then((m) => ({ default: m.TogetherPanel })));
const AbilitiesPanel = lazy(() => import("./PermissionsSection").then((m) => ({ default: m.AbilitiesPanel })));
const ApprovalTiersPanel = lazy(() => import("./PermissionsSection").then((m) => ({ default: m.ApprovalTiersPanel })));

const CustomCompanionTabs = lazy(() => import("./CustomCompanionTabs"));

export const TAB_LABELS: Record<string, string> = {
  identity: "Identity",
  skills: "Skills",
  memory: "Memory",
  voice: "Voice",
  together: "Together",
  abilities: "Abilities",
  permissions: "Permissions",
  integrations: "Integrations",
  rules: "Rules",
  governance: "Governance",
  model: "Model",
};
const TAB_KEY = "corvu_config_active_tab";
const W = 680;
const H = 560;

export function tabsFor(node: TopologyNode): string[] {
  if (node.role === "bot") return ["identity", "skills"];
  const base = ["identity", "skills", "memory", "voice", "together", "abilities", "permissions"];
  return node.isCustom ? [...base, "integrations", "rules", "governance", "model"] : base;
}

export function initialTabFor(node: TopologyNode, initialTab?: string): string {
  if (initialTab) return initialTab;
  let stored: string | null = null;
  try {
    stored = sessionStorage.getItem(TAB_KEY);
  } catch {
    /* none stored */
  }
  return stored && tabsFor(node).includes(stored) ? stored : "identity";
}

export function clampModal(left: number, top: number, win = { width: window.innerWidth, height: window.innerHeight }) {
  return { left: Math.max(80 - W, Math.min(win.width - 80, left)), top: Math.max(0, Math.min(win.height - 48, top)) };
}

export function AgentConfigModal({
  node,
  onClose,
  corvuColor = LEAD_ORANGE,
  initialTab,
}: {
  node: TopologyNode;
  onClose: () => void;
  corvuColor?: string;
  initialTab?: string;
}) {
  const tabs = tabsFor(node);
  const [tab, setTabState] = useState(() => initialTabFor(node, initialTab));
  const [pos, setPos] = useState(() => clampModal(window.innerWidth / 2 - W / 2, Math.max(56, window.innerHeight / 2 - H / 2)));
  const lead = isLeadNode(node);
  const accent = getThemeForAgent(node.id).accent;
  const [request, setRequest] = useState("");

  const setTab = (t: string) => {
    setTabState(t);
    try {
      sessionStorage.setItem(TAB_KEY, t);
    } catch {
      /* the tab is remembered only while open */
    }
  };

  const onDragStart = (e: ReactPointerEvent) => {
    if ((e.target as HTMLElement).closest("button, input, textarea, select")) return;
    const start = { x: e.clientX, y: e.clientY, ...pos };
    const move = (ev: PointerEvent) => setPos(clampModal(start.left + ev.clientX - start.x, start.top + ev.clientY - start.y));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const sendRequest = () => {
    const message = request.trim();
    if (!message) return;
    sendConfigRequest(node.role === "bot" ? "bot_config" : "companion_config", message, { name: node.name, id: node.id });
    setRequest("");
  };

  // Above every panel of the page, the docked conversation included.
  return createPortal(
    <div
      className="cc-modal"
      role="dialog"
      aria-label={`Configure ${node.name}`}
      style={{ left: pos.left, top: pos.top, width: W, height: H }}
      data-panel
      onPointerDown={(e) => e.stopPropagation()}
    >
      <div className="cc-modal-head" onPointerDown={onDragStart}>
        <span className="cc-grip" aria-hidden="true">
          <Glyph name="grip" size={14} />
        </span>
        {lead ? (
          <>
            <span className="cc-swatch" style={{ background: accent, boxShadow: `0 0 10px ${accent}` }} />
            <span className="cc-modal-title">Corvu</span>
          </>
        ) : (
          <>
            <span className="cc-swatch" style={{ background: node.color }} />
            <NameEditor node={node} />
            <span className="cc-muted">{node.role === "bot" ? "Bot" : "Companion"}</span>
            <span className="cc-chip">{node.status === "working" ? "Working" : "Idle"}</span>
          </>
        )}
        <button type="button" className="cc-icon-btn cc-modal-close" aria-label="Close" onClick={onClose}>
          <Glyph name="cross" size={14} />
        </button>
      </div>
      <div className="cc-tabs" role="tablist" aria-label="Configuration">
        {tabs.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={t === tab}
            className={`cc-tab${t === tab ? " cc-tab-on" : ""}`}
            style={t === tab ? { borderColor: node.color, color: "#fff" } : undefined}
            onClick={() => setTab(t)}
          >
            {TAB_LABELS[t]}
          </button>
        ))}
      </div>
      <div className="cc-modal-body" role="tabpanel" aria-label={TAB_LABELS[tab]}>
        {tab === "identity" && <IdentityTab node={node} corvuColor={corvuColor} />}
        {tab === "skills" && <SkillsTab node={node} />}
        {tab === "memory" && <MemoryTab node={node} />}
        {tab === "voice" && <VoiceTab node={node} />}
        {(tab === "together" || tab === "abilities" || tab === "permissions") && (
          <Suspense fallback={null}>
            {tab === "together" ? <TogetherPanel /> : tab === "abilities" ? <AbilitiesPanel /> : <ApprovalTiersPanel />}
          </Suspense>
        )}
        {["integrations", "rules", "governance", "model"].includes(tab) && (
          <Suspense fallback={null}>
            <CustomCompanionTabs helperId={node.id} tab={tab} accent={node.color} />
          </Suspense>
        )}
      </div>
      <div className="cc-modal-foot">
        <input
          value={request}
          placeholder={lead ? "Ask Corvu to adjust herself..." : `Ask Corvu to configure ${node.name}...`}
          aria-label="Ask Corvu"
          onChange={(e) => setRequest(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && sendRequest()}
        />
        <button type="button" className="cc-icon-btn" aria-label="Send request" onClick={sendRequest}>
          <Glyph name="send" size={14} />
        </button>
      </div>
    </div>,
    document.body,
  );
}

function NameEditor({ node }: { node: TopologyNode }) {
  const qc = useQueryClient();
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(node.name);
  const [error, setError] = useState<string | null>(null);
  const committing = useRef(false);
  useEffect(() => {
    if (!editing) setValue(node.name);
  }, [node.name, editing]);

  const commit = async () => {
    if (committing.current) return;
    const name = value.trim();
    if (!name || name === node.name) {
      setEditing(false);
      setError(null);
      setValue(node.name);
      return;
    }
    committing.current = true;
    try {
      await companionCloud.update(node.id, { name });
      await qc.invalidateQueries({ queryKey: HELPERS_KEY });
      setEditing(false);
      setError(null);
    } catch (err) {
      setError(replyDetail(err) ?? "Couldn't rename — please try again.");
    } finally {
      committing.current = false;
    }
  };

  if (!editing)
    return (
      <button type="button" className="cc-name-btn" title="Click to rename" onClick={() => setEditing(true)}>
        {node.name}
      </button>
    );
  return (
    <span className="cc-name-edit">
      <input
        autoFocus
        value={value}
        aria-label="Name"
        aria-invalid={error ? true : undefined}
        style={{ width: Math.max(80, value.length * 9), borderBottomColor: error ? "#ef4444" : undefined }}
        onChange={(e) => setValue(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === "Enter") void commit();
          if (e.key === "Escape") {
            setValue(node.name);
            setEditing(false);
            setError(null);
          }
        }}
      />
      {error && (
        <span className="cc-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
