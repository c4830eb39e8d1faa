// The settings panes' calls: the cloud records each pane reads and changes (one key per change),
// and the native commands behind machine access and the agent probe. Every reply is checked.
import { billing, helpers, localMachine, telegramBots, user, workers, type InferenceMode } from "../api/catalogue";
import { ApiError, apiFetch, apiPath } from "../api/client";
import {
  accessibilityRequest,
  accessibilityStatus,
  grantApp,
  isDesktopApp,
  nativeAssistantConnection,
  openAccessibilitySettings,
  openScreenRecordingSettings,
  revokeApp,
  screenRecordingRequest,
  screenRecordingStatus,
} from "../native/commands";
import { exportDisk } from "../native/knowledge";
import { anything, boolean, list, nullable, number, oneOf, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

export type { AppGrant } from "../native/commands";
export { toolApprovalQuery } from "./tools";
export { integrationsQuery, type Connection } from "./integrations";
export { companionsQuery, type Companion } from "./companions";
export { appGrantsQuery, companionAccess, machineAccessQuery, machineCompanionsQuery, type CompanionAccess } from "./machineAccess";

const maybeText = optional(nullable(text));

/** The sentence for a failure: the cloud's `detail` when it sent one, else the caller's own. */
export function failureText(e: unknown, fallback: string): string {
  return e instanceof ApiError && e.detail ? e.detail : fallback;
}

/** A native refusal's own sentence, or null when the failure carries no text. */
export function nativeSentence(e: unknown): string | null {
  const m = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return m.trim() !== "" ? m : null;
}

// ---------------------------------------------------------------- machine access

export const setMachineAccess = (enabled: boolean) => localMachine.setAccess(enabled);
export const setCompanionMachineAccess = (id: string, enabled: boolean) => localMachine.setCompanionAccess(id, enabled);
export const allowApp = (name: string) => grantApp(name);
export const revokeAppGrant = (bundleId: string) => revokeApp(bundleId);

/** The operating-system permission rows' commands. */
export const osPermission = {
  accessibility: { status: accessibilityStatus, request: accessibilityRequest, open: openAccessibilitySettings },
  screenRecording: { status: screenRecordingStatus, request: screenRecordingRequest, open: openScreenRecordingSettings },
};

// ---------------------------------------------------------------- account

export const consentRecord = record({
  tier3_personalization: optional(boolean),
  tier4_adaptive_learning: optional(boolean),
  ccpa_opt_out: optional(boolean),
});
export type ConsentRecord = ShapeOf<typeof consentRecord>;
export type ConsentKey = "tier3_personalization" | "tier4_adaptive_learning" | "ccpa_opt_out";

export const fetchConsent = async () => parse(consentRecord, await user.getConsent(), "consent");
export const updateConsent = async (key: ConsentKey, value: boolean) =>
  parse(consentRecord, await user.updateConsent({ [key]: value }), "consent");

export const revokeAllDevices = () => apiFetch<unknown>("/auth/revoke-all-devices", { method: "POST" });
export const exportAccountData = () => user.exportData();
export const deleteAccount = () => user.deleteAccount();

/** The native save dialog; null when the user cancelled. */
export const pickSavePath = (defaultName: string) => exportDisk.pickSavePath(defaultName);
export const exportToPath = (content: string, filename: string, targetPath: string, token: string) =>
  exportDisk.exportText(content, filename, targetPath, token);

// ---------------------------------------------------------------- behaviour and approvals

const communicationStyle = record({ verbosity: maybeText, tone: maybeText, proactivity: maybeText });
export const preferencesRecord = record({ communication_style: optional(nullable(communicationStyle)) });
export type Preferences = ShapeOf<typeof preferencesRecord>;

export const preferencesQuery = catalogueQuery({
  key: () => ["user-preferences"],
  call: () => user.getPreferences(),
  shape: preferencesRecord,
  root: "preferences",
});

export const updatePreferences = async (body: Record<string, unknown>) =>
  parse(preferencesRecord, await user.updatePreferences(body), "preferences");
export const updateToolApproval = (body: Record<string, unknown>) => user.updateToolApprovalConfig(body);

export const agentConfigQuery = catalogueQuery({
  key: () => ["communications-agent-config"],
  call: () => apiFetch<unknown>("/communications/agent-config"),
  shape: record({ phone: optional(anything) }),
});

export const workerCapsQuery = catalogueQuery({
  key: () => ["worker-caps"],
  call: () => workers.caps(),
  shape: record({ max_per_job: optional(nullable(number)) }),
});

// ---------------------------------------------------------------- channels

export const notificationSettings = record({
  in_app_enabled: optional(boolean),
  push_enabled: optional(boolean),
  portal_activity: optional(boolean),
  email_digest: optional(oneOf("daily", "weekly", "none")),
});
export type NotificationSettings = ShapeOf<typeof notificationSettings>;

export const notificationsQuery = catalogueQuery({
  key: () => ["user-notifications"],
  call: () => user.getNotifications(),
  shape: notificationSettings,
  root: "notifications",
});

export const updateNotifications = async (body: Record<string, unknown>) =>
  parse(notificationSettings, await user.updateNotifications(body), "notifications");

export const telegramBot = record({
  id: text,
  helper_id: text,
  helper_name: maybeText,
  bot_username: maybeText,
  status: maybeText,
  chat_id_verified: optional(nullable(boolean)),
  last_message_at: maybeText,
});
export type TelegramBot = ShapeOf<typeof telegramBot>;

const companionEntry = record({ id: text, name: text, agent_type: maybeText });

/** The connections and the companions that are not bots, asked together. */
export async function loadTelegram(): Promise<{ bots: TelegramBot[]; companions: Array<ShapeOf<typeof companionEntry>> }> {
  const [b, h] = await Promise.all([telegramBots.list(), helpers.list()]);
  const bots = parse(record({ bots: optional(nullable(list(telegramBot))) }), b, "bots").bots ?? [];
  const companions = parse(list(companionEntry), h, "helpers").filter((c) => c.agent_type !== "bot");
  return { bots, companions };
}

export const telegram = {
  add: (helperId: string, botToken: string, chatId?: string) =>
    telegramBots.add(chatId ? { helper_id: helperId, bot_token: botToken, chat_id: chatId } : { helper_id: helperId, bot_token: botToken }),
  remove: (id: string) => telegramBots.remove(id),
  setStatus: (id: string, status: "active" | "paused") => telegramBots.update(id, { status }),
  test: async (id: string) => parse(record({ status: maybeText, message: maybeText }), await telegramBots.test(id), "test"),
  rotateToken: (id: string, key: string) => telegramBots.rotateToken(id, key),
};

// ---------------------------------------------------------------- own key and Claude Code

const billingReply = record({ billing_mode: maybeText, inference_mode: maybeText });
export type BillingReply = ShapeOf<typeof billingReply>;

export const ownKey = {
  validate: async (key: string) =>
    parse(record({ valid: optional(boolean), error: maybeText }), await billing.validateApiKey(key), "validation"),
  activate: async (key: string) => parse(billingReply, await billing.activateByok(key), "billing"),
  remove: async () => parse(billingReply, await billing.deactivateByok(), "billing"),
  switchMode: async (mode: InferenceMode) => parse(billingReply, await billing.switchInferenceMode(mode), "billing"),
};

export const agentSession = record({
  companion_id: text,
  companion_name: maybeText,
  alive: optional(boolean),
  turns_served: optional(number),
});
export const agentConnection = record({
  connection_mode: maybeText,
  binary_exists: optional(nullable(boolean)),
  binary_path: maybeText,
  auth_exists: optional(nullable(boolean)),
  subscription_type: maybeText,
  account_email: maybeText,
  sessions: optional(nullable(list(agentSession))),
});
export type AgentConnection = ShapeOf<typeof agentConnection>;

export const fetchAgentConnection = async () =>
  parse(agentConnection, await apiFetch<unknown>("/dev/claude-code/connection"), "connection");
export const cloudAgentCheck = async () =>
  parse(
    record({ status: maybeText, version: maybeText, error: maybeText }),
    await apiFetch<unknown>("/dev/claude-code/test", { method: "POST" }),
    "test",
  );
export const reportAgentCheck = (body: { success: boolean; version: string | null; latency_ms: number }) =>
  apiFetch<unknown>("/dev/claude-code/test-result", { method: "POST", body: JSON.stringify(body) });
export const restartAgentSession = (companionId: string) =>
  apiFetch<unknown>(apiPath`/dev/claude-code/sessions/${companionId}/restart`, { method: "POST" });

/** The probe of the agent on this computer (desktop only). */
export const localAgent = {
  test: () => nativeAssistantConnection.test(),
  auth: () => nativeAssistantConnection.auth(),
};

export { isDesktopApp };
