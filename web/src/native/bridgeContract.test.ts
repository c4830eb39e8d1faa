// The page's native layer against the script the desktop shell really injects: the same wire
// messages, replies and events as docs/native-bridge.md describes, from the page's side.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { accessibilityStatus, listenForTokens, runPrompt } from "./commands";
import { currentWindowLabel, isDesktopApp, listenEvent, resetDesktopProbeForTests } from "./ipc";

const BRIDGE_SOURCE = resolve(__dirname, "../../../src/platform/shell/gtk/bridge.cpp");

function injectedScript(label: string): string {
  const cpp = readFileSync(BRIDGE_SOURCE, "utf8");
  const start = cpp.indexOf('R"JS(');
  const end = cpp.indexOf(')JS"', start);
  if (start < 0 || end < 0) throw new Error("The injected script was not found in the shell's source.");
  return cpp
    .slice(start + 5, end)
    .replaceAll("@SCHEME@", JSON.stringify(location.protocol.replace(/:$/, "")))
    .replaceAll("@HOST@", JSON.stringify(location.host))
    .replaceAll("@LABEL@", JSON.stringify(label))
    .replaceAll("@CLOSE_EVENT@", JSON.stringify("window-close-requested"));
}

const posted: Array<{ id: number; cmd: string; args: Record<string, unknown> }> = [];

interface Injected {
  __reply(id: number, ok: boolean, value: unknown): void;
  __event(name: string, payload: unknown): void;
}

const native = () => window.__CORVU_IPC__ as unknown as Injected;

beforeAll(() => {
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { corvu: { postMessage: (text: string) => posted.push(JSON.parse(text)) } },
  };
  new Function(injectedScript("detached-chat-7"))();
  resetDesktopProbeForTests();
});

async function lastPosted() {
  for (let i = 0; i < 20 && posted.length === 0; i++) await Promise.resolve();
  return posted.shift()!;
}

describe("the page over the injected bridge", () => {
  it("sees the desktop app and its window label", () => {
    expect(isDesktopApp()).toBe(true);
    expect(currentWindowLabel()).toBe("detached-chat-7");
  });

  it("posts one message per call and settles on the native reply", async () => {
    const pending = runPrompt("sys", "hello", "m1", null, "h1");
    const msg = await lastPosted();
    expect(msg).toEqual({
      id: msg.id,
      cmd: "run_prompt",
      args: { systemPrompt: "sys", userContent: "hello", messageId: "m1", helperId: "h1" },
    });
    expect(msg.id).toBeGreaterThan(0);
    native().__reply(msg.id, true, { success: true, result_text: "hi", error: null, compaction_pending: false });
    expect(await pending).toEqual({ success: true, result_text: "hi", error: null, compaction_pending: false });
  });

  it("a failure reply is the native sentence, unchanged", async () => {
    const pending = accessibilityStatus();
    const msg = await lastPosted();
    native().__reply(msg.id, false, "Command local_accessibility_status not allowed by ACL");
    await expect(pending).rejects.toThrow(/^Command local_accessibility_status not allowed by ACL$/);
  });

  it("events reach subscribers until they unsubscribe", async () => {
    const seen: unknown[] = [];
    const off = await listenForTokens((p) => seen.push(p));
    native().__event("byo_sub_token", { token: "Hel", message_id: "m1" });
    off();
    native().__event("byo_sub_token", { token: "lo", message_id: "m1" });
    expect(seen).toEqual([{ token: "Hel", message_id: "m1" }]);
  });

  it("a window close sent before the page listens reaches its first listener, once; other events are dropped", async () => {
    native().__event("window-close-requested", { label: "detached-chat-7" });
    native().__event("byo_sub_token", { token: "early", message_id: "m0" });
    const closes: unknown[] = [];
    const tokens: unknown[] = [];
    const offClose = await listenEvent("window-close-requested", (p) => closes.push(p));
    const offTokens = await listenForTokens((p) => tokens.push(p));
    const late: unknown[] = [];
    const offLate = await listenEvent("window-close-requested", (p) => late.push(p));
    expect(closes).toEqual([{ label: "detached-chat-7" }]);
    expect(late).toEqual([]);
    expect(tokens).toEqual([]);
    offClose();
    offTokens();
    offLate();
  });
});
