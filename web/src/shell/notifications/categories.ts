// Notification types: the chip each card shows and the category that decides colour and lifetime.

export type Category = "plain" | "error" | "consent" | "link";

export interface TypeLook {
  tag: string | null;
  /** r,g,b of the chip colour, with the chip's background, text and border alphas. */
  rgb: string;
  alphas: [number, number, number];
  category: Category;
}

const plain = (tag: string, rgb: string): TypeLook => ({ tag, rgb, alphas: [0.08, 0.7, 0.15], category: "plain" });
const ORANGE = "255,109,0";

export const TYPE_LOOKS: Record<string, TypeLook> = {
  dispatch: plain("dispatch", "100,180,255"),
  completion: plain("done", "100,255,140"),
  failure: { ...plain("error", "255,80,80"), category: "error" },
  bot_spawn: plain("bot", "200,160,255"),
  bot_complete: plain("bot done", "100,255,140"),
  approval: { tag: "approval", rgb: "255,180,60", alphas: [0.1, 0.85, 0.25], category: "consent" },
  automation: plain("auto", "100,200,255"),
  automation_done: plain("auto done", "100,255,140"),
  automation_fail: { ...plain("auto fail", "255,80,80"), category: "error" },
  knowledge: plain("documents", "100,220,200"),
  artifact: { tag: "artifact", rgb: ORANGE, alphas: [0.08, 0.8, 0.2], category: "link" },
  app_grant: { tag: "app access", rgb: ORANGE, alphas: [0.08, 0.8, 0.2], category: "consent" },
  machine_access: { tag: "this mac", rgb: ORANGE, alphas: [0.08, 0.8, 0.2], category: "consent" },
  info: { tag: null, rgb: "255,255,255", alphas: [0, 0, 0], category: "plain" },
};

export function lookOf(type: string): TypeLook {
  return TYPE_LOOKS[type] ?? TYPE_LOOKS.info!;
}

// A grant card says what it asks for: a folder card is not an app card.
const GRANT_TAGS: Record<string, string> = {
  app: "app access",
  folder: "folder access",
  accessibility: "accessibility",
  screen_recording: "screen recording",
  pairing: "browser",
};

/** The chip of a notification: by its type, and for a grant request by the kind it asks for. */
export function tagOf(type: string, grantKind?: string): string | null {
  if (type === "app_grant") return GRANT_TAGS[grantKind ?? "app"] ?? GRANT_TAGS.app!;
  return lookOf(type).tag;
}

export const TOAST_LIFETIME_MS = { error: 6_000, other: 4_000 } as const;

/**
 * How long a new notification's toast stays; null until dismissed. Only a request waits for its
 * answer: a notice that something happened ("Created …") goes by itself for every account, and
 * stays in the notifications list.
 */
export function toastLifetime(type: string, _business: boolean): number | null {
  const { category } = lookOf(type);
  if (category === "consent") return null;
  return category === "error" ? TOAST_LIFETIME_MS.error : TOAST_LIFETIME_MS.other;
}

/** "HH:MM" on a 24-hour clock; empty for an unreadable time. */
export function clockTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}
