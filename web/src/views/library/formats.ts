// How the library writes costs, durations, ages, dates, sizes and names.

const DASH = "—";
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const dateOf = (v: string | null | undefined): Date | null => {
  if (!v) return null;
  const d = new Date(v);
  return Number.isFinite(d.getTime()) ? d : null;
};

export function formatCost(v: number | null | undefined): string {
  return finite(v) ? v.toLocaleString("en-US", { maximumFractionDigits: 2 }) : DASH;
}

export function formatDuration(seconds: number | null | undefined): string {
  if (!finite(seconds) || seconds < 0) return DASH;
  if (seconds < 60) return `${Math.floor(seconds)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return m > 0 ? `${h}h ${m}m` : `${h}h`;
}

export function formatAge(at: string | null | undefined, now = Date.now()): string {
  const d = dateOf(at);
  if (!d) return DASH;
  const s = Math.max(0, (now - d.getTime()) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

export function formatFullDate(at: string | null | undefined): string {
  const d = dateOf(at);
  return d ? d.toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }) : DASH;
}

export function formatUploadSize(bytes: number | null | undefined): string {
  if (!finite(bytes)) return DASH;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** A knowledge entry by its words, any other artifact by its kilobytes (at least 1). */
export function formatArtifactSize(
  a: { artifact_type?: string | null; word_count?: number | null; size_bytes?: number | null },
  grouped = true,
): string {
  if (a.artifact_type === "knowledge_entry") return finite(a.word_count) ? `${a.word_count.toLocaleString()} words` : "document";
  if (!finite(a.size_bytes)) return "file";
  const kb = Math.max(1, Math.round(a.size_bytes / 1024));
  return `${grouped ? kb.toLocaleString() : String(kb)} KB`;
}

/** "google_sheets" → "Google Sheets". */
export function humanise(name: string): string {
  return name
    .split("_")
    .filter((w) => w !== "")
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}

const SOURCES: Record<string, string> = {
  uploaded: "Uploaded",
  agent_generated: "Generated",
  local_computer: "Local",
  github: "GitHub",
  drive: "Drive",
  notion: "Notion",
  onedrive: "OneDrive",
  outlook_attachment: "Outlook",
  other: "Other",
};

export function sourceLabel(source: string | null | undefined): string {
  if (!source) return "";
  return SOURCES[source] ?? humanise(source);
}

/** The distinct companions of a report's tasks in task order; "Corvu" for a task without one. */
export function reportCompanions(tasks: ReadonlyArray<{ helper_name?: string | null }> | null | undefined): string {
  const names: string[] = [];
  for (const t of tasks ?? []) {
    const n = t.helper_name || "Corvu";
    if (!names.includes(n)) names.push(n);
  }
  return names.length === 0 ? "Corvu" : names.join(", ");
}
