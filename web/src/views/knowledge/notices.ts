// Failure notices of the workspace views, and the window events the views share.
import { useNotificationStore } from "../../state/notifications";

/** Pushes a failure notice; `id` is the notice's id prefix, the time is appended. */
export function pushFailure(agentName: string, idPrefix: string, summary: string): void {
  const now = Date.now();
  useNotificationStore.getState().push({
    id: `${idPrefix}-${now}`,
    type: "failure",
    agentName,
    summary,
    timestamp: new Date(now).toISOString(),
  });
}

export const TITLE_CHANGED = "ke-title-changed";
export const EXTERNAL_UPDATE = "ke-external-update";

export function announceTitle(id: string, title: string): void {
  window.dispatchEvent(new CustomEvent(TITLE_CHANGED, { detail: { id, title } }));
}

/** The word count the cloud is sent: non-empty pieces between white space. */
export function wordCount(text: string): number {
  return text.split(/\s+/).filter((w) => w !== "").length;
}
