// The cloud calls of the application shell: the account's extra modules, the focus report, the
// answer to a tool approval and the server sign-out.
import { activeContext, auth, localMachine } from "../api/catalogue";
import { apiFetch, apiPath } from "../api/client";
import { getRefreshToken } from "../api/secureStorage";
import { anything, list, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

export const moduleRecord = record({
  id: optional(text),
  nav_items: optional(list(record({ nav_id: text, label: text, icon: optional(anything) }))),
});

export const modulesManifestQuery = catalogueQuery({
  key: () => ["modules-manifest"],
  call: () => apiFetch<unknown>("/modules/manifest"),
  shape: record({ modules: optional(list(moduleRecord)) }),
});

/** Tells the cloud what the user is looking at; a failure is the caller's to ignore. */
export function reportFocus(focusPath: string): Promise<unknown> {
  return activeContext.update({ focus_type: "conversation", focus_path: focusPath });
}

/** Answers a companion's tool approval. */
export async function answerToolApproval(approvalId: string, approved: boolean): Promise<void> {
  await apiFetch<unknown>(apiPath`/tool-approvals/${approvalId}`, { method: "POST", body: JSON.stringify({ approved }) });
}

export const SERVER_SIGN_OUT_LIMIT_MS = 2_000;

/**
 * Ends the session at the cloud with the refresh token, before anything local forgets it, and
 * waits at most two seconds: an unreachable cloud must not keep the user from signing out.
 */
export async function signOutAtServer(limitMs = SERVER_SIGN_OUT_LIMIT_MS): Promise<void> {
  const token = await getRefreshToken().catch(() => null);
  if (!token) return;
  const sent = auth.logout().then(
    () => undefined,
    () => undefined,
  );
  await Promise.race([sent, new Promise<void>((r) => setTimeout(r, limitMs))]);
}

export type ModuleRecord = ShapeOf<typeof moduleRecord>;

/** The modules of the cached user record when they are a non-empty list of the right shape. */
export function modulesFromUser(value: unknown): ModuleRecord[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  try {
    return parse(list(moduleRecord), value, "modules");
  } catch {
    return null;
  }
}

export const MACHINE_ACCESS_CHANGED = "corvu-machine-access-changed";

/** Switches machine access on where a companion's request needs it, then tells the page. */
export async function grantMachineAccess(helperId: string, needs: readonly string[]): Promise<void> {
  if (needs.includes("switch")) await localMachine.setAccess(true);
  if (needs.includes("companion") && helperId !== "") await localMachine.setCompanionAccess(helperId, true);
  window.dispatchEvent(new Event(MACHINE_ACCESS_CHANGED));
}
