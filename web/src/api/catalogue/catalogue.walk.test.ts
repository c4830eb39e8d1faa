// Walks every catalogue operation against the stand-in cloud and checks, from its request log,
// the method, path, decoded query and body each one sent, and that the stand-in answered it.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { genericRoutes } from "../../../../cloud-standin/src/families/index.js";
import { DEMO_HELPER_IDS } from "../../../../cloud-standin/src/fixtures/index.js";
import { Standin } from "../../../../cloud-standin/src/server.js";
import { api } from "../catalogue";

type Api = typeof api;

interface Logged {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
  has_bearer: boolean;
  status: number | null;
}

interface Ctx {
  ids: Record<string, string>;
}

interface Row {
  op: string;
  call: (a: Api, c: Ctx) => Promise<unknown>;
  /** "METHOD /path" under the API root; "{name}" stands for a saved id. */
  sends: string;
  query?: Record<string, string>;
  /** The logged JSON body (secrets show as "[redacted]"); null for none. */
  body?: unknown;
  /** Expected status; "any" where another suite owns the reply (sign-in). */
  status?: number | "any";
  noBearer?: boolean;
  /** Saves ids from the reply for later rows. */
  save?: (reply: any, c: Ctx) => void;
}

const TZ = Intl.DateTimeFormat().resolvedOptions().timeZone;
const PDF = () => new File(["%PDF-1.4 demo"], "lease.pdf", { type: "application/pdf" });
const PNG = () => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "photo.png", { type: "image/png" });
const BOT_A = "123456789:AAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const BOT_B = "987654321:BBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
const SCOPE = { knowledge: { shared_folders: [{ folder_id: "kf_demo_projects", permission: "read" }] } };
const id = (key: string) => (r: any, c: Ctx) => {
  c.ids[key] = String(r.id);
};

const R = (op: string, call: Row["call"], sends: string, more: Omit<Row, "op" | "call" | "sends"> = {}): Row => ({
  op,
  call,
  sends,
  ...more,
});

// In order: later rows use what earlier rows created; removals come last.
const ROWS: Row[] = [
  // ---- account
  R("user.getProfile", (a) => a.user.getProfile(), "GET /user/profile"),
  R("user.updateProfile", (a) => a.user.updateProfile({ name: "Dana" }), "PATCH /user/profile", { body: { name: "Dana" } }),
  R("user.getPreferences", (a) => a.user.getPreferences(), "GET /user/preferences"),
  R("user.updatePreferences", (a) => a.user.updatePreferences({ world_look: "tide" }), "PATCH /user/preferences", {
    body: { world_look: "tide" },
  }),
  R("user.getUsage", (a) => a.user.getUsage(), "GET /user/usage"),
  R("user.getConsent", (a) => a.user.getConsent(), "GET /user/consent"),
  R("user.updateConsent", (a) => a.user.updateConsent({ tier4_adaptive_learning: false }), "PATCH /user/consent", {
    body: { tier4_adaptive_learning: false },
  }),
  R("user.getAnalyticsConsent", (a) => a.user.getAnalyticsConsent(), "GET /user/analytics-consent"),
  R("user.updateAnalyticsConsent", (a) => a.user.updateAnalyticsConsent({ enabled: true }), "PATCH /user/analytics-consent", {
    body: { enabled: true },
  }),
  R("user.getNotifications", (a) => a.user.getNotifications(), "GET /user/notifications"),
  R("user.updateNotifications", (a) => a.user.updateNotifications({ email_digest: "daily" }), "PATCH /user/notifications", {
    body: { email_digest: "daily" },
  }),
  R("user.getToolApprovalConfig", (a) => a.user.getToolApprovalConfig(), "GET /user/tool-approval-config"),
  R("user.updateToolApprovalConfig", (a) => a.user.updateToolApprovalConfig({ tier2_auto: false }), "PATCH /user/tool-approval-config", {
    body: { tier2_auto: false },
  }),
  R("user.getConfigExport", (a) => a.user.getConfigExport(true), "GET /user/config-export", { query: { include_history: "true" } }),
  R("user.exportData", (a) => a.user.exportData(), "GET /user/data-export"),
  R("onboarding.activateTeam", (a) => a.onboarding.activateTeam({ helper_names: ["Nova", "Iris"] }), "POST /onboarding/activate-team", {
    body: { helper_names: ["Nova", "Iris"] },
  }),
  R("onboarding.submitInterests", (a) => a.onboarding.submitInterests({ interests: ["music"] }), "POST /onboarding/interests", {
    body: { interests: ["music"] },
  }),
  R("onboarding.getStatus", (a) => a.onboarding.getStatus(), "GET /onboarding/status"),
  R("onboarding.triggerFirstMessage", (a) => a.onboarding.triggerFirstMessage({ brief: "world" }), "POST /onboarding/first-message", {
    body: { brief: "world" },
  }),
  R("onboarding.ensureCorvu", (a) => a.onboarding.ensureCorvu(), "POST /onboarding/ensure-corvu"),
  R("interviews.startOnboarding", (a) => a.interviews.startOnboarding(), "POST /interviews/onboarding/start", {
    status: 201,
    save: id("iv"),
  }),
  R("interviews.respond", (a) => a.interviews.respond({ answer: "Bookkeeping" }), "POST /interviews/onboarding/respond", {
    body: { answer: "Bookkeeping" },
  }),
  R("interviews.getState", (a) => a.interviews.getState(), "GET /interviews/onboarding/state"),
  R("interviews.startCapabilityMapping", (a) => a.interviews.startCapabilityMapping(), "POST /interviews/capability-mapping/start", {
    status: 201,
  }),
  R("interviews.startBehavior", (a) => a.interviews.startBehavior(), "POST /interviews/behavior/start", { status: 201 }),
  R("interviews.resume", (a, c) => a.interviews.resume(c.ids.iv!), "GET /interviews/{iv}"),
  R("interviews.complete", (a, c) => a.interviews.complete(c.ids.iv!), "POST /interviews/{iv}/complete"),

  // ---- conversations and local sessions
  R(
    "conversations.create",
    (a) => a.conversations.create({ title: "Plans", primary_helper_id: DEMO_HELPER_IDS.nova }),
    "POST /conversations",
    {
      status: 201,
      body: { title: "Plans", primary_helper_id: DEMO_HELPER_IDS.nova },
      save: id("conv"),
    },
  ),
  R("conversations.list", (a) => a.conversations.list({ status: "active", limit: 20 }), "GET /conversations", {
    query: { status: "active", limit: "20" },
  }),
  R("conversations.get", (a, c) => a.conversations.get(c.ids.conv!), "GET /conversations/{conv}"),
  R("conversations.update", (a, c) => a.conversations.update(c.ids.conv!, { title: "Plans 2" }), "PATCH /conversations/{conv}", {
    body: { title: "Plans 2" },
  }),
  R(
    "conversations.sendMessage",
    (a, c) => a.conversations.sendMessage(c.ids.conv!, { content: "hello & bye" }),
    "POST /conversations/{conv}/messages",
    { status: 202, body: { content: "hello & bye", content_type: "text", timezone: TZ }, save: (r, c) => (c.ids.msg = r.message_id) },
  ),
  R(
    "conversations.listMessages",
    (a, c) => a.conversations.listMessages(c.ids.conv!, { limit: 10, cross_channel: true }),
    "GET /conversations/{conv}/messages",
    { query: { limit: "10", cross_channel: "true" } },
  ),
  R("conversations.cancel", (a, c) => a.conversations.cancel(c.ids.conv!), "POST /conversations/{conv}/cancel"),
  R("conversations.editMessage", (a, c) => a.conversations.editMessage(c.ids.msg!, { content: "hello again" }), "PATCH /messages/{msg}", {
    body: { content: "hello again" },
  }),
  R("conversations.retryMessage", (a, c) => a.conversations.retryMessage(c.ids.msg!), "POST /messages/{msg}/retry", { status: 202 }),
  R(
    "conversations.byoSubStream",
    (a, c) => a.conversations.byoSubStream(c.ids.conv!, { message_id: "byo-1", commit: true, text: "Segment one" }),
    "POST /conversations/{conv}/byo-sub-stream",
    { body: { message_id: "byo-1", commit: true, text: "Segment one" } },
  ),
  R(
    "conversations.byoSubBackgroundResult",
    (a) => a.conversations.byoSubBackgroundResult({ task_id: "task_demo_1", result_text: "All quiet." }),
    "POST /conversations/byo-sub/background-result",
    { body: { task_id: "task_demo_1", result_text: "All quiet." } },
  ),
  R(
    "conversations.saveToolTrail",
    (a, c) => a.conversations.saveToolTrail(c.ids.msg!, [{ tool: "search", ok: true }]),
    "POST /conversations/messages/{msg}/tool-trail",
    { body: { trail: [{ tool: "search", ok: true }] } },
  ),
  R("byoSub.sessionInit", (a) => a.byoSub.sessionInit(DEMO_HELPER_IDS.nova), `GET /byo-sub/session-init/${DEMO_HELPER_IDS.nova}`),
  R(
    "byoSub.turnContext",
    (a) => a.byoSub.turnContext(DEMO_HELPER_IDS.nova, "rent & fees? due=now #2"),
    `GET /byo-sub/turn-context/${DEMO_HELPER_IDS.nova}`,
    {
      query: { q: "rent & fees? due=now #2", tz: TZ },
    },
  ),
  R(
    "byoSub.compactionBootstrap",
    (a, c) => a.byoSub.compactionBootstrap(DEMO_HELPER_IDS.nova, c.ids.conv!),
    `GET /byo-sub/compaction-bootstrap/${DEMO_HELPER_IDS.nova}`,
    { query: { conversation_id: "{conv}" } },
  ),
  R(
    "byoSub.persist",
    (a, c) =>
      a.byoSub.persist({
        conversation_id: c.ids.conv!,
        helper_id: DEMO_HELPER_IDS.nova,
        helper_name: "Nova",
        user_content: "q",
        assistant_response: "a",
        message_id: "byo-9",
      }),
    "POST /byo-sub/persist",
    {
      body: {
        conversation_id: "{conv}",
        helper_id: DEMO_HELPER_IDS.nova,
        helper_name: "Nova",
        user_content: "q",
        assistant_response: "a",
        message_id: "byo-9",
      },
    },
  ),
  R("billing.switchInferenceMode", (a) => a.billing.switchInferenceMode("claude_code"), "PATCH /billing/inference-mode", {
    body: { mode: "claude_code" },
  }),
  R("billing.validateApiKey", (a) => a.billing.validateApiKey("sk-test-aaaaaaaaaaaaaaaaaaaa"), "POST /billing/validate-api-key", {
    body: { api_key: "[redacted]" },
  }),
  R("billing.activateByok", (a) => a.billing.activateByok("sk-test-aaaaaaaaaaaaaaaaaaaa"), "POST /billing/activate-byok", {
    body: { api_key: "[redacted]" },
  }),
  R("billing.deactivateByok", (a) => a.billing.deactivateByok(), "POST /billing/deactivate-byok"),

  // ---- companions
  R("helpers.list", (a) => a.helpers.list({ archived: true }), "GET /helpers", { query: { archived: "true" } }),
  R("helpers.get", (a) => a.helpers.get(DEMO_HELPER_IDS.nova), `GET /helpers/${DEMO_HELPER_IDS.nova}`),
  R("helpers.add", (a) => a.helpers.add({ name: "Juno", role: "writer" }), "POST /helpers", {
    status: 201,
    body: { name: "Juno", role: "writer" },
    save: id("h"),
  }),
  R("helpers.update", (a, c) => a.helpers.update(c.ids.h!, { color: "#123456" }), "PATCH /helpers/{h}", { body: { color: "#123456" } }),
  R("helpers.getCustomConfig", (a, c) => a.helpers.getCustomConfig(c.ids.h!), "GET /helpers/{h}/custom-config"),
  R("helpers.updateCustomConfig", (a, c) => a.helpers.updateCustomConfig(c.ids.h!, { tone: "warm" }), "PATCH /helpers/{h}/custom-config", {
    body: { tone: "warm" },
  }),
  R("helpers.getPromptStates", (a, c) => a.helpers.getPromptStates(c.ids.h!), "GET /helpers/{h}/prompt"),
  R(
    "helpers.updateCustomInstructions",
    (a, c) => a.helpers.updateCustomInstructions(c.ids.h!, { custom_instructions: "Be brief", style_overrides: "plain" }),
    "PATCH /helpers/{h}/prompt/customized",
    { query: { custom_instructions: "Be brief", style_overrides: "plain" } },
  ),
  R(
    "helpers.saveUserRewrittenPrompt",
    (a, c) => a.helpers.saveUserRewrittenPrompt(c.ids.h!, { prompt: "You are Juno." }),
    "PUT /helpers/{h}/prompt/rewrite",
    { body: { prompt: "You are Juno." } },
  ),
  R(
    "helpers.switchPromptState",
    (a, c) => a.helpers.switchPromptState(c.ids.h!, { state: "default" }),
    "POST /helpers/{h}/prompt-state/switch",
    { body: { state: "default" } },
  ),
  R(
    "helpers.discardUserRewrittenPrompt",
    (a, c) => a.helpers.discardUserRewrittenPrompt(c.ids.h!),
    "DELETE /helpers/{h}/prompt-state/user-rewritten",
    { status: 204 },
  ),
  R("helpers.getCapabilities", (a, c) => a.helpers.getCapabilities(c.ids.h!), "GET /helpers/{h}/capabilities"),
  R(
    "helpers.updateCapabilities",
    (a, c) => a.helpers.updateCapabilities(c.ids.h!, { web_search: false }),
    "PATCH /helpers/{h}/capabilities",
    { body: { web_search: false } },
  ),
  R("helpers.getMemoryAccess", (a, c) => a.helpers.getMemoryAccess(c.ids.h!), "GET /helpers/{h}/memory-access"),
  R(
    "helpers.updateMemoryAccess",
    (a, c) => a.helpers.updateMemoryAccess(c.ids.h!, { scope: "shared" }),
    "PATCH /helpers/{h}/memory-access",
    { body: { scope: "shared" } },
  ),
  R("helpers.skills.create", (a, c) => a.helpers.skills.create(c.ids.h!, { name: "Summaries" }), "POST /helpers/{h}/skills", {
    status: 201,
    body: { name: "Summaries" },
    save: id("skill"),
  }),
  R("helpers.skills.list", (a, c) => a.helpers.skills.list(c.ids.h!), "GET /helpers/{h}/skills"),
  R(
    "helpers.skills.update",
    (a, c) => a.helpers.skills.update(c.ids.h!, c.ids.skill!, { name: "Short summaries" }),
    "PATCH /helpers/{h}/skills/{skill}",
    { body: { name: "Short summaries" } },
  ),
  R("helpers.skills.delete", (a, c) => a.helpers.skills.delete(c.ids.h!, c.ids.skill!), "DELETE /helpers/{h}/skills/{skill}", {
    status: 204,
  }),
  R("helpers.reassignBot", (a, c) => a.helpers.reassignBot(c.ids.h!, DEMO_HELPER_IDS.corvu), "PATCH /helpers/{h}/reassign", {
    body: { parent_companion_id: DEMO_HELPER_IDS.corvu },
  }),
  R("helpers.remove", (a, c) => a.helpers.remove(c.ids.h!), "DELETE /helpers/{h}", { status: 204 }),
  R("helpers.restore", (a, c) => a.helpers.restore(c.ids.h!), "POST /helpers/{h}/restore"),
  R(
    "memory.add",
    (a) => a.memory.add({ helper_id: DEMO_HELPER_IDS.nova, helper_name: "Nova", content: "Likes tea & toast" }),
    "POST /memory",
    {
      status: 201,
      query: {
        helper_id: DEMO_HELPER_IDS.nova,
        helper_name: "Nova",
        memory_type: "fact",
        content: "Likes tea & toast",
        source: "explicit_told",
      },
      save: id("mem"),
    },
  ),
  R("memory.list", (a) => a.memory.list(), "GET /memory"),
  R("memory.forget", (a, c) => a.memory.forget(c.ids.mem!), "DELETE /memory/{mem}", { status: 204 }),
  R("memory.bulkForget", (a) => a.memory.bulkForget({ helper_id: DEMO_HELPER_IDS.nova }), "POST /memory/forget", {
    body: { helper_id: DEMO_HELPER_IDS.nova },
  }),
  R("memory.resetAll", (a) => a.memory.resetAll(), "DELETE /memory/all", { status: 204 }),
  R("memoryGraph.snapshot", (a) => a.memoryGraph.snapshot({ level: "overview", bbox: [0, 0, 100, 50.5], limit: 50 }), "GET /memory-graph", {
    query: { level: "overview", bbox: "0,0,100,50.5", limit: "50" },
  }),
  R(
    "memoryGraph.node",
    (a) => a.memoryGraph.node(`helper:${DEMO_HELPER_IDS.nova}`),
    `GET /memory-graph/nodes/helper%3A${DEMO_HELPER_IDS.nova}`,
  ),
  R("goals.create", (a) => a.goals.create("Run a 10k"), "POST /goals", { status: 201, body: { title: "Run a 10k" }, save: id("goal") }),
  R("goals.list", (a) => a.goals.list(), "GET /goals"),
  R("goals.update", (a, c) => a.goals.update(c.ids.goal!, { status: "done" }), "PATCH /goals/{goal}", { body: { status: "done" } }),
  R("goals.suggestAgain", (a, c) => a.goals.suggestAgain(c.ids.goal!), "POST /goals/{goal}/suggest"),
  R("goals.remove", (a, c) => a.goals.remove(c.ids.goal!), "DELETE /goals/{goal}", { status: 204 }),
  R("tasks.list", (a) => a.tasks.list("running"), "GET /tasks", { query: { status: "running" } }),
  R("tasks.get", (a) => a.tasks.get("task_demo_1"), "GET /tasks/task_demo_1"),
  R("search.query", (a) => a.search.query("plan", ["knowledge", "memory"], 5), "GET /search", {
    query: { q: "plan", types: "knowledge,memory", limit: "5" },
  }),
  R("localMachine.getAccess", (a) => a.localMachine.getAccess(), "GET /local-actions/access"),
  R("localMachine.setAccess", (a) => a.localMachine.setAccess(true), "POST /local-actions/access", { body: { enabled: true } }),
  R("localMachine.listCompanions", (a) => a.localMachine.listCompanions(), "GET /local-actions/companions"),
  R(
    "localMachine.setCompanionAccess",
    (a) => a.localMachine.setCompanionAccess(DEMO_HELPER_IDS.nova, true),
    `POST /local-actions/companions/${DEMO_HELPER_IDS.nova}/access`,
    { body: { enabled: true } },
  ),
  R(
    "activeContext.update",
    (a) => a.activeContext.update({ focus_type: "conversation", focus_path: "/chat/nova" }),
    "POST /active-context/update",
    { body: { focus_type: "conversation", focus_path: "/chat/nova" } },
  ),
  R("activeContext.get", (a) => a.activeContext.get(), "GET /active-context"),
  R("activeContext.getRecent", (a) => a.activeContext.getRecent(), "GET /active-context/recent"),
  R("activeContext.updateVisibility", (a) => a.activeContext.updateVisibility({ visible: false }), "PATCH /active-context/visibility", {
    body: { visible: false },
  }),
  R("activeContext.clear", (a) => a.activeContext.clear(), "POST /active-context/clear"),
  R(
    "permissions.grant",
    (a) => a.permissions.grant({ permission: "files.read", helper_id: DEMO_HELPER_IDS.nova }),
    "POST /permissions/grant",
    {
      status: 201,
      body: { permission: "files.read", helper_id: DEMO_HELPER_IDS.nova },
      save: id("perm"),
    },
  ),
  R("permissions.list", (a) => a.permissions.list(), "GET /permissions"),
  R("permissions.audit", (a) => a.permissions.audit(), "GET /permissions/audit"),
  R("permissions.revoke", (a, c) => a.permissions.revoke(c.ids.perm!), "DELETE /permissions/{perm}", { status: 204 }),
  R("world.createRegion", (a) => a.world.createRegion({ name: "Harbour" }), "POST /world/regions", {
    status: 201,
    body: { name: "Harbour" },
    save: id("region"),
  }),
  R("world.listRegions", (a) => a.world.listRegions(), "GET /world/regions"),
  R("world.getRegion", (a, c) => a.world.getRegion(c.ids.region!), "GET /world/regions/{region}"),
  R("world.updateRegion", (a, c) => a.world.updateRegion(c.ids.region!, { color: "#00ff00" }), "PATCH /world/regions/{region}", {
    body: { color: "#00ff00" },
  }),
  R("world.getSnapshot", (a) => a.world.getSnapshot(), "GET /world/snapshot"),
  R("world.deleteRegion", (a, c) => a.world.deleteRegion(c.ids.region!), "DELETE /world/regions/{region}", { status: 204 }),
  R("worldSync.connectGithub", (a) => a.worldSync.connectGithub({ repo: "corvu/world" }), "POST /world/sync/github", {
    status: 201,
    body: { repo: "corvu/world" },
    save: id("repo"),
  }),
  R("worldSync.listGithubRepos", (a) => a.worldSync.listGithubRepos(), "GET /world/sync/github/repos"),
  R("worldSync.syncGithubRepo", (a, c) => a.worldSync.syncGithubRepo({ repo_id: c.ids.repo! }), "POST /world/sync/github/sync", {
    body: { repo_id: "{repo}" },
  }),
  R("worldSync.disconnectGithubRepo", (a, c) => a.worldSync.disconnectGithubRepo(c.ids.repo!), "DELETE /world/sync/github/repos/{repo}", {
    status: 204,
  }),

  // ---- small services
  R("catalog.get", (a) => a.catalog.get(), "GET /catalog"),
  R("marketplace.listThemes", (a) => a.marketplace.listThemes(), "GET /marketplace/themes"),
  R("marketplace.listVoices", (a) => a.marketplace.listVoices(), "GET /marketplace/voices"),
  R("marketplace.listPersonas", (a) => a.marketplace.listPersonas(), "GET /marketplace/personas"),
  R(
    "livekit.token",
    (a) => a.livekit.token({ room: "voice-demo-abc123", helper_id: DEMO_HELPER_IDS.nova, helper_name: "Nova", voice_id: "" }),
    "POST /livekit/token",
    {
      body: { room: "voice-demo-abc123", helper_id: DEMO_HELPER_IDS.nova, helper_name: "Nova", voice_id: "" },
    },
  ),
  R(
    "livekit.swap",
    (a) => a.livekit.swap({ helper_id: DEMO_HELPER_IDS.nova, helper_name: "Nova", voice_id: "", room: "r" }),
    "POST /livekit/swap",
    {
      body: { helper_id: DEMO_HELPER_IDS.nova, helper_name: "Nova", voice_id: "", room: "r" },
    },
  ),
  R("livekit.wake", (a) => a.livekit.wake("wake", "r"), "POST /livekit/wake", { body: { action: "wake", room: "r" } }),
  R("voices.list", (a) => a.voices.list({ gender: "female", limit: 10 }), "GET /voices", { query: { gender: "female", limit: "10" } }),
  R("creator.apply", (a) => a.creator.apply({ portfolio_url: "https://example.com/me" }), "POST /creator/apply", {
    status: 201,
    body: { portfolio_url: "https://example.com/me" },
    save: id("app"),
  }),
  R("creator.getStatus", (a) => a.creator.getStatus(), "GET /creator/application/status"),
  R("creator.respond", (a, c) => a.creator.respond(c.ids.app!, "Two shipped themes"), "POST /creator/application/{app}/respond", {
    body: { additional_info: "Two shipped themes" },
  }),
  R("workers.caps", (a) => a.workers.caps(), "GET /workers/caps"),
  R("workers.workOrder", (a) => a.workers.workOrder("task_demo_2"), "GET /workers/task_demo_2/work-order"),
  R("viewer.open", (a) => a.viewer.open({ url: "https://example.com" }), "POST /viewer/sessions", {
    status: 201,
    body: { url: "https://example.com" },
    save: id("view"),
  }),
  R("viewer.listSessions", (a) => a.viewer.listSessions(), "GET /viewer/sessions"),
  R("viewer.save", (a, c) => a.viewer.save(c.ids.view!, { notes: "keep" }), "POST /viewer/sessions/{view}/save", {
    body: { notes: "keep" },
  }),
  R("viewer.close", (a, c) => a.viewer.close(c.ids.view!), "DELETE /viewer/sessions/{view}", { status: 204 }),
  R("feedback.checkinStatus", (a) => a.feedback.checkinStatus(), "GET /feedback/checkin"),
  R("feedback.submitCheckin", (a) => a.feedback.submitCheckin({ rating: 4, message: "Going well" }), "POST /feedback/checkin", {
    body: { rating: 4, message: "Going well" },
  }),
  R("system.health", (a) => a.system.health(), "GET /health", { noBearer: true }),
  R("devTerminal.launch", (a) => a.devTerminal.launch({ command: "ls" }), "POST /dev/terminal/launch", {
    status: 201,
    body: { command: "ls" },
  }),
  R("devTerminal.listSessions", (a) => a.devTerminal.listSessions(), "GET /dev/terminal/sessions"),

  // ---- files and uploads
  R("files.upload", (a) => a.files.upload(PDF()), "POST /files/upload", { status: 201, save: id("file") }),
  R("uploads.image", (a) => a.uploads.image(PNG()), "POST /uploads/image", { status: 201 }),
  R("files.list", (a) => a.files.list({ source: "uploaded", limit: 10 }), "GET /files", { query: { source: "uploaded", limit: "10" } }),
  R("files.get", (a, c) => a.files.get(c.ids.file!), "GET /files/{file}"),
  R("files.update", (a, c) => a.files.update(c.ids.file!, { name: "lease-2026.pdf", sort_order: 3 }), "PATCH /files/{file}", {
    body: { name: "lease-2026.pdf", sort_order: 3 },
  }),
  R("files.getContentUrl", (a, c) => a.files.getContentUrl(c.ids.file!), "GET /files/{file}/content"),
  R("files.saveContent", (a, c) => a.files.saveContent(c.ids.file!, "new text"), "PATCH /files/{file}/content", {
    body: { content: "new text" },
  }),
  R("files.getVersions", (a, c) => a.files.getVersions(c.ids.file!), "GET /files/{file}/versions", {
    save: (r, c) => (c.ids.ver = r.versions[0].id),
  }),
  R("files.restoreVersion", (a, c) => a.files.restoreVersion(c.ids.file!, c.ids.ver!), "POST /files/{file}/versions/{ver}/restore"),
  R("files.getOpenAction", (a, c) => a.files.getOpenAction(c.ids.file!), "GET /files/{file}/open-action"),
  R(
    "files.assignAgent",
    (a, c) => a.files.assignAgent(c.ids.file!, { helper_id: DEMO_HELPER_IDS.nova }),
    "POST /files/{file}/assign-agent",
    {
      body: { helper_id: DEMO_HELPER_IDS.nova },
    },
  ),
  R("files.getActiveAgents", (a, c) => a.files.getActiveAgents(c.ids.file!), "GET /files/{file}/active-agents"),
  R("files.removeAssignedAgent", (a, c) => a.files.removeAssignedAgent(c.ids.file!), "DELETE /files/{file}/assigned-agent", {
    status: 204,
  }),
  R("files.ping", (a, c) => a.files.ping(c.ids.file!), "POST /files/{file}/ping"),
  R("files.storageUsage", (a) => a.files.storageUsage(), "GET /storage/usage"),
  R("files.moveToFolder", (a, c) => a.files.moveToFolder(c.ids.file!, "kf_demo_projects"), "POST /files/{file}/move-to-folder", {
    body: { folder_id: "kf_demo_projects" },
  }),
  R("files.reorder", (a, c) => a.files.reorder([c.ids.file!]), "POST /files/reorder", { body: { file_ids: ["{file}"] } }),
  R("files.syncLocal", (a) => a.files.syncLocal("local-1"), "POST /files/sync-local", {
    body: { local_file_id: "local-1" },
    save: (r, c) => (c.ids.synced = r.file_id),
  }),
  R("files.syncLocalComplete", (a, c) => a.files.syncLocalComplete({ file_id: c.ids.synced! }), "POST /files/sync-local/complete", {
    body: { file_id: "{synced}" },
  }),
  R("files.resolve", (a) => a.files.resolve({ name: "lease-2026.pdf" }), "GET /files/resolve", { query: { name: "lease-2026.pdf" } }),

  // ---- knowledge, library, dashboards
  R(
    "knowledge.create",
    (a) => a.knowledge.create({ title: "Lease notes", content: "See [[Welcome]]", tags: ["leases"] }),
    "POST /knowledge",
    { status: 201, body: { title: "Lease notes", content: "See [[Welcome]]", tags: ["leases"] }, save: id("ke") },
  ),
  R("knowledge.list", (a) => a.knowledge.list({ limit: 20 }), "GET /knowledge", { query: { limit: "20" } }),
  R("knowledge.get", (a, c) => a.knowledge.get(c.ids.ke!), "GET /knowledge/{ke}"),
  R("knowledge.update", (a, c) => a.knowledge.update(c.ids.ke!, { content: "Rent is due on the 1st." }), "PATCH /knowledge/{ke}", {
    body: { content: "Rent is due on the 1st." },
  }),
  R("knowledge.search", (a) => a.knowledge.search("lease & rent"), "GET /knowledge/search", { query: { q: "lease & rent" } }),
  R("knowledge.graph", (a) => a.knowledge.graph(), "GET /knowledge/graph"),
  R(
    "knowledge.createFolder",
    (a) => a.knowledge.createFolder({ name: "Leases", parent_folder_id: "kf_demo_projects" }),
    "POST /knowledge/folders",
    { status: 201, body: { name: "Leases", parent_folder_id: "kf_demo_projects" }, save: id("kf") },
  ),
  R("knowledge.listFolders", (a) => a.knowledge.listFolders(), "GET /knowledge/folders"),
  R("knowledge.updateFolder", (a, c) => a.knowledge.updateFolder(c.ids.kf!, { color: "#ff0000" }), "PATCH /knowledge/folders/{kf}", {
    body: { color: "#ff0000" },
  }),
  R("knowledge.reorderFolders", (a, c) => a.knowledge.reorderFolders([c.ids.kf!, "kf_demo_projects"]), "POST /knowledge/folders/reorder", {
    body: { folder_ids: ["{kf}", "kf_demo_projects"] },
  }),
  R("knowledge.moveToFolder", (a, c) => a.knowledge.moveToFolder(c.ids.kf!, [c.ids.ke!]), "POST /knowledge/folders/{kf}/move-entries", {
    body: ["{ke}"],
  }),
  R("knowledge.reorder", (a, c) => a.knowledge.reorder([c.ids.ke!, "ke_demo_welcome"]), "POST /knowledge/reorder", {
    body: { entry_ids: ["{ke}", "ke_demo_welcome"] },
  }),
  R("library.overview", (a) => a.library.overview(), "GET /library/overview"),
  R("library.reports", (a) => a.library.reports({ limit: 10, offset: 0, helper_id: DEMO_HELPER_IDS.nova }), "GET /library/reports", {
    query: { limit: "10", offset: "0", helper_id: DEMO_HELPER_IDS.nova },
  }),
  R("library.report", (a) => a.library.report("rep_demo_1"), "GET /library/reports/rep_demo_1"),
  R("library.artifacts", (a) => a.library.artifacts({ limit: 10, offset: 0 }), "GET /library/artifacts", {
    query: { limit: "10", offset: "0" },
  }),
  R("library.knowledge", (a) => a.library.knowledge({ limit: 5 }), "GET /library/knowledge", { query: { limit: "5" } }),
  R("library.uploads", (a) => a.library.uploads({ limit: 10, offset: 0 }), "GET /library/uploads", { query: { limit: "10", offset: "0" } }),
  R("library.graph", (a) => a.library.graph(), "GET /library/graph"),
  R("artifactSharing.get", (a) => a.artifactSharing.get("art_demo_1"), "GET /library/artifacts/art_demo_1/sharing"),
  R("artifactSharing.createLink", (a) => a.artifactSharing.createLink("art_demo_1"), "POST /library/artifacts/art_demo_1/sharing/link"),
  R(
    "artifactSharing.addPerson",
    (a) => a.artifactSharing.addPerson("art_demo_1", "member_demo_sam"),
    "POST /library/artifacts/art_demo_1/sharing/people",
    { body: { user_id: "member_demo_sam" } },
  ),
  R(
    "artifactSharing.removePerson",
    (a) => a.artifactSharing.removePerson("art_demo_1", "member_demo_sam"),
    "DELETE /library/artifacts/art_demo_1/sharing/people/member_demo_sam",
    { status: 204 },
  ),
  R("artifactSharing.revokeLink", (a) => a.artifactSharing.revokeLink("art_demo_1"), "DELETE /library/artifacts/art_demo_1/sharing/link", {
    status: 204,
  }),
  R("dashboards.create", (a) => a.dashboards.create({ name: "Board", view_type: "canvas", icon: "pen" }), "POST /dashboards", {
    status: 201,
    body: { name: "Board", view_type: "canvas", icon: "pen" },
    save: id("dash"),
  }),
  R("dashboards.list", (a) => a.dashboards.list(), "GET /dashboards"),
  R("dashboards.get", (a, c) => a.dashboards.get(c.ids.dash!), "GET /dashboards/{dash}"),
  R("dashboards.update", (a, c) => a.dashboards.update(c.ids.dash!, { icon: "star" }), "PATCH /dashboards/{dash}", {
    body: { icon: "star" },
  }),
  R(
    "dashboards.updateCards",
    (a) => a.dashboards.updateCards("dash_demo_home", [{ id: "c1", type: "notes" }]),
    "PATCH /dashboards/dash_demo_home/cards",
    { body: { cards: [{ id: "c1", type: "notes" }] } },
  ),
  R(
    "dashboards.updateCanvas",
    (a, c) => a.dashboards.updateCanvas(c.ids.dash!, { nodes: [{ id: "n1" }], edges: [] }),
    "PATCH /dashboards/{dash}/canvas",
    { body: { nodes: [{ id: "n1" }], edges: [] } },
  ),
  R("dashboards.reorder", (a, c) => a.dashboards.reorder([c.ids.dash!, "dash_demo_home"]), "POST /dashboards/reorder", {
    body: { dashboard_ids: ["{dash}", "dash_demo_home"] },
  }),
  R("workReports.tileSummary", (a) => a.workReports.tileSummary(DEMO_HELPER_IDS.nova, "week"), "GET /work-reports/tile-summary", {
    query: { helper_id: DEMO_HELPER_IDS.nova, period: "week" },
  }),

  // ---- portals
  R("portals.invite", (a) => a.portals.invite({ partner_email: "pat@example.com", scope: SCOPE }), "POST /portals/invite", {
    status: 201,
    body: { partner_email: "pat@example.com", scope: SCOPE },
    save: (r, c) => ((c.ids.portal = r.id), (c.ids.invite = r.invite_token)),
  }),
  R("portals.list", (a) => a.portals.list(), "GET /portals"),
  R("portals.pending", (a) => a.portals.pending(), "GET /portals/pending"),
  R("portals.get", (a, c) => a.portals.get(c.ids.portal!), "GET /portals/{portal}"),
  R("portals.lookupInvite", (a, c) => a.portals.lookupInvite(c.ids.invite!), "GET /portals/invite/{invite}", { noBearer: true }),
  R("portals.accept", (a, c) => a.portals.accept(c.ids.invite!, { scope: SCOPE }), "POST /portals/accept/{invite}", {
    body: { scope: SCOPE },
  }),
  R("portals.confirm", (a, c) => a.portals.confirm(c.ids.portal!, {}), "POST /portals/{portal}/confirm", { body: {} }),
  R("portals.getAudit", (a, c) => a.portals.getAudit(c.ids.portal!), "GET /portals/{portal}/audit"),
  R("portals.getShareable", (a, c) => a.portals.getShareable(c.ids.portal!), "GET /portals/{portal}/shareable"),
  R("portals.getSharedKnowledge", (a, c) => a.portals.getSharedKnowledge(c.ids.portal!), "GET /portals/{portal}/shared/knowledge"),
  R("portals.getSharedDashboards", (a, c) => a.portals.getSharedDashboards(c.ids.portal!), "GET /portals/{portal}/shared/dashboards"),
  R("portals.getSharedCanvases", (a, c) => a.portals.getSharedCanvases(c.ids.portal!), "GET /portals/{portal}/shared/canvases"),
  R("portals.getSharedConfig", (a, c) => a.portals.getSharedConfig(c.ids.portal!), "GET /portals/{portal}/shared/config"),
  R(
    "portals.helperHandshake",
    (a, c) => a.portals.helperHandshake(c.ids.portal!, { helper_id: DEMO_HELPER_IDS.nova }),
    "POST /portals/{portal}/helper-handshake",
    { body: { helper_id: DEMO_HELPER_IDS.nova } },
  ),
  R("portals.updateScope", (a, c) => a.portals.updateScope(c.ids.portal!, { scope: SCOPE }), "PATCH /portals/{portal}/scope", {
    body: SCOPE,
  }),
  R("portals.decline", (a, c) => a.portals.decline(c.ids.portal!), "POST /portals/{portal}/decline"),
  R("portals.close", (a, c) => a.portals.close(c.ids.portal!), "POST /portals/{portal}/close", { body: {} }),

  // ---- integrations and bots
  R("integrations.catalog", (a) => a.integrations.catalog(), "GET /integrations/catalog"),
  R("integrations.connect", (a) => a.integrations.connect("gmail"), "GET /integrations/composio/gmail/connect"),
  R(
    "integrations.connectWithApiKey",
    (a) => a.integrations.connectWithApiKey("openweather", "ow-key-123456789"),
    "POST /integrations/composio/openweather/connect-api-key",
    { body: { api_key: "[redacted]" } },
  ),
  R("integrations.list", (a) => a.integrations.list(), "GET /integrations"),
  R("integrations.tools", (a) => a.integrations.tools("gmail"), "GET /integrations/gmail/tools"),
  R("integrations.tileData", (a) => a.integrations.tileData("openweather", "forecast"), "GET /integrations/tile-data", {
    query: { toolkit: "openweather", tile: "forecast" },
  }),
  R("integrations.disconnect", (a) => a.integrations.disconnect("openweather"), "POST /integrations/composio/openweather/disconnect"),
  R("integrations.setupTelegram", (a) => a.integrations.setupTelegram({ chat_id: "42" }), "POST /integrations/telegram/setup", {
    body: { chat_id: "42" },
  }),
  R("integrations.testTelegram", (a) => a.integrations.testTelegram(), "POST /integrations/telegram/test"),
  R(
    "telegramBots.add",
    (a) => a.telegramBots.add({ helper_id: DEMO_HELPER_IDS.nova, bot_token: BOT_A }),
    "POST /integrations/telegram/bots",
    {
      status: 201,
      query: { helper_id: DEMO_HELPER_IDS.nova, bot_token: "[redacted]" },
      save: id("bot"),
    },
  ),
  R("telegramBots.list", (a) => a.telegramBots.list(), "GET /integrations/telegram/bots"),
  R("telegramBots.update", (a, c) => a.telegramBots.update(c.ids.bot!, { status: "paused" }), "PATCH /integrations/telegram/bots/{bot}", {
    query: { status: "paused" },
  }),
  R("telegramBots.test", (a, c) => a.telegramBots.test(c.ids.bot!), "POST /integrations/telegram/bots/{bot}/test"),
  R(
    "telegramBots.rotateToken",
    (a, c) => a.telegramBots.rotateToken(c.ids.bot!, BOT_B),
    "POST /integrations/telegram/bots/{bot}/rotate-token",
    { query: { new_token: "[redacted]" } },
  ),
  R("telegramBots.remove", (a, c) => a.telegramBots.remove(c.ids.bot!), "DELETE /integrations/telegram/bots/{bot}", { status: 204 }),

  // ---- functions, webhooks, skill packs, custom integrations
  R(
    "customFunctions.create",
    (a) => a.customFunctions.create({ name: "weather", code_language: "python", code_source: "print(1)" }),
    "POST /functions",
    { status: 201, body: { name: "weather", code_language: "python", code_source: "print(1)" }, save: id("fn") },
  ),
  R("customFunctions.list", (a) => a.customFunctions.list(), "GET /functions"),
  R("customFunctions.get", (a, c) => a.customFunctions.get(c.ids.fn!), "GET /functions/{fn}"),
  R("customFunctions.update", (a, c) => a.customFunctions.update(c.ids.fn!, { description: "Forecast" }), "PATCH /functions/{fn}", {
    body: { description: "Forecast" },
  }),
  R("customFunctions.run", (a, c) => a.customFunctions.run(c.ids.fn!), "POST /functions/{fn}/run", { body: {} }),
  R("customFunctions.executions", (a, c) => a.customFunctions.executions(c.ids.fn!), "GET /functions/{fn}/executions"),
  R("customFunctions.activate", (a, c) => a.customFunctions.activate(c.ids.fn!), "POST /functions/{fn}/activate"),
  R("customFunctions.pause", (a, c) => a.customFunctions.pause(c.ids.fn!), "POST /functions/{fn}/pause"),
  R("customFunctions.remove", (a, c) => a.customFunctions.remove(c.ids.fn!), "DELETE /functions/{fn}", { status: 204 }),
  R("webhooks.create", (a) => a.webhooks.create({ name: "Inbound leads", direction: "inbound" }), "POST /webhook-integrations", {
    status: 201,
    body: { name: "Inbound leads", direction: "inbound" },
    save: id("wh"),
  }),
  R("webhooks.list", (a) => a.webhooks.list(), "GET /webhook-integrations"),
  R("webhooks.get", (a, c) => a.webhooks.get(c.ids.wh!), "GET /webhook-integrations/{wh}"),
  R("webhooks.update", (a, c) => a.webhooks.update(c.ids.wh!, { description: "From the site" }), "PATCH /webhook-integrations/{wh}", {
    body: { description: "From the site" },
  }),
  R("webhooks.test", (a, c) => a.webhooks.test(c.ids.wh!), "POST /webhook-integrations/{wh}/test"),
  R("webhooks.executions", (a, c) => a.webhooks.executions(c.ids.wh!), "GET /webhook-integrations/{wh}/executions"),
  R("webhooks.remove", (a, c) => a.webhooks.remove(c.ids.wh!), "DELETE /webhook-integrations/{wh}", { status: 204 }),
  R("skillPacks.create", (a) => a.skillPacks.create({ name: "Leasing", instructions: "Help with leases" }), "POST /skill-packs", {
    status: 201,
    body: { name: "Leasing", instructions: "Help with leases" },
    save: id("sp"),
  }),
  R("skillPacks.list", (a) => a.skillPacks.list(), "GET /skill-packs"),
  R("skillPacks.get", (a, c) => a.skillPacks.get(c.ids.sp!), "GET /skill-packs/{sp}"),
  R("skillPacks.update", (a, c) => a.skillPacks.update(c.ids.sp!, { description: "Leases and renewals" }), "PATCH /skill-packs/{sp}", {
    body: { description: "Leases and renewals" },
  }),
  R(
    "skillPacks.addTool",
    (a, c) => a.skillPacks.addTool(c.ids.sp!, { name: "lookup", http_method: "GET" }),
    "POST /skill-packs/{sp}/tools",
    { status: 201, body: { name: "lookup", http_method: "GET" }, save: id("tool") },
  ),
  R(
    "skillPacks.updateTool",
    (a, c) => a.skillPacks.updateTool(c.ids.sp!, c.ids.tool!, { description: "Find a lease" }),
    "PATCH /skill-packs/{sp}/tools/{tool}",
    { body: { description: "Find a lease" } },
  ),
  R("skillPacks.removeTool", (a, c) => a.skillPacks.removeTool(c.ids.sp!, c.ids.tool!), "DELETE /skill-packs/{sp}/tools/{tool}", {
    status: 204,
  }),
  R(
    "skillPacks.assign",
    (a, c) => a.skillPacks.assign(c.ids.sp!, DEMO_HELPER_IDS.nova),
    `POST /skill-packs/{sp}/assign/${DEMO_HELPER_IDS.nova}`,
    {
      status: 201,
    },
  ),
  R(
    "skillPacks.toggleAssignment",
    (a, c) => a.skillPacks.toggleAssignment(c.ids.sp!, DEMO_HELPER_IDS.nova, { enabled: false }),
    `PATCH /skill-packs/{sp}/assign/${DEMO_HELPER_IDS.nova}`,
    { body: { enabled: false } },
  ),
  R(
    "skillPacks.unassign",
    (a, c) => a.skillPacks.unassign(c.ids.sp!, DEMO_HELPER_IDS.nova),
    `DELETE /skill-packs/{sp}/assign/${DEMO_HELPER_IDS.nova}`,
    {
      status: 204,
    },
  ),
  R(
    "skillPacks.importFromGithub",
    (a) => a.skillPacks.importFromGithub("https://github.com/corvu/skills?ref=main&x=1"),
    "POST /skill-packs/import",
    { status: 201, query: { url: "https://github.com/corvu/skills?ref=main&x=1" } },
  ),
  R(
    "skillPacks.createDocument",
    (a, c) => a.skillPacks.createDocument(c.ids.sp!, { title: "FAQ", content: "Q & A" }),
    "POST /skill-packs/{sp}/documents",
    { status: 201, body: { title: "FAQ", content: "Q & A" }, save: id("doc") },
  ),
  R("skillPacks.listDocuments", (a, c) => a.skillPacks.listDocuments(c.ids.sp!), "GET /skill-packs/{sp}/documents"),
  R("skillPacks.getDocument", (a, c) => a.skillPacks.getDocument(c.ids.sp!, c.ids.doc!), "GET /skill-packs/{sp}/documents/{doc}"),
  R(
    "skillPacks.updateDocument",
    (a, c) => a.skillPacks.updateDocument(c.ids.sp!, c.ids.doc!, { content: "Updated" }),
    "PATCH /skill-packs/{sp}/documents/{doc}",
    { body: { content: "Updated" } },
  ),
  R("skillPacks.removeDocument", (a, c) => a.skillPacks.removeDocument(c.ids.sp!, c.ids.doc!), "DELETE /skill-packs/{sp}/documents/{doc}", {
    status: 204,
  }),
  R(
    "skillPacks.updateIntegrations",
    (a, c) => a.skillPacks.updateIntegrations(c.ids.sp!, [{ integration_type: "composio", composio_toolkit: "gmail" }]),
    "PUT /skill-packs/{sp}/integrations",
    { body: [{ integration_type: "composio", composio_toolkit: "gmail" }] },
  ),
  R("skillPacks.listIntegrations", (a, c) => a.skillPacks.listIntegrations(c.ids.sp!), "GET /skill-packs/{sp}/integrations"),
  R("skillPacks.remove", (a, c) => a.skillPacks.remove(c.ids.sp!), "DELETE /skill-packs/{sp}", { status: 204 }),
  R(
    "customIntegrations.create",
    (a) => a.customIntegrations.create({ service_name: "Acme CRM", base_url: "https://acme.example" }),
    "POST /custom-integrations",
    { status: 201, body: { service_name: "Acme CRM", base_url: "https://acme.example" }, save: id("ci") },
  ),
  R("customIntegrations.list", (a) => a.customIntegrations.list(), "GET /custom-integrations"),
  R(
    "customIntegrations.update",
    (a, c) => a.customIntegrations.update(c.ids.ci!, { endpoint_documentation: "GET /contacts" }),
    "PATCH /custom-integrations/{ci}",
    { body: { endpoint_documentation: "GET /contacts" } },
  ),
  R("customIntegrations.test", (a, c) => a.customIntegrations.test(c.ids.ci!), "POST /custom-integrations/{ci}/test"),
  R("customIntegrations.remove", (a, c) => a.customIntegrations.remove(c.ids.ci!), "DELETE /custom-integrations/{ci}", { status: 204 }),

  // ---- automations, tools, local index
  R(
    "recurringTasks.create",
    (a) => a.recurringTasks.create({ name: "Rent reminders", prompt: "Remind tenants", schedule_cron: "0 9 1 * *" }),
    "POST /recurring-tasks",
    { status: 201, body: { name: "Rent reminders", prompt: "Remind tenants", schedule_cron: "0 9 1 * *" }, save: id("rt") },
  ),
  R("recurringTasks.list", (a) => a.recurringTasks.list("active"), "GET /recurring-tasks", { query: { status: "active" } }),
  R("recurringTasks.get", (a, c) => a.recurringTasks.get(c.ids.rt!), "GET /recurring-tasks/{rt}"),
  R(
    "recurringTasks.update",
    (a, c) => a.recurringTasks.update(c.ids.rt!, { prompt: "Remind tenants politely" }),
    "PATCH /recurring-tasks/{rt}",
    { body: { prompt: "Remind tenants politely" } },
  ),
  R("recurringTasks.pause", (a, c) => a.recurringTasks.pause(c.ids.rt!), "POST /recurring-tasks/{rt}/pause"),
  R("recurringTasks.resume", (a, c) => a.recurringTasks.resume(c.ids.rt!), "POST /recurring-tasks/{rt}/resume"),
  R("recurringTasks.runNow", (a, c) => a.recurringTasks.runNow(c.ids.rt!), "POST /recurring-tasks/{rt}/run-now", {
    status: 202,
    save: (r, c) => (c.ids.run = r.run_id),
  }),
  R("recurringTasks.listRuns", (a, c) => a.recurringTasks.listRuns(c.ids.rt!), "GET /recurring-tasks/{rt}/runs", {
    query: { limit: "20" },
  }),
  R("recurringTasks.getRun", (a, c) => a.recurringTasks.getRun(c.ids.rt!, c.ids.run!), "GET /recurring-tasks/{rt}/runs/{run}"),
  R("recurringTasks.remove", (a, c) => a.recurringTasks.remove(c.ids.rt!), "DELETE /recurring-tasks/{rt}", { status: 204 }),
  R("toolsApi.auditLog", (a) => a.toolsApi.auditLog(10, 5, "composio"), "GET /tools/audit-log", {
    query: { limit: "10", offset: "5", source: "composio" },
  }),
  R(
    "localIndex.registerFolder",
    (a) => a.localIndex.registerFolder({ path: "/home/demo/Documents", label: "Documents" }),
    "POST /local-index/folders",
    { status: 201, body: { path: "/home/demo/Documents", label: "Documents" }, save: id("lf") },
  ),
  R("localIndex.listFolders", (a) => a.localIndex.listFolders(), "GET /local-index/folders"),
  R(
    "localIndex.syncDelta",
    (a, c) => a.localIndex.syncDelta(c.ids.lf!, { added: [{ path: "a.md", size: 3 }], changed: [], deleted_paths: [] }),
    "POST /local-index/folders/{lf}/sync-delta",
    { body: { added: [{ path: "a.md", size: 3 }], changed: [], deleted_paths: [] } },
  ),
  R("localIndex.listFiles", (a, c) => a.localIndex.listFiles(c.ids.lf!), "GET /local-index/folders/{lf}/files"),
  R("localIndex.sync", (a, c) => a.localIndex.sync({ folder_ids: [c.ids.lf!] }), "POST /local-index/sync", {
    body: { folder_ids: ["{lf}"] },
  }),
  R("localIndex.heartbeat", (a) => a.localIndex.heartbeat(), "POST /local-index/heartbeat"),
  R("localIndex.unregisterFolder", (a, c) => a.localIndex.unregisterFolder(c.ids.lf!), "DELETE /local-index/folders/{lf}", { status: 204 }),

  // ---- removals of what the walk made
  R("files.remove", (a, c) => a.files.remove(c.ids.file!), "DELETE /files/{file}", { status: 204 }),
  R("knowledge.delete", (a, c) => a.knowledge.delete(c.ids.ke!), "DELETE /knowledge/{ke}", { status: 204 }),
  R("knowledge.deleteFolder", (a, c) => a.knowledge.deleteFolder(c.ids.kf!), "DELETE /knowledge/folders/{kf}", { status: 204 }),
  R("dashboards.delete", (a, c) => a.dashboards.delete(c.ids.dash!), "DELETE /dashboards/{dash}", { status: 204 }),
  R("helpers.permanentDelete", (a, c) => a.helpers.permanentDelete(c.ids.h!), "DELETE /helpers/{h}/permanent", { status: 204 }),
  R("conversations.remove", (a, c) => a.conversations.remove(c.ids.conv!), "DELETE /conversations/{conv}", { status: 204 }),

  // ---- sign-in and account security (their replies are the sign-in suite's to check)
  R("auth.getBranding", (a) => a.auth.getBranding("acme"), "GET /auth/branding/acme", { status: "any", noBearer: true }),
  R("auth.verify", (a) => a.auth.verify("no-such-token"), "GET /auth/verify/no-such-token", { status: "any", noBearer: true }),
  R("auth.forgotPassword", (a) => a.auth.forgotPassword({ email: "nobody@example.com" }), "POST /auth/forgot-password", {
    status: "any",
    noBearer: true,
    body: { email: "nobody@example.com" },
  }),
  R(
    "auth.resetPassword",
    (a) => a.auth.resetPassword({ token: "bad", password: "x", password_confirmation: "x" }),
    "POST /auth/reset-password",
    { status: "any", noBearer: true, body: { token: "[redacted]", password: "[redacted]", password_confirmation: "[redacted]" } },
  ),
  R(
    "auth.signup",
    (a) => a.auth.signup({ email: "new.person@example.com", password: "a long enough password", name: "New" }),
    "POST /auth/signup",
    { status: "any", noBearer: true, body: { email: "new.person@example.com", password: "[redacted]", name: "New" } },
  ),
  R("auth.login", (a) => a.auth.login({ email: "walk@example.com", password: "wrong password here" }), "POST /auth/login", {
    status: "any",
    noBearer: true,
    body: { email: "walk@example.com", password: "[redacted]" },
  }),
  R(
    "auth.changePassword",
    (a) => a.auth.changePassword({ current_password: "not it", new_password: "another long password" }),
    "POST /auth/change-password",
    { status: "any", body: { current_password: "[redacted]", new_password: "[redacted]" } },
  ),
  R("auth.mfaSetup", (a) => a.auth.mfaSetup(), "POST /auth/mfa/setup", { status: "any" }),
  R("auth.mfaConfirm", (a) => a.auth.mfaConfirm({ code: "000000" }), "POST /auth/mfa/confirm", {
    status: "any",
    body: { code: "[redacted]" },
  }),
  R("auth.mfaDisable", (a) => a.auth.mfaDisable({ password: "not it" }), "POST /auth/mfa/disable", {
    status: "any",
    body: { password: "[redacted]" },
  }),
  R("auth.mfaVerify", (a) => a.auth.mfaVerify({ mfa_token: "bad", code: "000000" }), "POST /auth/mfa/verify", {
    status: "any",
    noBearer: true,
    body: { mfa_token: "[redacted]", code: "[redacted]" },
  }),
  R("auth.mfaEmailCode", (a) => a.auth.mfaEmailCode({ mfa_token: "bad" }), "POST /auth/mfa/email-code", {
    status: "any",
    noBearer: true,
    body: { mfa_token: "[redacted]" },
  }),
  R("user.deleteAccount", (a) => a.user.deleteAccount(), "DELETE /user/account"),
  R("auth.refresh", (a) => a.auth.refresh({ refresh_token: "not-a-refresh-token" }), "POST /auth/refresh", {
    status: "any",
    noBearer: true,
    body: { refresh_token: "[redacted]" },
  }),
  R("auth.logout", (a) => a.auth.logout(), "POST /auth/logout", { status: "any", noBearer: true, body: { refresh_token: "[redacted]" } }),
];

/** Every "family.op" of the catalogue that sends a request. */
function operationsOf(node: unknown, prefix = ""): string[] {
  return Object.entries(node as Record<string, unknown>).flatMap(([k, v]) => {
    const name = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "function") return /(^|\.)(streamUrl|tenantStreamUrl)$/.test(name) ? [] : [name];
    return v && typeof v === "object" ? operationsOf(v, name) : [];
  });
}

function fill(value: unknown, ids: Record<string, string>): unknown {
  if (typeof value === "string") return value.replace(/\{(\w+)\}/g, (_, k: string) => ids[k] ?? `{${k}}`);
  if (Array.isArray(value)) return value.map((v) => fill(v, ids));
  if (value && typeof value === "object") return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v, ids)]));
  return value;
}

/** The form as the browser would send it; Node's fetch cannot read the test DOM's FormData. */
async function multipart(form: FormData): Promise<{ body: Uint8Array<ArrayBuffer>; contentType: string }> {
  const boundary = "----corvu-walk-boundary";
  const chunks: Uint8Array[] = [];
  const enc = new TextEncoder();
  for (const [name, value] of form.entries()) {
    if (typeof value === "string") {
      chunks.push(enc.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
    } else {
      const file = value as File;
      chunks.push(
        enc.encode(
          `--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="${file.name}"\r\nContent-Type: ${file.type || "application/octet-stream"}\r\n\r\n`,
        ),
      );
      chunks.push(new Uint8Array(await new Response(file).arrayBuffer()));
      chunks.push(enc.encode("\r\n"));
    }
  }
  chunks.push(enc.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(new ArrayBuffer(chunks.reduce((n, c) => n + c.length, 0)));
  let at = 0;
  for (const c of chunks) {
    body.set(c, at);
    at += c.length;
  }
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

let standin: Standin;
let origin: string;

beforeAll(async () => {
  standin = new Standin({
    port: 0,
    testMode: true,
    demo: { email: "walk@example.com", password: "walk the whole catalogue" },
    keepaliveMs: 0,
  });
  origin = await standin.listen();
});

afterAll(async () => {
  await standin.close();
});

describe("the catalogue against the stand-in", () => {
  it("the table covers every operation once", () => {
    const rows = ROWS.map((r) => r.op);
    expect(new Set(rows).size).toBe(rows.length);
    expect([...rows].sort()).toEqual(operationsOf(api).sort());
  });

  it("every generic collection route of the stand-in is one that an operation calls", () => {
    // The stand-in mounts its generic collections from one list; a route there that no operation
    // sends is dead weight, and one the walk cannot reach is untested.
    const sent = ROWS.map((r) => {
      const [method, path] = r.sends.split(" ") as [string, string];
      return { method, path: `/api${path.replace(/\{\w+\}/g, "x")}` };
    });
    const unused = genericRoutes()
      .filter((g) => {
        const pattern = new RegExp(`^${g.pattern.replace(/:\w+/g, "[^/]+")}$`);
        return !sent.some((s) => s.method === g.method && pattern.test(s.path));
      })
      .map((g) => `${g.method} ${g.pattern}`);
    expect(unused).toEqual([]);
  });

  it("each operation sends its method, path, query and body, and is answered", { timeout: 120_000 }, async () => {
    const realFetch = globalThis.fetch;
    const login = await realFetch(`${origin}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: "walk@example.com", password: "walk the whole catalogue" }),
    });
    const session = (await login.json()) as { jwt: string; refresh_token: string };
    localStorage.setItem("corvu_jwt", session.jwt);
    localStorage.setItem("corvu_refresh", session.refresh_token);
    // The page is built for the default origin; point its requests at this run's port.
    vi.stubGlobal("fetch", async (input: string, init: RequestInit = {}) => {
      const url = String(input).replace(/^http:\/\/localhost:8420/, origin);
      if (!(init.body instanceof FormData)) return realFetch(url, init);
      const form = await multipart(init.body);
      const headers = new Headers(init.headers);
      headers.set("Content-Type", form.contentType);
      return realFetch(url, { ...init, headers, body: form.body });
    });

    const c: Ctx = { ids: {} };
    const problems: string[] = [];
    for (const row of ROWS) {
      await realFetch(`${origin}/__test/requests`, { method: "DELETE" });
      let reply: unknown;
      try {
        reply = await row.call(api, c);
      } catch (e) {
        reply = e;
      }
      const log = ((await (await realFetch(`${origin}/__test/requests`)).json()) as { requests: Logged[] }).requests;
      if (log.length !== 1) {
        problems.push(`${row.op}: ${log.length} requests`);
        continue;
      }
      const got = log[0]!;
      const [method, path] = row.sends.split(" ") as [string, string];
      const want = {
        sends: `${method} /api${fill(path, c.ids) as string}`,
        query: fill(row.query ?? {}, c.ids),
        body: fill(row.body ?? null, c.ids),
        bearer: !row.noBearer,
      };
      const seen = { sends: `${got.method} ${got.path}`, query: got.query, body: got.body, bearer: got.has_bearer };
      try {
        expect(seen, row.op).toEqual(want);
      } catch {
        problems.push(`${row.op}: sent ${JSON.stringify(seen)}, expected ${JSON.stringify(want)}`);
      }
      const status = row.status ?? 200;
      if (status !== "any" && got.status !== status)
        problems.push(`${row.op}: answered ${got.status}, expected ${status} (${reply instanceof Error ? reply.message : ""})`);
      if (status !== "any" && !(reply instanceof Error)) row.save?.(reply, c);
    }
    expect(problems).toEqual([]);
  });
});
