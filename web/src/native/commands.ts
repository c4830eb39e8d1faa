// One wrapper per native command the shell and the conversation runtime use, and one subscription
// per native event. Failures are the native side's sentences, passed on unchanged. In a plain
// browser each wrapper answers its placeholder, asks the cloud, or fails with the
// "requires the desktop app" sentence.
import { apiFetch } from "../api/client";
import { desktopRequiredMessage, isDesktopApp, listenEvent, rawInvoke } from "./ipc";

export { isDesktopApp } from "./ipc";

const TAG = "[native]";

/** Calls a command through the wrapper layer: outside the desktop app it fails at once. */
export async function invokeCommand<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (!isDesktopApp()) throw new Error(desktopRequiredMessage(cmd));
  return rawInvoke<T>(cmd, args);
}

// The assistant-connection settings in a plain browser ask the cloud instead.
function cloudFetch<T>(path: string, init?: { method: string }): Promise<T> {
  return apiFetch<T>(path, init ?? {});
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

export interface PromptResult {
  success: boolean;
  result_text: string;
  error: string | null;
  compaction_pending: boolean;
}

export interface ClaudeCodeDetection {
  found: boolean;
  binary_path: string | null;
  version: string | null;
  checked_paths: string[];
}

export interface ClaudeAuthStatus {
  authenticated: boolean;
  subscription_type: string | null;
  rate_limit_tier: string | null;
  account_email: string | null;
  expires_at: string | null;
  token_valid: boolean;
}

export interface ConnectionTestResult {
  success: boolean;
  version: string | null;
  error: string | null;
  latency_ms: number;
}

export interface BillingMode {
  billing_mode: string;
  inference_mode: string;
  show_claude_code_settings: boolean;
  local_claude_available: boolean;
}

export interface GrantedFolder {
  path: string;
  label: string;
  granted_at: string;
}

export interface WorkspaceInfo {
  root_path: string;
  workspace_path: string;
  exists: boolean;
  granted_folders: GrantedFolder[];
  storage_bytes: number;
}

export interface AppGrant {
  bundle_id: string;
  team_id: string;
  display_name: string;
  granted_at: string;
}

export interface ChromiumStatus {
  connected: boolean;
  browser: string;
}

export interface DefaultBrowser {
  bundle_id: string;
  name: string;
  engine: string;
  paired: boolean;
}

export interface WatchNote {
  at_ms: number;
  monitor: string;
  app: string | null;
}

// ---------------------------------------------------------------- assistant sessions

interface ConnectionReply {
  binary_exists?: boolean;
  binary_path?: string | null;
  auth_exists?: boolean;
  subscription_type?: string | null;
  billing_mode?: string;
  inference_mode?: string;
}

export async function detectClaudeCode(): Promise<ClaudeCodeDetection> {
  if (isDesktopApp()) return invokeCommand("detect_claude_code");
  try {
    const r = await cloudFetch<ConnectionReply>("/dev/claude-code/connection");
    return { found: !!r?.binary_exists, binary_path: r?.binary_path ?? null, version: null, checked_paths: [] };
  } catch {
    return { found: false, binary_path: null, version: null, checked_paths: [] };
  }
}

export async function getClaudeAuth(): Promise<ClaudeAuthStatus> {
  if (isDesktopApp()) return invokeCommand("get_claude_auth");
  try {
    const r = await cloudFetch<ConnectionReply>("/dev/claude-code/connection");
    const ok = !!r?.auth_exists;
    return {
      authenticated: ok,
      subscription_type: r?.subscription_type ?? null,
      rate_limit_tier: null,
      account_email: null,
      expires_at: null,
      token_valid: ok,
    };
  } catch {
    return { authenticated: false, subscription_type: null, rate_limit_tier: null, account_email: null, expires_at: null, token_valid: false };
  }
}

export async function testClaudeConnection(binaryPath?: string): Promise<ConnectionTestResult> {
  if (isDesktopApp()) return invokeCommand("test_claude_connection", binaryPath ? { binaryPath } : {});
  try {
    const r = await cloudFetch<{ status?: string; version?: string | null; error?: string | null }>("/dev/claude-code/test", { method: "POST" });
    return { success: r?.status === "ok", version: r?.version ?? null, error: r?.error ?? null, latency_ms: 0 };
  } catch (e) {
    return { success: false, version: null, error: e instanceof Error ? e.message : String(e), latency_ms: 0 };
  }
}

export async function getBillingMode(): Promise<BillingMode> {
  if (isDesktopApp()) return invokeCommand("get_billing_mode");
  try {
    const r = await cloudFetch<ConnectionReply>("/dev/claude-code/connection");
    const inference = r?.inference_mode ?? "all_api";
    return {
      billing_mode: r?.billing_mode ?? "standard",
      inference_mode: inference,
      show_claude_code_settings: inference === "claude_code",
      local_claude_available: !!r?.binary_exists,
    };
  } catch {
    return { billing_mode: "standard", inference_mode: "all_api", show_claude_code_settings: false, local_claude_available: false };
  }
}

/** Called without the desktop test: in a browser it fails with the shell's absence sentence. */
export function getWarmSessions(): Promise<string[]> {
  return rawInvoke<string[]>("get_warm_sessions");
}

export async function killSession(helperId: string): Promise<boolean> {
  if (!isDesktopApp()) return false;
  return invokeCommand<boolean>("kill_session", { helperId });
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
  return invokeCommand<PromptResult>("run_prompt", args);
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
  return invokeCommand<boolean>("compact_session", args);
}

// ---------------------------------------------------------------- workspace and folders

export async function getWorkspaceInfo(): Promise<WorkspaceInfo> {
  if (!isDesktopApp()) {
    return { root_path: "~/CorvuOS", workspace_path: "~/CorvuOS/workspace", exists: false, granted_folders: [], storage_bytes: 0 };
  }
  return invokeCommand<WorkspaceInfo>("get_workspace_info");
}

export async function grantFolderAccess(path: string, label: string): Promise<GrantedFolder[]> {
  if (!isDesktopApp()) return [];
  return invokeCommand<GrantedFolder[]>("grant_folder_access", { path, label });
}

export async function revokeFolderAccess(path: string): Promise<GrantedFolder[]> {
  if (!isDesktopApp()) return [];
  return invokeCommand<GrantedFolder[]>("revoke_folder_access", { path });
}

export async function isPathAccessible(path: string): Promise<boolean> {
  if (!isDesktopApp()) return false;
  return invokeCommand<boolean>("is_path_accessible", { path });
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

export const accessibilityStatus = () => invokeCommand<boolean>("local_accessibility_status");
export const accessibilityRequest = () => invokeCommand<boolean>("local_accessibility_request");
export const openAccessibilitySettings = () => invokeCommand<void>("local_open_accessibility_settings");
export const screenRecordingStatus = () => invokeCommand<boolean>("local_screen_recording_status");
export const screenRecordingRequest = () => invokeCommand<boolean>("local_screen_recording_request");
export const openScreenRecordingSettings = () => invokeCommand<void>("local_open_screen_recording_settings");
export const microphoneStatus = () => invokeCommand<boolean>("local_microphone_status");
export const microphoneRequest = () => invokeCommand<boolean>("local_microphone_request");
export const openMicrophoneSettings = () => invokeCommand<void>("local_open_microphone_settings");
export const chromiumPairingCode = () => invokeCommand<string>("chromium_pairing_code");
export const chromiumStatus = () => invokeCommand<ChromiumStatus>("chromium_status");
export const browserDefault = () => invokeCommand<DefaultBrowser>("browser_default");
export const connectApp = (app: string, action: string) => invokeCommand<string>("local_connect_app", { app, action });
export const skivWatchStop = () => invokeCommand<void>("local_watch_stop");
export const skivWatchNotes = () => invokeCommand<WatchNote[]>("local_watch_notes");
export const skivPanicStop = () => invokeCommand<void>("local_panic_stop");
export const skivDrivingResume = () => invokeCommand<void>("local_driving_resume");
export const listAppGrants = () => invokeCommand<AppGrant[]>("local_list_app_grants");
export const grantApp = (app: string) => invokeCommand<AppGrant>("local_grant_app", { app });
export const revokeApp = (bundleId: string) => invokeCommand<null>("local_revoke_app", { bundleId });
export const localAppIcon = (app: string) => invokeCommand<unknown>("local_app_icon", { app });
export const ensureFolderAccess = (path: string, action: string) => invokeCommand<unknown>("local_ensure_folder", { path, action });
export const respondToGrantRequest = (nonce: string, allow: boolean) =>
  invokeCommand<unknown>("local_grant_request_respond", { nonce, allow });

// ---------------------------------------------------------------- events

export interface TokenEvent {
  token: string;
  message_id: string;
}
export interface ToolBoundaryEvent {
  message_id: string;
  tool_name: string;
}
export interface AuthErrorEvent {
  message_id: string;
  error: string;
}
export interface DrivingEvent {
  active: boolean;
  action: string | null;
  stopped: boolean;
  actor: string | null;
}
export interface WatchingEvent {
  active: boolean;
  actor: string | null;
}
export interface GrantRequestEvent {
  nonce: string;
  kind: "app" | "folder" | "accessibility" | "screen_recording" | "pairing";
  subject: string;
  bundle_id: string | null;
  display_name: string | null;
  action: string | null;
  actor: string | null;
}

type Unlisten = () => void;

export const listenForTokens = (h: (p: TokenEvent) => void): Promise<Unlisten> => listenEvent("byo_sub_token", h);
export const listenForToolBoundary = (h: (p: ToolBoundaryEvent) => void): Promise<Unlisten> => listenEvent("byo_sub_tool_use", h);
export const listenForContentDone = (h: (p: TokenEvent) => void): Promise<Unlisten> => listenEvent("byo_sub_content_done", h);
export const listenForAuthError = (h: (p: AuthErrorEvent) => void): Promise<Unlisten> => listenEvent("byo_auth_error", h);
export const listenForBrowserExtension = (h: (p: ChromiumStatus) => void): Promise<Unlisten> => listenEvent("browser-extension-status", h);
export const listenForSkivDriving = (h: (p: DrivingEvent) => void): Promise<Unlisten> => listenEvent("corvu-driving", h);
export const listenForSkivWatching = (h: (p: WatchingEvent) => void): Promise<Unlisten> => listenEvent("corvu-watching", h);
export const listenForSkivGrantRequests = (h: (p: GrantRequestEvent) => void): Promise<Unlisten> =>
  listenEvent("corvu-grant-request", h);
