// The shapes of the records the desktop shell answers, checked where they enter the page: a
// changed or broken native reply fails at the call with the path of the wrong part, instead of
// reaching a view as a half-filled record.
import { boolean, list, nullable, number, oneOf, optional, parse, record, text, type Shape } from "../validation/shape";

export const promptResult = record({ success: boolean, result_text: text, error: nullable(text), compaction_pending: boolean });
export const claudeCodeDetection = record({
  found: boolean,
  binary_path: nullable(text),
  version: nullable(text),
  checked_paths: list(text),
});
export const claudeAuthStatus = record({
  authenticated: boolean,
  subscription_type: nullable(text),
  rate_limit_tier: nullable(text),
  account_email: nullable(text),
  expires_at: nullable(text),
  token_valid: boolean,
});
export const connectionTestResult = record({ success: boolean, version: nullable(text), error: nullable(text), latency_ms: number });
export const billingMode = record({
  billing_mode: text,
  inference_mode: text,
  show_claude_code_settings: boolean,
  local_claude_available: boolean,
});
export const grantedFolder = record({ path: text, label: text, granted_at: text });
export const workspaceInfo = record({
  root_path: text,
  workspace_path: text,
  exists: boolean,
  granted_folders: list(grantedFolder),
  storage_bytes: number,
});
export const appGrant = record({ bundle_id: text, team_id: text, display_name: text, granted_at: text });
export const chromiumStatus = record({ connected: boolean, browser: text });
export const defaultBrowser = record({ bundle_id: text, name: text, engine: text, paired: boolean });
export const watchNote = record({ at_ms: number, monitor: text, app: nullable(text) });
// A file's entry also carries its size and last change (milliseconds since the epoch) when the
// native side could read them.
export const dirEntry = record({
  name: text,
  isDirectory: boolean,
  isFile: boolean,
  isSymlink: boolean,
  size: optional(number),
  modifiedMs: optional(number),
});
export const platformCapabilities = record({
  os: optional(text),
  os_permissions: optional(boolean),
  see: optional(boolean),
  act: optional(boolean),
  vision: optional(boolean),
  watch: optional(boolean),
  browser_safari: optional(boolean),
  browser_chromium: optional(boolean),
});

export const tokenEvent = record({ token: text, message_id: text });
export const toolBoundaryEvent = record({ message_id: text, tool_name: text });
export const authErrorEvent = record({ message_id: text, error: text });
// The native side leaves `actor` out when no companion is named, and the intake of grant requests
// applies its own rules to a missing kind, subject or name, so those keys may be absent.
export const drivingEvent = record({
  active: boolean,
  action: optional(nullable(text)),
  stopped: boolean,
  actor: optional(nullable(text)),
});
export const watchingEvent = record({ active: boolean, actor: optional(nullable(text)) });
export const grantRequestEvent = record({
  nonce: text,
  kind: optional(nullable(oneOf("app", "folder", "accessibility", "screen_recording", "pairing"))),
  subject: optional(nullable(text)),
  bundle_id: optional(nullable(text)),
  display_name: optional(nullable(text)),
  action: optional(nullable(text)),
  actor: optional(nullable(text)),
});

/** The checked reply of a command; the error names the command and the wrong part. */
export function nativeRecord<T>(cmd: string, shape: Shape<T>, value: unknown): T {
  return parse(shape, value, cmd);
}
