// The intake of the native side's grant requests: each "corvu-grant-request" becomes one
// `app_grant` notification, unless a card for the same kind and subject is still open.
import { listenForSkivGrantRequests, type GrantRequestEvent } from "../native/commands";
import { useNotificationStore, type AgentNotification } from "../state/notifications";
import type { Service } from "./service";

export const GRANT_ID_PREFIX = "app-grant-";
export const CALENDAR_APP = "com.apple.iCal";

const filled = (v: string | null | undefined): v is string => typeof v === "string" && v !== "";

// Desktop actions say what the companion wants to do ("write a file there", "click in Gedit") and
// follow "to"; the browser's say what it is doing ("Opening http://…", "Reading a page") and stand
// on their own, lower-cased, after the dash.
const DOING = /^\p{Lu}\p{Ll}*ing\b/u;

function actionTail(action: string | null): string {
  if (!filled(action)) return "";
  if (DOING.test(action)) return ` — ${action.charAt(0).toLowerCase()}${action.slice(1)}`;
  return ` — to ${action}`;
}

/** The card's sentence for one request. */
export function grantSummary(kind: string, actor: string, name: string, action: string | null, bundleId: string): string {
  const tail = actionTail(action);
  switch (kind) {
    case "folder":
      return `${actor} wants access to the folder ${name}${tail}.`;
    case "accessibility":
      return `${actor} needs macOS Accessibility turned on for Corvu OS${tail}.`;
    case "screen_recording":
      return `${actor} needs macOS Screen Recording turned on for Corvu OS${tail}.`;
    case "pairing":
      return `${actor} wants to use ${name} — connect the Corvu OS extension${tail}.`;
    default:
      return bundleId === CALENDAR_APP
        ? `${actor} wants to control ${name}${tail}. macOS will also ask about your calendar — allow that prompt too.`
        : `${actor} wants to control ${name}${tail}.`;
  }
}

const subjectKey = (subject: string | null | undefined, bundleId: string | null | undefined) =>
  (filled(subject) ? subject : filled(bundleId) ? bundleId : "").toLowerCase();

/** The notification for a request, or null when the request raises none. */
export function grantNotification(
  p: GrantRequestEvent,
  open: readonly AgentNotification[],
  now: Date = new Date(),
): AgentNotification | null {
  if (!filled(p.nonce) || !filled(p.display_name)) return null;
  const kind = filled(p.kind) ? p.kind : "app";
  if (kind === "app" && !filled(p.bundle_id)) return null;
  const key = subjectKey(p.subject, p.bundle_id);
  const repeated = open.some(
    (n) => n.type === "app_grant" && !n.resolved && (n.grantKind ?? "app") === kind && subjectKey(n.grantSubject, n.grantBundleId) === key,
  );
  if (repeated) return null;
  const actor = filled(p.actor) ? p.actor : "A companion";
  const bundleId = p.bundle_id ?? "";
  return {
    id: `${GRANT_ID_PREFIX}${p.nonce}`,
    type: "app_grant",
    agentName: actor,
    summary: grantSummary(kind, actor, p.display_name, p.action ?? null, bundleId),
    timestamp: now.toISOString(),
    approvalId: p.nonce,
    grantBundleId: bundleId,
    grantAppName: p.display_name,
    grantKind: kind,
    grantSubject: filled(p.subject) ? p.subject : bundleId,
  };
}

export function takeGrantRequest(p: GrantRequestEvent): void {
  const store = useNotificationStore.getState();
  const n = grantNotification(p, store.notifications);
  if (n) store.push(n);
}

let running: { unlisten: Promise<() => void> } | null = null;

/** The intake of the desktop shell's app-grant requests: each becomes a consent card. */
export const grantRequestIntake: Service = {
  name: "grant-request intake",
  start() {
    if (running) return;
    running = { unlisten: listenForSkivGrantRequests(takeGrantRequest) };
  },
  stop() {
    const was = running;
    running = null;
    void was?.unlisten.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  },
};
