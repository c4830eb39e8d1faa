// What the chat surfaces send to the cloud beyond the conversation itself: approval answers,
// the calls behind artifact chips, file uploads, a companion's fresh start, the actions mode and
// the companion list.
import { helpers } from "../api/catalogue/companions";
import { user } from "../api/catalogue/account";
import { ApiError, apiFetch, apiPath, apiUpload } from "../api/client";
import { boolean, list, nullable, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { ensureFolderAccess } from "../native/commands";

/** Answers a companion's tool approval; a failure is the caller's to show. */
export async function answerToolApproval(approvalId: string, approved: boolean): Promise<void> {
  await apiFetch<unknown>(apiPath`/tool-approvals/${approvalId}`, { method: "POST", body: JSON.stringify({ approved }) });
}
export { ApiError };

/** Posts the call of an "api_call" chip; the path is already checked to be under the cloud API. */
export function postApiCall(path: string): Promise<unknown> {
  return apiFetch<unknown>(path, { method: "POST" });
}

const uploadReply = record({ id: text });

/** Uploads one file for a chat message; the reply's id is what the message refers to. */
export async function uploadChatFile(form: FormData): Promise<string> {
  return parse(uploadReply, await apiUpload<unknown>("/files/upload", form), "upload").id;
}

export async function freshStart(companionId: string): Promise<void> {
  await apiFetch<unknown>(apiPath`/helpers/${companionId}/fresh-start`, { method: "POST" });
}

export { toolApprovalQuery as actionsModeQuery } from "./tools";

export function setActionsMode(auto: boolean): Promise<unknown> {
  return user.updateToolApprovalConfig({ tier2_auto: auto });
}

export const chatHelper = record({
  id: text,
  name: text,
  color: optional(nullable(text)),
  agent_type: optional(nullable(text)),
  is_orchestrator: optional(nullable(boolean)),
  is_pinned: optional(nullable(boolean)),
  parent_companion_id: optional(nullable(text)),
});
export type ChatHelper = ShapeOf<typeof chatHelper>;

export async function fetchChatHelpers(): Promise<ChatHelper[]> {
  return parse(list(chatHelper), await helpers.list(), "helpers");
}

/** One line into the program's log file (desktop only); never fails and never waits. */
export { logFromWebview as writeProgramLog } from "./diagnostics";

/** Asks the user, on a consent card, to allow the folder of a picked file; fails with the refusal. */
export const askFolderForFile = (path: string) => ensureFolderAccess(path, "attach a file");
