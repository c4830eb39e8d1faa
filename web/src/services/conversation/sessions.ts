// Keeping the companions' local agent sessions ready: started ahead of use, ended when no longer
// wanted, handed over to a fresh session with a cloud-written summary when their context grows
// large, and fed short notes about account changes with their next local turn.
import { byoSub, helpers, user } from "../../api/catalogue";
import { compactSession, getWarmSessions, isDesktopApp, killSession, runPrompt } from "../../native/commands";
import { asRecord, errorText, idOf, readSessionSettings, str, type Instance, type InferenceMode, type Payload } from "./instance";

/** Companion ids whose compaction is under way, shared by every instance of the window. */
const compactingHelpers = new Set<string>();

export const USAGE_ATTEMPTS = 3;
export const USAGE_RETRY_MS = 2_000;

interface Companion {
  id: string;
  name: string;
}

async function companionsForSessions(): Promise<Companion[]> {
  const list = await helpers.list();
  if (!Array.isArray(list)) return [];
  const out: Companion[] = [];
  for (const h of list) {
    const r = asRecord(h);
    const id = idOf(r?.id);
    if (!r || !id || r.agent_type === "bot") continue;
    out.push({ id, name: str(r.name) ?? id });
  }
  return out;
}

async function warmIds(): Promise<Set<string>> {
  try {
    return new Set(await getWarmSessions());
  } catch {
    return new Set();
  }
}

function warmUp(inst: Instance, prefix: string, companionId: string): Promise<boolean> {
  const s = inst.sessionSettings.get(companionId);
  if (!s) return Promise.resolve(false);
  return runPrompt(
    s.system_prompt,
    "",
    `${prefix}${companionId}`,
    s.connection,
    companionId,
    null,
    s.api_base_url,
    s.jwt_token,
    null,
    false,
  ).then(
    (r) => r.success,
    () => false,
  );
}

/** Fetches the settings of all at once; each success is stored and warmed up without waiting. */
async function startSessions(inst: Instance, list: Companion[], prefix: string, tag: string): Promise<void> {
  await Promise.all(
    list.map(async (c) => {
      try {
        inst.sessionSettings.set(c.id, readSessionSettings(await byoSub.sessionInit(c.id)));
      } catch (e) {
        console.warn(`[${tag}] ✗ ${c.name}:`, e);
        return;
      }
      void warmUp(inst, prefix, c.id).then((ok) =>
        ok ? console.info(`[${tag}] ✓ ${c.name}`) : console.warn(`[${tag}] ✗ ${c.name}:`, "warm-up failed"),
      );
    }),
  );
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function prespawnSessions(inst: Instance): Promise<void> {
  if (inst.prespawned || !isDesktopApp()) return;
  inst.prespawned = true;
  let mode: unknown = null;
  for (let attempt = 0; attempt < USAGE_ATTEMPTS && mode === null; attempt++) {
    if (attempt > 0) await wait(USAGE_RETRY_MS);
    if (inst.disposed) return;
    try {
      mode = asRecord(await user.getUsage())?.inference_mode ?? "all_api";
    } catch {
      mode = null;
    }
  }
  if (inst.mode === null && (mode === "claude_code" || mode === "all_api")) inst.mode = mode;
  if (mode !== "claude_code" || inst.disposed) return;
  try {
    const all = await companionsForSessions();
    const warm = await warmIds();
    const cold = all.filter((c) => !warm.has(c.id) && !inst.sessionSettings.has(c.id));
    if (cold.length === 0) {
      console.info("[pre-spawn] All sessions already warm — skipping");
      return;
    }
    console.info(`[pre-spawn] Starting ${cold.length} companions (all parallel)`);
    await startSessions(inst, cold, "pre-spawn-", "pre-spawn");
    console.info("[pre-spawn] All companion sessions dispatched");
  } catch (e) {
    console.warn("[pre-spawn] failed:", e);
  }
}

export async function onInferenceModeChanged(inst: Instance, detail: unknown): Promise<void> {
  const next: InferenceMode = asRecord(detail)?.inference_mode === "claude_code" ? "claude_code" : "all_api";
  const before = inst.mode;
  inst.mode = next;
  inst.sessionSettings.clear();
  if (!isDesktopApp() || before === next) return;
  try {
    if (before === "claude_code") {
      const ids = [...(await warmIds())];
      await Promise.all(ids.map((id) => killSession(id).catch(() => false)));
      console.info(`[mode-switch] Killed ${ids.length} Claude Code sessions`);
      return;
    }
    if (next !== "claude_code") return;
    const warm = await warmIds();
    const cold = (await companionsForSessions()).filter((c) => !warm.has(c.id));
    if (cold.length === 0) return;
    console.info(`[mode-switch] Spawning ${cold.length} Claude Code sessions`);
    await startSessions(inst, cold, "mode-switch-", "mode-switch");
  } catch (e) {
    console.warn("[mode-switch] Session transition failed:", e);
  }
}

export async function onCompanionCreatedSession(inst: Instance, p: Payload): Promise<void> {
  const id = idOf(p.companion_id) ?? idOf(p.id);
  if (!id || p.agent_type === "bot" || !isDesktopApp() || inst.mode !== "claude_code") return;
  const name = str(p.name) ?? id;
  try {
    inst.sessionSettings.set(id, readSessionSettings(await byoSub.sessionInit(id)));
    if (!(await warmUp(inst, "spawn-", id))) throw new Error("warm-up failed");
    console.info(`[session] Spawned new companion: ${name}`);
  } catch (e) {
    console.warn(`[session] Failed to spawn new companion ${name}:`, e);
  }
}

export async function onCompanionDeletedSession(inst: Instance, p: Payload): Promise<void> {
  const id = idOf(p.companion_id) ?? idOf(p.id);
  if (!id || !isDesktopApp() || inst.mode !== "claude_code") return;
  try {
    if (await killSession(id)) console.info(`[session] Killed session for deleted companion: ${str(p.name) ?? id}`);
  } catch {
    /* the bridge ends it at exit */
  }
}

export function maybeCompact(
  _inst: Instance,
  pending: boolean,
  companionId: string | null,
  conversationId: string | null,
  apiBaseUrl: string | null,
  jwtToken: string | null,
): void {
  if (!pending || !companionId || compactingHelpers.has(companionId)) return;
  compactingHelpers.add(companionId);
  void (async () => {
    try {
      const boot = asRecord(await byoSub.compactionBootstrap(companionId, conversationId ?? undefined));
      const summary = typeof boot?.summary === "string" ? boot.summary : "";
      if (summary === "") {
        console.info("[compaction] server returned an empty handoff — keeping live session");
        return;
      }
      const swapped = await compactSession(companionId, summary, apiBaseUrl, jwtToken, conversationId);
      const chars = typeof boot?.chars === "number" ? boot.chars : summary.length;
      console.info(
        `[compaction] ${companionId}: handoff ${chars}ch (${String(boot?.source ?? "unknown")}) — ${swapped ? "session swapped" : "bridge kept live session"}`,
      );
    } catch (e) {
      console.warn("[compaction] failed — live session keeps serving:", errorText(e));
    } finally {
      compactingHelpers.delete(companionId);
    }
  })();
}

// ---------------------------------------------------------------- account updates

export function queueAccountUpdate(inst: Instance, key: string, line: string): void {
  if (inst.mode !== "claude_code") return;
  const list = inst.accountUpdates.get(key) ?? [];
  list.push(line);
  inst.accountUpdates.set(key, list);
}

export function takeAccountUpdates(inst: Instance, companionId: string): string | null {
  const lines = [...(inst.accountUpdates.get("all") ?? []), ...(inst.accountUpdates.get(companionId) ?? [])];
  inst.accountUpdates.delete("all");
  inst.accountUpdates.delete(companionId);
  return lines.length > 0 ? `[Account update]\n${lines.join("\n")}` : null;
}

const firstSentence = (t: string) => t.split(".")[0]!;

/** The note an account change leaves for the companions' next local turn, and whose it is. */
export function accountUpdateLine(event: string, p: Payload): { key: string; line: string } | null {
  const name = str(p.name);
  const role = str(p.role);
  switch (event) {
    case "companion_created": {
      const persona = str(p.persona);
      return {
        key: "all",
        line: `New companion added: ${name ?? "Unknown"}${role ? ` (${role})` : ""}${persona ? ` — ${firstSentence(persona)}` : ""}`,
      };
    }
    case "companion_deleted":
      return { key: "all", line: `Companion removed: ${name ?? "Unknown"} — no longer available for dispatch` };
    case "bot_created":
      return {
        key: "all",
        line: `New bot registered: ${str(p.bot_name) ?? "Unknown"} (${role ?? "specialist"}) under ${str(p.parent_name) ?? "companion"}`,
      };
    case "custom_tool_created":
      return { key: "all", line: `New custom tool available: ${str(p.tool_name) ?? "unknown"}` };
    case "integration_connected":
      return {
        key: "all",
        line: `Integration connected: ${str(p.provider) ?? "unknown"} — new tools available via search_integrations + run_integration_tool`,
      };
    case "integration_disconnected":
      return { key: "all", line: `Integration disconnected: ${str(p.provider) ?? "unknown"} — no longer available` };
    case "skill_packs_changed": {
      const pack = str(p.pack_name);
      const key = idOf(p.agent_id) ?? "all";
      if (p.action === "assigned" && pack)
        return { key, line: `New skill assigned to you: "${pack}" — use read_skill to access it when relevant` };
      if (p.action === "unassigned" && pack) return { key, line: `Skill removed: "${pack}" — no longer available` };
      return { key: "all", line: "Skill packs updated — your available skills may have changed" };
    }
    default:
      return null;
  }
}

/** Every note the event leaves (a companion update may leave two, tools one for its companion). */
export function queueAccountUpdatesFor(inst: Instance, event: string, p: Payload): void {
  if (event === "companion_updated") {
    const name = str(p.name);
    const role = str(p.role);
    if (name) queueAccountUpdate(inst, "all", `Companion updated: ${name}${role ? ` (${role})` : ""}`);
    const id = idOf(p.companion_id);
    if (id && p.persona_changed)
      queueAccountUpdate(inst, id, "Your persona/instructions were updated by the user. Check your next system update for details.");
    return;
  }
  if (event === "tools_changed") {
    const id = idOf(p.companion_id);
    const tools = Array.isArray(p.tools) ? p.tools.map(String).join(", ") : str(p.tools);
    if (id && tools) queueAccountUpdate(inst, id, `Your available tools have been updated: ${tools}`);
    return;
  }
  const u = accountUpdateLine(event, p);
  if (u) queueAccountUpdate(inst, u.key, u.line);
}
