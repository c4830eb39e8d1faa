// The companion team as an organisation chart: the tree built from the helper list, its layout in
// canvas units, the connectors between cards and the colour helpers the configuration views share.

export interface HelperLike {
  id: string;
  name: string;
  agent_type?: string | null;
  is_orchestrator?: boolean | null;
  status?: string | null;
  color?: string | null;
  is_pinned?: boolean | null;
  is_cultivated?: boolean | null;
  is_custom?: boolean | null;
  parent_companion_id?: string | null;
  voice_id?: string | null;
}

export type NodeStatus = "idle" | "working" | "error";

export interface TopologyNode {
  id: string;
  name: string;
  role: string;
  status: NodeStatus;
  color: string;
  children: TopologyNode[];
  pinned?: boolean;
  cultivated?: boolean;
  isCustom?: boolean;
}

export interface PlacedNode {
  node: TopologyNode;
  x: number;
  y: number;
  depth: 0 | 1 | 2;
  parentX?: number;
  parentY?: number;
}

export type LayoutMap = Record<string, { x: number; y: number }>;

export const LEAD_ORANGE = "#FF6D00";
export const MAX_COMPANIONS = 19;
export const MAX_BOTS_PER_COMPANION = 10;
export const DEFAULT_VOICE_NAMES = [
  "Nadia",
  "Olivia",
  "Loretta",
  "Lauren",
  "Kelsey",
  "Jessica",
  "Darlene",
  "Nate",
  "Shaun",
  "Ethan",
  "Blake",
  "Tyler",
  "Evan",
  "Jake",
  "Brian",
] as const;

/** Hue of a "#rrggbb" colour in whole degrees; greys (and unreadable text) give 0. */
export function hexToHue(hex: string): number {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return 0;
  const n = parseInt(m[1]!, 16);
  const r = (n >> 16) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  let h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return Math.round(h);
}

/** The colour of a hue at saturation 75 % and lightness 55 %. */
export function hueToHex(hue: number): string {
  const h = (((hue % 360) + 360) % 360) / 360;
  const s = 0.75;
  const l = 0.55;
  const a = s * Math.min(l, 1 - l);
  const f = (k0: number) => {
    const k = (k0 + h * 12) % 12;
    const c = l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.max(0, Math.min(255, Math.round(c * 255)))
      .toString(16)
      .padStart(2, "0");
  };
  return `#${f(0)}${f(8)}${f(4)}`;
}

/** The hue (in steps of 5) farthest from every existing colour; the first one on ties. */
export function pickDistinctHue(colors: readonly string[]): number {
  const hues = colors.map(hexToHue);
  let best = 0;
  let bestDist = -1;
  for (let c = 0; c < 360; c += 5) {
    let min = 360;
    for (const h of hues) {
      let d = Math.abs(c - h);
      if (d > 180) d = 360 - d;
      if (d < min) min = d;
    }
    if (min > bestDist) {
      bestDist = min;
      best = c;
    }
  }
  return best;
}

function statusOf(s: string | null | undefined): NodeStatus {
  if (s === "error") return "error";
  if (s === "working" || s === "active") return "working";
  return "idle";
}

const isLead = (h: HelperLike) => h.is_orchestrator === true || h.agent_type === "orchestrator";

function companionStem(name: string): string {
  let s = name.toLowerCase();
  if (s.endsWith("er")) s = s.slice(0, -2);
  if (s.endsWith("bot")) s = s.slice(0, -3);
  return s;
}

function botStem(name: string): string {
  const s = name.toLowerCase();
  return s.endsWith("bot") ? s.slice(0, -3) : s;
}

export function buildTopologyTree(
  helpers: readonly HelperLike[],
  places: ReadonlyArray<{ id: string; label: string; kind?: string }>,
): TopologyNode {
  const lead: TopologyNode = { id: "corvu", name: "Corvu", role: "lead companion", status: "idle", color: LEAD_ORANGE, children: [] };
  if (helpers.length === 0) {
    lead.children = places
      .filter((p) => p.id !== "corvu" && !p.kind)
      .map((p) => ({ id: p.id, name: p.label, role: "companion", status: "idle", color: LEAD_ORANGE, children: [] }));
    return lead;
  }
  const companions: TopologyNode[] = [];
  for (const h of helpers) {
    if (isLead(h)) {
      lead.id = h.id;
      lead.name = h.name;
      lead.color = h.color || LEAD_ORANGE;
      lead.status = h.status === "working" ? "working" : "idle";
    } else if (h.agent_type === "companion") {
      companions.push({
        id: h.id,
        name: h.name,
        role: "companion",
        status: statusOf(h.status),
        color: h.color || LEAD_ORANGE,
        children: [],
        pinned: h.is_pinned === true,
        cultivated: h.is_cultivated === true,
        isCustom: h.is_custom === true,
      });
    }
  }
  for (const h of helpers) {
    if (h.agent_type !== "bot" || isLead(h)) continue;
    const bot: TopologyNode = {
      id: h.id,
      name: h.name,
      role: "bot",
      status: statusOf(h.status),
      color: h.color || LEAD_ORANGE,
      children: [],
    };
    let owner = companions.find((c) => c.id === h.parent_companion_id);
    if (!owner) {
      const stem = botStem(h.name);
      owner = companions.find((c) => {
        const cs = companionStem(c.name);
        return cs.length >= 3 && stem.startsWith(cs);
      });
    }
    owner = owner ?? companions[0];
    owner?.children.push(bot);
  }
  lead.children = companions;
  return lead;
}

export const COMPANION_SPACING = 190;
export const BOT_SPACING = 150;

export function layoutTopology(root: TopologyNode, layout: LayoutMap = {}): PlacedNode[] {
  const out: PlacedNode[] = [{ node: root, x: 0, y: 0, depth: 0 }];
  const n = root.children.length;
  root.children.forEach((c, i) => {
    const x0 = -((n - 1) * COMPANION_SPACING) / 2 + i * COMPANION_SPACING;
    out.push({ node: c, x: x0, y: 130, depth: 1 });
    const m = c.children.length;
    c.children.forEach((b, j) => out.push({ node: b, x: x0 - ((m - 1) * BOT_SPACING) / 2 + j * BOT_SPACING, y: 260, depth: 2 }));
  });
  for (const p of out) {
    const stored = layout[p.node.id];
    if (stored && Number.isFinite(stored.x) && Number.isFinite(stored.y)) {
      p.x = stored.x;
      p.y = stored.y;
    }
  }
  const byId = new Map(out.map((p) => [p.node.id, p]));
  for (const parent of out) {
    for (const child of parent.node.children) {
      const p = byId.get(child.id);
      if (p) {
        p.parentX = parent.x;
        p.parentY = parent.y;
      }
    }
  }
  return out;
}

/** The elbow connector from under a parent card to the top of a child card. */
export function elbowPath(px: number, py: number, cx: number, cy: number): string {
  const x1 = px;
  const y1 = py + 22;
  const x2 = cx;
  const y2 = cy - 20;
  const ym = y1 + (y2 - y1) / 2;
  return `M ${x1} ${y1} L ${x1} ${ym} L ${x2} ${ym} L ${x2} ${y2}`;
}

export const slugOf = (name: string) => name.toLowerCase();
export const isCorvuName = (name: string) => name.toLowerCase() === "corvu";

export function childCountLabel(node: TopologyNode): string {
  const n = node.children.length;
  return `${n} ${isCorvuName(node.name) ? "companion" : "bot"}${n === 1 ? "" : "s"}`;
}

export interface Badge {
  label: "Delegating" | "Working" | "Error" | "Idle";
  color: string;
  ack?: string;
}

export function badgeFor(
  node: TopologyNode,
  activeAgents: ReadonlySet<string>,
  statusAcks: ReadonlyArray<{ agentSlug: string; text: string }>,
  muted: string,
): Badge {
  const slug = slugOf(node.name);
  if (activeAgents.has(slug)) {
    let ack: string | undefined;
    for (let i = statusAcks.length - 1; i >= 0; i--) {
      if (statusAcks[i]!.agentSlug === slug) {
        ack = statusAcks[i]!.text;
        break;
      }
    }
    const low = (ack ?? "").toLowerCase();
    return low.includes("delegat") || low.includes("dispatch")
      ? { label: "Delegating", color: "#4FC3F7", ack }
      : { label: "Working", color: LEAD_ORANGE, ack };
  }
  if (node.status === "error") return { label: "Error", color: "#ef4444" };
  if (node.status === "working") return { label: "Working", color: LEAD_ORANGE };
  return { label: "Idle", color: muted };
}

/** A voice no other helper has yet; any of them when all are taken. */
export function pickVoice(taken: ReadonlyArray<string | null | undefined>, random: () => number = Math.random): string {
  const used = new Set(taken.filter((v): v is string => typeof v === "string"));
  const free = DEFAULT_VOICE_NAMES.filter((v) => !used.has(v));
  const pool = free.length > 0 ? free : DEFAULT_VOICE_NAMES;
  return pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))]!;
}

/** The focus path the cloud is told while the view is open. */
export function focusPathFor(node: TopologyNode | null, lead: TopologyNode): string {
  if (!node) return "Configure — browsing companion topology";
  const kind = node.role === "bot" ? "bot" : node.id === lead.id ? "orchestrator" : "companion";
  return `Configure — viewing ${kind} "${node.name}" config (id=${node.id})`;
}

export function findNode(root: TopologyNode, id: string | null): TopologyNode | null {
  if (!id) return null;
  if (root.id === id) return root;
  for (const c of root.children) {
    const f = findNode(c, id);
    if (f) return f;
  }
  return null;
}

export function isLeadNode(node: TopologyNode): boolean {
  return node.role === "lead companion" || node.role === "orchestrator" || isCorvuName(node.name);
}

/** Archived companions with their archived bots, and the bots that belong to none of them. */
export interface ArchivedGroup {
  companion: HelperLike | null;
  bots: HelperLike[];
}

export function groupArchived(archived: readonly HelperLike[]): ArchivedGroup[] {
  const companions = archived.filter((h) => h.agent_type !== "bot");
  const ids = new Set(companions.map((c) => c.id));
  const groups: ArchivedGroup[] = companions.map((c) => ({
    companion: c,
    bots: archived.filter((b) => b.agent_type === "bot" && b.parent_companion_id === c.id),
  }));
  const loose = archived.filter((b) => b.agent_type === "bot" && (!b.parent_companion_id || !ids.has(b.parent_companion_id)));
  if (loose.length > 0) groups.push({ companion: null, bots: loose });
  return groups;
}
