// The local assistant's connection: asked of the desktop shell in the app, of the cloud in a
// plain browser (which cannot see the machine and answers what the account last reported).
import { apiFetch } from "../api/client";
import { isDesktopApp, nativeAssistantConnection, type BillingMode, type ClaudeCodeDetection } from "../native/commands";
import { boolean, nullable, optional, parse, record, text } from "../validation/shape";

const cloudConnection = record({
  binary_exists: optional(boolean),
  binary_path: optional(nullable(text)),
  auth_exists: optional(boolean),
  subscription_type: optional(nullable(text)),
  billing_mode: optional(text),
  inference_mode: optional(text),
});

const connection = async () => parse(cloudConnection, await apiFetch<unknown>("/dev/claude-code/connection"));

export async function detectClaudeCode(): Promise<ClaudeCodeDetection> {
  if (isDesktopApp()) return nativeAssistantConnection.detect();
  try {
    const r = await connection();
    return { found: !!r.binary_exists, binary_path: r.binary_path ?? null, version: null, checked_paths: [] };
  } catch {
    return { found: false, binary_path: null, version: null, checked_paths: [] };
  }
}

export async function getBillingMode(): Promise<BillingMode> {
  if (isDesktopApp()) return nativeAssistantConnection.billingMode();
  try {
    const r = await connection();
    const inference = r.inference_mode ?? "all_api";
    return {
      billing_mode: r.billing_mode ?? "standard",
      inference_mode: inference,
      show_claude_code_settings: inference === "claude_code",
      local_claude_available: !!r.binary_exists,
    };
  } catch {
    return { billing_mode: "standard", inference_mode: "all_api", show_claude_code_settings: false, local_claude_available: false };
  }
}
