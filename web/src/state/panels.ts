// Small shared pieces of the chat, artifact and library views: the two requests that open the
// conversation drawer and the artifact window, the favicon address, the library's query timings and the activity events.
import { create } from "zustand";
import { fetchActivityEvents, type ActivityEvent } from "../queries/activity";

export const DRAWER_OPEN_EVENT = "corvu-drawer-open";
export const ARTIFACT_WINDOW_OPEN_EVENT = "corvu-artifact-open";

export interface DrawerOpenDetail {
  source: string;
  companionSlug: string;
}

export interface ArtifactWindowOpenDetail {
  /** A knowledge entry id. */
  artifactId: string;
  companionName?: string;
}

export function requestDrawerOpen(detail: DrawerOpenDetail): void {
  window.dispatchEvent(new CustomEvent(DRAWER_OPEN_EVENT, { detail }));
}

export function requestArtifactWindowOpen(detail: ArtifactWindowOpenDetail): void {
  window.dispatchEvent(new CustomEvent(ARTIFACT_WINDOW_OPEN_EVENT, { detail }));
}

export type OpenRequest = ArtifactWindowOpenDetail;

/** The open request an event carries, or null for one without an artifact id. */
export function openRequestOf(e: Event): OpenRequest | null {
  const d = (e as CustomEvent<Partial<OpenRequest> | null>).detail;
  if (!d || typeof d.artifactId !== "string" || d.artifactId === "") return null;
  return { artifactId: d.artifactId, companionName: typeof d.companionName === "string" ? d.companionName : undefined };
}

/** A public favicon service's address for the domain at the size in pixels. */
export function faviconUrl(domain: string, size = 64): string {
  return `https://www.google.com/s2/favicons?domain=${encodeURIComponent(domain)}&sz=${size}`;
}

export const ACTIVITY_EVENT_LIMIT = 200;

interface ActivityEventState {
  events: ActivityEvent[];
  connected: boolean;
  lastHeartbeat: string | null;
  connect: () => void;
  disconnect: () => void;
}

let loaded = false;

export const useActivityEventStore = create<ActivityEventState>((set) => ({
  events: [],
  connected: false,
  lastHeartbeat: null,
  connect: () => {
    if (loaded) return;
    loaded = true;
    void fetchActivityEvents().then((r) => {
      if (r.events.length > 0) set({ events: r.events.slice(0, ACTIVITY_EVENT_LIMIT) });
    });
  },
  disconnect: () => {
    loaded = false;
  },
}));
