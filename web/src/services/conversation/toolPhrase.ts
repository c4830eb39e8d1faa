// Plain words for a tool call ("Delete Q3 plan.pdf", "Send an email in Slack"), used for the
// approval steps and the history's approval messages, and the tool details a step carries.

const TOOLKITS: Record<string, string> = {
  GOOGLEDRIVE: "Google Drive",
  GOOGLEDOCS: "Google Docs",
  GOOGLESHEETS: "Google Sheets",
  GMAIL: "Gmail",
  GOOGLECALENDAR: "Google Calendar",
  GOOGLE: "Google",
  SLACK: "Slack",
  NOTION: "Notion",
  GITHUB: "GitHub",
  LINEAR: "Linear",
  HUBSPOT: "HubSpot",
  DISCORD: "Discord",
  DROPBOX: "Dropbox",
  TWILIO: "Twilio",
  OUTLOOK: "Outlook",
  TRELLO: "Trello",
  ASANA: "Asana",
  JIRA: "Jira",
  TELEGRAM: "Telegram",
  AIRTABLE: "Airtable",
  STRIPE: "Stripe",
  ZOOM: "Zoom",
};

interface VerbRule {
  words: string[];
  object: (toolkit: string | null) => string;
  ask: string;
  done: string;
  danger: boolean;
}

const inToolkit = (what: string) => (toolkit: string | null) => `${what} in ${toolkit ?? "your workspace"}`;

const RULES: VerbRule[] = [
  { words: ["DELETE", "REMOVE", "TRASH", "DESTROY"], object: inToolkit("something"), ask: "Delete", done: "Deleted", danger: true },
  { words: ["SEND", "EMAIL", "DISPATCH"], object: inToolkit("an email"), ask: "Send", done: "Sent", danger: false },
  { words: ["MESSAGE", "POST", "REPLY", "COMMENT"], object: inToolkit("a message"), ask: "Post", done: "Posted", danger: false },
  {
    words: ["CREATE", "ADD", "INSERT", "UPLOAD", "WRITE", "APPEND"],
    object: inToolkit("something"),
    ask: "Create",
    done: "Created",
    danger: false,
  },
  {
    words: ["UPDATE", "EDIT", "MODIFY", "PATCH", "MOVE", "RENAME", "SET"],
    object: inToolkit("something"),
    ask: "Update",
    done: "Updated",
    danger: false,
  },
  {
    words: ["READ", "GET", "LIST", "FETCH", "DOWNLOAD", "SEARCH", "FIND", "FILE"],
    object: (toolkit) => (toolkit ? `your ${toolkit}` : "your workspace"),
    ask: "Read",
    done: "Read",
    danger: false,
  },
];

const SUBJECT_KEYS = /(?:companion_name|bot_name|agent_name|name|title|entry_title|subject|query|q)=\s*([^,]*)/i;

function subjectOf(detail: string): string | null {
  const d = detail.trim();
  if (d === "") return null;
  if (/^['"\u201c]/.test(d)) return d;
  const m = SUBJECT_KEYS.exec(d);
  if (!m) return null;
  const s = m[1]!.trim().replace(/^['"\u201c\u201d]+|['"\u201c\u201d]+$/g, "");
  return s === "" ? null : s;
}

export interface ToolPhrase {
  ask: string;
  done: string;
  danger: boolean;
}

export function toolPhrase(tool: string, detail = ""): ToolPhrase {
  const name = tool
    .toUpperCase()
    .replace(/[^A-Z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
  let prefix = "";
  for (const key of Object.keys(TOOLKITS)) if (name.startsWith(key) && key.length > prefix.length) prefix = key;
  const toolkit = prefix ? TOOLKITS[prefix]! : null;
  const rest = name.slice(prefix.length);
  const subject = subjectOf(detail);
  for (const rule of RULES) {
    if (!rule.words.some((w) => rest.includes(w))) continue;
    const x = subject ?? rule.object(toolkit);
    return { ask: `${rule.ask} ${x}`, done: `${rule.done} ${x}`, danger: rule.danger };
  }
  const words = toolkit ? `Use ${toolkit}` : `Run ${name.toLowerCase().replace(/_/g, " ")}`;
  return { ask: words, done: `${words} — done`, danger: false };
}

export interface ToolDetails {
  toolName?: string;
  detail?: string;
  ok?: boolean;
  durationMs?: number;
  resultPreview?: string;
}

export function toolDetails(payload: Record<string, unknown>): ToolDetails {
  const out: ToolDetails = {};
  const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";
  if (nonEmpty(payload.tool_name)) out.toolName = payload.tool_name;
  else if (nonEmpty(payload.tool)) out.toolName = payload.tool;
  if (nonEmpty(payload.detail)) out.detail = payload.detail;
  if (typeof payload.ok === "boolean") out.ok = payload.ok;
  if (typeof payload.duration_ms === "number" && Number.isFinite(payload.duration_ms)) out.durationMs = payload.duration_ms;
  if (nonEmpty(payload.result_preview)) out.resultPreview = payload.result_preview;
  return out;
}
