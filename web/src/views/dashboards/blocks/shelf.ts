// The rules behind the shelf and activity blocks, kept apart from drawing so they can be checked
// without a page: which storage key a shelf uses, what a picked or uploaded item becomes, what a
// click on an item does, and who counts as busy.

export interface ShelfItem {
  id: string;
  title: string;
  source: string;
  entry_type?: string;
  local_path?: string;
}

export function shelfKey(user: Record<string, unknown> | null | undefined): string {
  const tenant = user && (typeof user.tenant_id === "string" ? user.tenant_id : typeof user.id === "string" ? user.id : null);
  return `corvu_knowledge_widget_${tenant || "default"}`;
}

/** The file name of a chosen path, on any platform's separators. */
export const fileNameOf = (path: string): string => path.split(/[/\\]/).pop() || "file";

/** The item at the top of the shelf, replacing one with the same id. */
export function putOnTop(items: readonly ShelfItem[], item: ShelfItem): ShelfItem[] {
  return [item, ...items.filter((i) => i.id !== item.id)];
}

const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

/** What an item picked in the content picker (or handed over by another picker) becomes. */
export function shelfItemFromPick(pick: Record<string, unknown>, nowMs: number): ShelfItem {
  const name = str(pick.name);
  if (str(pick.knowledge_entry_id) || pick.source === "knowledge")
    return {
      id: str(pick.knowledge_entry_id) ?? str(pick.id) ?? `item-${nowMs}`,
      title: name ?? str(pick.title) ?? "Untitled",
      source: "knowledge",
    };
  if (pick.source === "local_computer" || str(pick.local_file_id)) {
    const local = str(pick.local_path);
    return {
      id: str(pick.local_file_id) ?? `local-${nowMs}`,
      title: name ?? "Local file",
      source: "local",
      ...(local ? { local_path: local } : {}),
    };
  }
  if (pick.source === "integration")
    return { id: str(pick.id) ?? `int-${nowMs}`, title: name ?? "Integration file", source: "integration" };
  // The content picker names an upload by `file_id`; an id under either key keeps the item openable.
  return { id: str(pick.id) ?? str(pick.file_id) ?? `item-${nowMs}`, title: name ?? str(pick.title) ?? "Untitled", source: "file" };
}

export type ShelfOpen = { kind: "navigate"; nav: string } | { kind: "open"; path: string };

/** What a click on a shelf item does. */
export function shelfOpen(item: ShelfItem, desktop: boolean): ShelfOpen {
  if (item.source !== "knowledge" && item.local_path && desktop) return { kind: "open", path: item.local_path };
  return { kind: "navigate", nav: `knowledge:${item.id}` };
}

export const SHELF_FILTERS = [
  { name: "Documents", extensions: ["pdf", "md", "txt", "docx", "csv", "xlsx"] },
  { name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp"] },
  { name: "All Files", extensions: ["*"] },
];

export interface ActivityHelper {
  name: string;
  status?: string | null;
  color?: string | null;
  agent_type?: string | null;
  is_orchestrator?: unknown;
}
export interface ActivityAck {
  agentSlug: string;
  phase: string;
  text: string;
}
export interface ActivityRow {
  name: string;
  color: string | null;
  status: "executing" | "working" | "delegating" | "reviewing" | "queued" | "error";
  detail: string;
}

const ORDER: Record<ActivityRow["status"], number> = { executing: 0, working: 1, delegating: 2, reviewing: 3, queued: 4, error: 5 };

export const slugOf = (name: string): string => name.toLowerCase().replace(/\s+/g, "-");

/** Who is busy and with what: the latest executing or reviewing step of a companion decides first. */
export function activityRows(helpers: readonly ActivityHelper[], acks: readonly ActivityAck[], active: ReadonlySet<string>): ActivityRow[] {
  const rows: ActivityRow[] = [];
  for (const h of helpers) {
    if (h.is_orchestrator && h.agent_type !== "companion") continue;
    const slug = slugOf(h.name);
    let ack: ActivityAck | undefined;
    for (const a of acks) if (a.agentSlug === slug && (a.phase === "executing" || a.phase === "reviewing")) ack = a;
    const color = h.color ?? null;
    if (ack) {
      const t = ack.text.toLowerCase();
      const status = t.includes("delegat") || t.includes("dispatch") ? "delegating" : ack.phase === "reviewing" ? "reviewing" : "executing";
      rows.push({ name: h.name, color, status, detail: ack.text });
    } else if (active.has(slug) || h.status === "working" || h.status === "active")
      rows.push({ name: h.name, color, status: "working", detail: "" });
    else if (h.status === "queued") rows.push({ name: h.name, color, status: "queued", detail: "" });
    else if (h.status === "error") rows.push({ name: h.name, color, status: "error", detail: "Task failed" });
  }
  // Array.prototype.sort is stable, so companions of one status keep the service's order.
  return rows.sort((a, b) => ORDER[a.status] - ORDER[b.status]);
}
