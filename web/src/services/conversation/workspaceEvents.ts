// The tenant stream's workspace and configuration events: cached lists made stale, window events
// passed on to the views, the world's focus moved, and the knowledge and skill mirrors between
// the cloud and the workspace folder (main window only: every window is a page of its own).
import { isDesktopApp } from "../../native/commands";
import { isMainWindow } from "../../native/relay";
import {
  listenForKnowledgeFileChanges,
  syncAllSkillsToDisk,
  syncKnowledgeEventToDisk,
  syncSkillPackEventToDisk,
  type KnowledgeChangedPayload,
} from "../knowledgeMirror";
import { useChatStore } from "../../state/chat";
import { useNotificationStore } from "../../state/notifications";
import { registerHelperTheme } from "../../state/orbTheme";
import { BRAIN_OCCUPANT_ID, MARKETPLACE_OCCUPANT_ID, useSwarmStore } from "../../state/world";
import { dispatch, idOf, invalidate, nowIso, slugOf, str, type Instance, type Payload } from "./instance";
import { onCompanionCreatedSession, onCompanionDeletedSession, queueAccountUpdatesFor } from "./sessions";

const SECTIONS = ["you", "corvu", "together", "abilities"];
const PLACES = ["corvu", "brain", "marketplace"];
export const CONFIGURE_REPEAT_MS = 600;

/** The mirrors run in one window only, so a new file becomes one cloud entry. */
const mirrors = () => isDesktopApp() && isMainWindow();

export const configChanged = (type: string, p: Payload) => dispatch("config-changed", { type, ...p });

export function normalizeSection(value: unknown): string | null {
  const v = typeof value === "string" ? value.trim().toLowerCase() : "";
  return SECTIONS.includes(v) ? v : null;
}

export function normalizePlace(value: unknown): string | null {
  const v = typeof value === "string" ? value.trim().toLowerCase() : "";
  return PLACES.includes(v) ? v : null;
}

/** Focuses a place of the world; true when the focus is now there. */
export function focusPlace(place: string | null): boolean {
  if (!place) return false;
  const w = useSwarmStore.getState();
  let index: number;
  if (place === "corvu") {
    index = w.orchestrators.findIndex((o) => o.orchestrator);
    if (index < 0) index = 0;
  } else {
    index = w.orchestrators.findIndex((o) => o.kind === place);
    if (index < 0) index = w.orchestrators.findIndex((o) => o.id === (place === "brain" ? BRAIN_OCCUPANT_ID : MARKETPLACE_OCCUPANT_ID));
  }
  if (index < 0 || index >= w.orchestrators.length || index === w.focusIndex) return false;
  w.setFocusIndex(index);
  return useSwarmStore.getState().focusIndex === index;
}

export function onOpenConfigure(inst: Instance, p: Payload): void {
  const w = useSwarmStore.getState();
  if (w.worldViewHidden) return;
  const panel = normalizeSection(p.section) ?? "corvu";
  const at = w.orchestrators.findIndex((o) => o.id === "corvu");
  if (at >= 0 && at !== w.focusIndex) w.setFocusIndex(at);
  useSwarmStore.getState().openPanel(panel, "quick");
  // A later order replaces the pending repeat; a stopped runtime's repeat never runs.
  if (inst.configureRepeatTimer !== null) clearTimeout(inst.configureRepeatTimer);
  inst.configureRepeatTimer = setTimeout(() => {
    inst.configureRepeatTimer = null;
    if (inst.disposed) return;
    useSwarmStore.getState().closePetals();
    useSwarmStore.getState().openPanel(panel, "quick");
  }, CONFIGURE_REPEAT_MS);
}

function companionEvent(inst: Instance, type: string, p: Payload): void {
  inst.roster = new Map();
  configChanged(type, p);
  queueAccountUpdatesFor(inst, type, p);
  if (type === "companion_created") void onCompanionCreatedSession(inst, p);
  if (type === "companion_deleted") void onCompanionDeletedSession(inst, p);
  if (type !== "companion_updated") return;
  const id = idOf(p.companion_id) ?? idOf(p.id);
  invalidate(inst, ["helpers"]);
  if (id) invalidate(inst, ["helper", id], ["helper-prompt", id]);
  const companionId = idOf(p.companion_id);
  if (companionId && (str(p.color) || str(p.name)))
    registerHelperTheme(companionId, str(p.name) ?? "", str(p.color) ?? "", {
      orchestrator: p.is_orchestrator === true || p.agent_type === "orchestrator",
    });
  const oldName = str(p.old_name);
  const name = str(p.name);
  if (oldName && name && oldName !== name) {
    const from = oldName.toLowerCase();
    const to = name.toLowerCase();
    useChatStore.getState().renameAgent(from, to);
    const conv = inst.conversationIds.get(from);
    if (conv) {
      inst.conversationIds.delete(from);
      inst.conversationIds.set(to, conv);
    }
    if (inst.historyLoaded.delete(from)) inst.historyLoaded.add(to);
  }
}

const KNOWLEDGE_WORDS: Record<string, string> = { created: "Created", deleted: "Deleted", updated: "Updated" };

export function onKnowledgeChanged(p: Payload): void {
  useSwarmStore.getState().invalidateKnowledgeGraph();
  const title = str(p.title);
  const helper = str(p.helper_name);
  if (title || helper) {
    const action = str(p.action) ?? "updated";
    useNotificationStore.getState().push({
      id: `knowledge-${Date.now()}`,
      type: "knowledge",
      agentName: helper ?? "System",
      summary: title ? `${KNOWLEDGE_WORDS[action] ?? "Updated"} "${title}"` : "Documents updated",
      timestamp: nowIso(),
    });
  }
  const entryId = idOf(p.entry_id);
  if (entryId && (p.action === "updated" || p.action === "created")) dispatch("ke-external-update", { id: entryId });
  if (mirrors()) void syncKnowledgeEventToDisk(p as KnowledgeChangedPayload);
}

export function onSkillPacksChanged(inst: Instance, p: Payload): void {
  invalidate(inst, ["skill-packs"], ["skill-pack"], ["skill-docs"], ["skill-integrations"]);
  queueAccountUpdatesFor(inst, "skill_packs_changed", p);
  if (mirrors()) void syncSkillPackEventToDisk(p);
}

/** On every opening of the stream: all skill folders rewritten, and (once per page) the disk listener. */
export function onStreamOpenedMirrors(): void {
  if (!mirrors()) return;
  void syncAllSkillsToDisk();
  void listenForKnowledgeFileChanges();
}

export function onIntegrationConnectPrompt(p: Payload): void {
  const slug = slugOf(p.helper_name);
  const toolkit = str(p.toolkit) ?? "";
  useChatStore.getState().addMessage(slug, {
    id: `connect-${toolkit}-${Date.now()}`,
    role: "assistant",
    content: "",
    timestamp: nowIso(),
    agentSlug: slug,
    channel: "integration_connect",
    integrationConnect: {
      toolkit,
      displayName: str(p.display_name) ?? toolkit,
      authUrl: str(p.auth_url) ?? "",
      logoUrl: str(p.logo_url) ?? "",
    },
  });
}

type Handler = (inst: Instance, p: Payload) => void;

const passOn =
  (name: string, withPayload = true): Handler =>
  (_inst, p) =>
    withPayload ? dispatch(name, p) : dispatch(name);

/** The workspace and configuration events of the tenant stream, by event name. */
export const workspaceHandlers: Record<string, Handler> = {
  companion_created: (inst, p) => companionEvent(inst, "companion_created", p),
  companion_updated: (inst, p) => companionEvent(inst, "companion_updated", p),
  companion_deleted: (inst, p) => companionEvent(inst, "companion_deleted", p),
  bot_created: (inst, p) => companionEvent(inst, "bot_created", p),
  tools_changed: (inst, p) => {
    const id = idOf(p.companion_id);
    if (id) invalidate(inst, ["helper", id]);
    queueAccountUpdatesFor(inst, "tools_changed", p);
    configChanged("tools_changed", p);
  },
  custom_tool_created: (inst, p) => {
    queueAccountUpdatesFor(inst, "custom_tool_created", p);
    configChanged("custom_tool_created", p);
  },
  skills_changed: (inst, p) => invalidate(inst, ["skills", p.agent_id ?? null]),
  skill_packs_changed: onSkillPacksChanged,
  integrations_changed: (inst) => invalidate(inst, ["custom-integrations"]),
  integration_connected: (inst, p) => {
    invalidate(inst, ["integrations"]);
    queueAccountUpdatesFor(inst, "integration_connected", p);
    configChanged("integration_connected", p);
  },
  integration_disconnected: (inst, p) => {
    invalidate(inst, ["integrations"]);
    queueAccountUpdatesFor(inst, "integration_disconnected", p);
    configChanged("integration_disconnected", p);
  },
  integration_connect_prompt: (_inst, p) => onIntegrationConnectPrompt(p),
  integration_suggestion: passOn("corvu-integration-nudge"),
  collection_sync_complete: (inst, p) => {
    const id = idOf(p.collection_id);
    if (id) invalidate(inst, ["collection-records", id], ["data-collections"]);
  },
  dashboard_changed: (_inst, p) => {
    useSwarmStore.getState().invalidateKnowledgeGraph();
    configChanged("dashboard_changed", p);
  },
  canvas_changed: (_inst, p) => {
    useSwarmStore.getState().invalidateKnowledgeGraph();
    configChanged("canvas_changed", p);
  },
  widget_layout_update: passOn("widget-layout-update"),
  knowledge_changed: (_inst, p) => onKnowledgeChanged(p),
  calendar_changed: passOn("corvu-calendar-changed", false),
  graph_node_added: passOn("corvu-graph-node-added"),
  graph_node_moved: passOn("corvu-graph-node-moved"),
  graph_node_removed: passOn("corvu-graph-node-removed"),
  onboarding_checklist_changed: passOn("corvu-onboarding-checklist-changed", false),
  goals_changed: passOn("corvu-goals-changed", false),
  file_read_request: passOn("corvu:file_read_request"),
  open_configure: (inst, p) => onOpenConfigure(inst, p),
  show_place: (_inst, p) => void focusPlace(normalizePlace(p.place)),
};
