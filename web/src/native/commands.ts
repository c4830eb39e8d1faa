// One wrapper per native command the shell and the conversation runtime use, and one subscription
// per native event. Failures are the native side's sentences, passed on unchanged. In a plain
// browser each wrapper answers its placeholder, asks the cloud, or fails with the
// "requires the desktop app" sentence.
import { boolean, list, text, type Shape, type ShapeOf } from "../validation/shape";
import { desktopRequiredMessage, isDesktopApp, listenEvent, rawInvoke } from "./ipc";
import * as shapes from "./records";

export { isDesktopApp } from "./ipc";

const TAG = "[native]";

/** Calls a command through the wrapper layer: outside the desktop app it fails at once. */
export async function invokeCommand<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktopApp()) throw new Error(desktopRequiredMessage(cmd));
  return rawInvoke<T>(cmd, args);
}

/** Calls a command and checks its reply against the record's shape. */
export async function invokeChecked<T>(cmd: string, shape: Shape<T>, args?: Record<string, unknown>): Promise<T> {
  return shapes.nativeRecord(cmd, shape, await invokeCommand<unknown>(cmd, args));
}

/** Subscribes to an event whose payloads are checked; a malformed payload is dropped, not delivered. */
function listenChecked<T>(event: string, shape: Shape<T>, handler: (payload: T) => void): Promise<Unlisten> {
  return listenEvent<unknown>(event, (payload) => {
    let checked: T;
    try {
      checked = shapes.nativeRecord(event, shape, payload);
    } catch (e) {
      console.warn(TAG, "dropped a malformed event:", e instanceof Error ? e.message : e);
      return;
    }
    handler(checked);
  });
}

// ---------------------------------------------------------------- records

export interface ConnectionConfig {
  mode?: string | null;
  binary_path?: string | null;
  docker_container?: string | null;
  ssh_host?: string | null;
  model?: string | null;
  [key: string]: unknown;
}

export type PromptResult = ShapeOf<typeof shapes.promptResult>;

export type ClaudeCodeDetection = ShapeOf<typeof shapes.claudeCodeDetection>;

export type ClaudeAuthStatus = ShapeOf<typeof shapes.claudeAuthStatus>;

export type ConnectionTestResult = ShapeOf<typeof shapes.connectionTestResult>;

export type BillingMode = ShapeOf<typeof shapes.billingMode>;

export type GrantedFolder = ShapeOf<typeof shapes.grantedFolder>;

export type WorkspaceInfo = ShapeOf<typeof shapes.workspaceInfo>;

export type AppGrant = ShapeOf<typeof shapes.appGrant>;

export type ChromiumStatus = ShapeOf<typeof shapes.chromiumStatus>;

export type WatchNote = ShapeOf<typeof shapes.watchNote>;

// ---------------------------------------------------------------- assistant sessions

/** The local assistant's connection as the desktop shell sees it (desktop only; the browser
 *  answers of these live with the queries, which ask the cloud). */
export const nativeAssistantConnection = {
  detect: () => invokeChecked("detect_claude_code", shapes.claudeCodeDetection),
  auth: () => invokeChecked("get_claude_auth", shapes.claudeAuthStatus),
  test: (binaryPath?: string) => invokeChecked("test_claude_connection", shapes.connectionTestResult, binaryPath ? { binaryPath } : {}),
  billingMode: () => invokeChecked("get_billing_mode", shapes.billingMode),
};

/** Called without the desktop test: in a browser it fails with the shell's absence sentence. */
export function getWarmSessions(): Promise<string[]> {
  return rawInvoke<unknown>("get_warm_sessions").then((ids) => shapes.nativeRecord("get_warm_sessions", list(text), ids));
}

export async function killSession(helperId: string): Promise<boolean> {
  if (!isDesktopApp()) return false;
  return invokeChecked("kill_session", boolean, { helperId });
}

/** Ends every pooled assistant session; never fails. */
export async function killAllSessions(): Promise<void> {
  if (!isDesktopApp()) return;
  try {
    const ids = await invokeCommand<unknown>("get_warm_sessions");
    if (!Array.isArray(ids)) return;
    await Promise.allSettled(ids.map((id) => invokeCommand("kill_session", { helperId: String(id) })));
  } catch {
    /* nothing to stop */
  }
}

export const BYO_DESKTOP_ONLY = "BYO Sub requires the Corvu OS desktop app";

/** Runs one local turn. Optional arguments are sent only when given (empty text and false are left out). */
export async function runPrompt(
  systemPrompt: string,
  userContent: string,
  messageId: string,
  connection?: ConnectionConfig | null,
  helperId?: string | null,
  turnContext?: string | null,
  apiBaseUrl?: string | null,
  jwtToken?: string | null,
  conversationId?: string | null,
  ephemeral?: boolean | null,
  turnContextVolatile?: string | null,
): Promise<PromptResult> {
  if (!isDesktopApp()) {
    return { success: false, result_text: "", error: BYO_DESKTOP_ONLY, compaction_pending: false };
  }
  const args: Record<string, unknown> = { systemPrompt, userContent, messageId };
  const optional: Array<[string, unknown]> = [
    ["connection", connection],
    ["helperId", helperId],
    ["turnContext", turnContext],
    ["turnContextVolatile", turnContextVolatile],
    ["apiBaseUrl", apiBaseUrl],
    ["jwtToken", jwtToken],
    ["conversationId", conversationId],
    ["ephemeral", ephemeral],
  ];
  for (const [key, value] of optional) {
    if (value === undefined || value === null || value === "" || value === false) continue;
    args[key] = value;
  }
  return invokeChecked("run_prompt", shapes.promptResult, args);
}

export async function compactSession(
  helperId: string,
  summary: string,
  apiBaseUrl?: string | null,
  jwtToken?: string | null,
  conversationId?: string | null,
): Promise<boolean> {
  if (!isDesktopApp()) return false;
  const args: Record<string, unknown> = { helperId, summary };
  if (apiBaseUrl) args.apiBaseUrl = apiBaseUrl;
  if (jwtToken) args.jwtToken = jwtToken;
  if (conversationId) args.conversationId = conversationId;
  return invokeChecked("compact_session", boolean, args);
}

// ---------------------------------------------------------------- workspace and folders

export async function getWorkspaceInfo(): Promise<WorkspaceInfo> {
  if (!isDesktopApp()) {
    return { root_path: "~/CorvuOS", workspace_path: "~/CorvuOS/workspace", exists: false, granted_folders: [], storage_bytes: 0 };
  }
  return invokeChecked("get_workspace_info", shapes.workspaceInfo);
}

export async function grantFolderAccess(path: string, label: string): Promise<GrantedFolder[]> {
  if (!isDesktopApp()) return [];
  return invokeChecked("grant_folder_access", list(shapes.grantedFolder), { path, label });
}

export async function isPathAccessible(path: string): Promise<boolean> {
  if (!isDesktopApp()) return false;
  return invokeChecked("is_path_accessible", boolean, { path });
}

/** Opens a file with its default application; failures are logged, never passed on. */
export async function openFileNatively(path: string): Promise<void> {
  try {
    await invokeCommand("open_file", { path });
  } catch (e) {
    console.error(TAG, "Failed to open file natively:", e);
  }
}

// ---------------------------------------------------------------- permissions, browser, driving

export const accessibilityStatus = () => invokeChecked("local_accessibility_status", boolean);
export const accessibilityRequest = () => invokeChecked("local_accessibility_request", boolean);
export const openAccessibilitySettings = () => invokeCommand<void>("local_open_accessibility_settings");
export const screenRecordingStatus = () => invokeChecked("local_screen_recording_status", boolean);
export const screenRecordingRequest = () => invokeChecked("local_screen_recording_request", boolean);
export const openScreenRecordingSettings = () => invokeCommand<void>("local_open_screen_recording_settings");
export const microphoneStatus = () => invokeChecked("local_microphone_status", boolean);
export const microphoneRequest = () => invokeChecked("local_microphone_request", boolean);
export const openMicrophoneSettings = () => invokeCommand<void>("local_open_microphone_settings");
export const chromiumPairingCode = () => invokeChecked("chromium_pairing_code", text);
export const chromiumStatus = () => invokeChecked("chromium_status", shapes.chromiumStatus);
export const browserDefault = () => invokeChecked("browser_default", shapes.defaultBrowser);
export const skivWatchStop = () => invokeCommand<void>("local_watch_stop");
export const skivWatchNotes = () => invokeChecked("local_watch_notes", list(shapes.watchNote));
export const skivPanicStop = () => invokeCommand<void>("local_panic_stop");
export const skivDrivingResume = () => invokeCommand<void>("local_driving_resume");
export const listAppGrants = () => invokeChecked("local_list_app_grants", list(shapes.appGrant));
export const grantApp = (app: string) => invokeChecked("local_grant_app", shapes.appGrant, { app });
export const revokeApp = (bundleId: string) => invokeCommand<null>("local_revoke_app", { bundleId });
export const localAppIcon = (app: string) => invokeCommand<unknown>("local_app_icon", { app });
/** `actor`: the companion the folder card names (none: "A companion"). */
export const ensureFolderAccess = (path: string, action: string, actor: string | null = null) =>
  invokeCommand<unknown>("local_ensure_folder", actor ? { path, action, actor } : { path, action });
export const respondToGrantRequest = (nonce: string, allow: boolean) =>
  invokeCommand<unknown>("local_grant_request_respond", { nonce, allow });

// ---------------------------------------------------------------- events

export type TokenEvent = ShapeOf<typeof shapes.tokenEvent>;
export type ToolBoundaryEvent = ShapeOf<typeof shapes.toolBoundaryEvent>;
export type AuthErrorEvent = ShapeOf<typeof shapes.authErrorEvent>;
export type DrivingEvent = ShapeOf<typeof shapes.drivingEvent>;
export type WatchingEvent = ShapeOf<typeof shapes.watchingEvent>;
export type GrantRequestEvent = ShapeOf<typeof shapes.grantRequestEvent>;

type Unlisten = () => void;

export const listenForTokens = (h: (p: TokenEvent) => void): Promise<Unlisten> => listenChecked("byo_sub_token", shapes.tokenEvent, h);
export const listenForToolBoundary = (h: (p: ToolBoundaryEvent) => void): Promise<Unlisten> =>
  listenChecked("byo_sub_tool_use", shapes.toolBoundaryEvent, h);
export const listenForAuthError = (h: (p: AuthErrorEvent) => void): Promise<Unlisten> =>
  listenChecked("byo_auth_error", shapes.authErrorEvent, h);
export const listenForBrowserExtension = (h: (p: ChromiumStatus) => void): Promise<Unlisten> =>
  listenChecked("browser-extension-status", shapes.chromiumStatus, h);
export const listenForSkivDriving = (h: (p: DrivingEvent) => void): Promise<Unlisten> =>
  listenChecked("corvu-driving", shapes.drivingEvent, h);
export const listenForSkivWatching = (h: (p: WatchingEvent) => void): Promise<Unlisten> =>
  listenChecked("corvu-watching", shapes.watchingEvent, h);
export const listenForSkivGrantRequests = (h: (p: GrantRequestEvent) => void): Promise<Unlisten> =>
  listenChecked("corvu-grant-request", shapes.grantRequestEvent, h);

/** Whether a video plays in the paired browser; the voice session pauses the microphone then. */
export async function browserMediaPlaying(): Promise<{ playing: boolean; title: string | null }> {
  const r = await invokeCommand<unknown>("browser_media_playing");
  const v = r && typeof r === "object" ? (r as Record<string, unknown>) : {};
  return { playing: v.playing === true, title: typeof v.title === "string" ? v.title : null };
}
