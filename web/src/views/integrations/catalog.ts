// The integration catalogue as the view shows it: toolkits turned into cards with a category and
// a one-line blurb, the category chips with their counts, filtering, and the sign-in window's place.

export const CATEGORIES = [
  "Docs & Data",
  "Dev Tools",
  "Project Mgmt",
  "CRM & Sales",
  "Finance",
  "Marketing & Support",
  "Analytics",
  "Communication",
  "Other",
] as const;
export type Category = (typeof CATEGORIES)[number];

const KEYWORDS: ReadonlyArray<[Category, readonly string[]]> = [
  [
    "Docs & Data",
    [
      "productivity",
      "office suite",
      "file management",
      "cloud storage",
      "storage",
      "notes",
      "docs",
      "spreadsheets",
      "forms and surveys",
      "database",
      "data",
    ],
  ],
  ["Dev Tools", ["developer tools", "development", "devops", "engineering", "code", "cloud", "infrastructure", "api"]],
  ["Project Mgmt", ["project management", "productivity tools", "task management", "collaboration"]],
  ["CRM & Sales", ["crm", "sales", "e-commerce", "ecommerce"]],
  ["Finance", ["finance", "accounting", "payments", "billing"]],
  ["Marketing & Support", ["marketing", "customer support", "support", "email marketing", "social media", "advertising", "design"]],
  ["Analytics", ["analytics", "business intelligence", "monitoring"]],
  ["Communication", ["communication", "messaging", "email", "video conferencing", "scheduling", "calendar"]],
];
const KEYWORD_CATEGORY = new Map<string, Category>(KEYWORDS.flatMap(([cat, words]) => words.map((w) => [w, cat] as const)));

export const HIDDEN_TOOLKITS: ReadonlySet<string> = new Set([
  "telegram",
  "epicgames",
  "genderapi",
  "bench",
  "browser_tool",
  "codeinterpreter",
  "composio",
  "composio_search",
  "deepwiki_mcp",
  "entelligence",
  "gemini",
  "hackernews",
  "instacart",
  "seat_geek",
  "test_app",
  "text_to_pdf",
  "weathermap",
  "breezy_hr",
  "constant_contact",
  "gagelist",
  "google_admin",
  "google_chat",
  "googlecontacts",
  "googleforms",
  "linkedin_ads",
  "paypal",
  "sap_successfactors",
  "docusign",
  "soundcloud",
  "tiktok",
  "twitter",
  "dungeon_fighter_online",
]);

export const SYSTEM_BROWSER_TOOLKITS: ReadonlySet<string> = new Set([
  "slack",
  "slackbot",
  "canva",
  "figma",
  "stripe",
  "notion",
  "linear",
  "airtable",
  "miro",
  "asana",
  "clickup",
  "monday",
  "calendly",
  "intercom",
  "loom",
  "typeform",
  "vercel",
]);

const drive = "Find and share files in your Google Drive";
const docs = "Read and write your Google Docs";
const sheets = "Read and update your Google Sheets";
const gcal = "See and schedule events on your Google Calendar";
const slack = "Read and send messages in your Slack";
const teams = "Chat and meet in your Microsoft Teams";
const gcloud = "Manage your Google Cloud projects and resources";

export const CURATED_BLURBS: Readonly<Record<string, string>> = {
  gmail: "Read and send email from your Gmail",
  outlook: "Read and send email from your Outlook",
  google_drive: drive,
  googledrive: drive,
  google_docs: docs,
  googledocs: docs,
  google_sheets: sheets,
  googlesheets: sheets,
  googlecalendar: gcal,
  google_calendar: gcal,
  notion: "Search and edit your Notion pages and databases",
  linear: "Track and update your Linear issues",
  jira: "Track and update your Jira issues",
  github: "Manage your GitHub repos, issues, and pull requests",
  gitlab: "Manage your GitLab projects and merge requests",
  bitbucket: "Manage your Bitbucket repos and pull requests",
  slack,
  slackbot: slack,
  discord: "Read and post in your Discord servers",
  "microsoft-teams": teams,
  microsoft_teams: teams,
  whatsapp: "Send and read your WhatsApp messages",
  zoom: "Schedule and manage your Zoom meetings",
  hubspot: "Work with your HubSpot contacts and deals",
  salesforce: "Work with your Salesforce accounts and opportunities",
  pipedrive: "Track your Pipedrive deals and contacts",
  stripe: "Look up your Stripe payments and customers",
  quickbooks: "Read your QuickBooks invoices and books",
  xero: "Read your Xero invoices and accounts",
  freshbooks: "Track your FreshBooks invoices and clients",
  square: "Look up your Square sales and customers",
  paypal: "Look up your PayPal payments",
  asana: "Manage your Asana tasks and projects",
  trello: "Manage your Trello boards and cards",
  clickup: "Manage your ClickUp tasks and lists",
  monday: "Manage your monday.com boards and items",
  todoist: "Manage your Todoist tasks",
  airtable: "Read and update your Airtable bases",
  dropbox: "Find and share files in your Dropbox",
  onedrive: "Find and share files in your OneDrive",
  figma: "Browse your Figma files and comments",
  canva: "Work with your Canva designs",
  mailchimp: "Manage your Mailchimp audiences and campaigns",
  beehiiv: "Manage your beehiiv newsletter and subscribers",
  convertkit: "Manage your ConvertKit subscribers and broadcasts",
  intercom: "Answer your Intercom conversations",
  calendly: "See and manage your Calendly bookings",
  typeform: "Read responses to your Typeforms",
  miro: "Work on your Miro boards",
  loom: "Find and share your Loom videos",
  vercel: "Check your Vercel deployments and projects",
  aws: "Manage your AWS resources",
  "google-cloud": gcloud,
  googlecloud: gcloud,
  shopify: "Manage your Shopify orders and products",
  instagram: "Post and read comments on your Instagram",
  facebook: "Manage your Facebook pages and posts",
  twitter: "Post and read on your X account",
  linkedin: "Post and manage your LinkedIn presence",
  tiktok: "Manage your TikTok videos",
  youtube: "Manage your YouTube videos and comments",
  spotify: "Control your Spotify playback and playlists",
  reddit: "Read and post on your Reddit account",
  zendesk: "Answer your Zendesk tickets",
  freshdesk: "Answer your Freshdesk tickets",
  telegram: "Send and read your Telegram messages",
  docusign: "Send and track your DocuSign envelopes",
  webflow: "Manage your Webflow sites and content",
  wordpress: "Publish and edit your WordPress posts",
  posthog: "Query your PostHog product analytics",
  mixpanel: "Query your Mixpanel analytics",
  amplitude: "Query your Amplitude analytics",
  segment: "Manage your Segment sources and events",
  openai: "Call your OpenAI account for extra models",
  perplexityai: "Search the web via Perplexity",
};

export interface Toolkit {
  id: string;
  name: string;
  description?: string | null;
  logo?: string | null;
  categories?: readonly string[] | null;
  auth_schemes?: readonly string[] | null;
}

export interface IntegrationCardData {
  id: string;
  name: string;
  logo: string;
  blurb: string;
  blurbSource: "curated" | "vendor" | "template";
  category: Category;
  connected: boolean;
}

export function categoryOf(categories: readonly string[] | null | undefined): Category {
  for (const c of categories ?? []) {
    const hit = KEYWORD_CATEGORY.get(c.trim().toLowerCase());
    if (hit) return hit;
  }
  return "Other";
}

export function blurbOf(t: Toolkit): { blurb: string; source: IntegrationCardData["blurbSource"] } {
  const curated = CURATED_BLURBS[t.id];
  if (curated) return { blurb: curated, source: "curated" };
  let d = (t.description ?? "").trim();
  if (d !== "" && d.length <= 140) {
    if (d.endsWith(".")) d = d.slice(0, -1);
    if (!/[.!?](\s|$)/.test(d) && d.toLowerCase() !== t.name.toLowerCase()) return { blurb: d, source: "vendor" };
  }
  return { blurb: `Connect your ${t.name}`, source: "template" };
}

/** The blurb as shown: one trailing full stop, always. */
export const shownBlurb = (blurb: string) => `${blurb.endsWith(".") ? blurb.slice(0, -1) : blurb}.`;

export function faviconUrl(domain: string, size = 64): string {
  return `https://www.google.com/s2/favicons?domain=${encodeURIComponent(domain)}&sz=${size}`;
}

export function toCards(toolkits: readonly Toolkit[] | null | undefined, connectedToolkits: ReadonlySet<string>): IntegrationCardData[] {
  return (toolkits ?? [])
    .filter((t) => !HIDDEN_TOOLKITS.has(t.id))
    .map((t) => {
      const { blurb, source } = blurbOf(t);
      return {
        id: t.id,
        name: t.name,
        logo: t.logo || faviconUrl(`${t.id}.com`, 256),
        blurb,
        blurbSource: source,
        category: categoryOf(t.categories),
        connected: connectedToolkits.has(t.id),
      };
    });
}

export interface Chip {
  key: string;
  label: string;
  count: string;
}

const grouped = (n: number) => n.toLocaleString("en-US");

export function chipsFor(cards: readonly IntegrationCardData[]): Chip[] {
  const chips: Chip[] = [{ key: "all", label: "All", count: grouped(cards.length) }];
  for (const cat of CATEGORIES) {
    const n = cards.filter((c) => c.category === cat).length;
    if (cat === "Other" && n === 0) continue;
    chips.push({ key: cat, label: cat, count: grouped(n) });
  }
  return chips;
}

export function filterCards(cards: readonly IntegrationCardData[], category: string, search: string): IntegrationCardData[] {
  const q = search.trim().toLowerCase();
  return cards.filter(
    (c) =>
      (category === "all" || c.category === category) &&
      (q === "" || c.name.toLowerCase().includes(q) || c.blurb.toLowerCase().includes(q)),
  );
}

/** "google_sheets" → "Google Sheets". */
export const displayName = (toolkit: string) =>
  toolkit
    .split("_")
    .join(" ")
    .replace(/(^|\s)(\S)/g, (_m, s: string, c: string) => s + c.toUpperCase());

export const OAUTH_WIDTH = 480;
export const OAUTH_HEIGHT = 640;

/** Centres the sign-in window over the application window, in logical pixels. */
export function oauthWindowPlace(scale: number, pos: { x: number; y: number }, size: { width: number; height: number }) {
  return {
    x: Math.round(pos.x / scale + (size.width / scale - OAUTH_WIDTH) / 2),
    y: Math.round(pos.y / scale + (size.height / scale - OAUTH_HEIGHT) / 2),
  };
}

export const oauthLabel = (toolkit: string, nowMs: number) => `oauth-${toolkit}-${nowMs}`;
