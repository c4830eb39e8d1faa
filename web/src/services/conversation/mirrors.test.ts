// The mirrors' listener is once per page: this file starts with a page that has none.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test/fakes";
import type { RuntimeHandle } from "./runtime";
import { FakeEventSource, fakeCloud, resetRuntimeTestState, sleep, startRuntime, until, type FakeCloud } from "../../test/runtimeDoubles";

let cloud: FakeCloud;
let rt: RuntimeHandle | null = null;

beforeEach(() => {
  resetRuntimeTestState();
  cloud = fakeCloud();
});
afterEach(() => {
  rt?.stop();
  rt = null;
});

async function opened() {
  rt = startRuntime();
  await until(() => FakeEventSource.all.length === 1);
  const es = FakeEventSource.last();
  es.open();
  return es;
}

describe("mirrors run in the main window only", () => {
  it.each([
    ["a pop-out", "detached-chat-corvu", false],
    ["the main window", "main", true],
  ])("%s opening the stream mirrors skills and listens for files: %s", async (_name, label, mirrors) => {
    const shell = installFakeShell({ get_warm_sessions: () => [], write_ke_to_disk: () => null }, label);
    cloud.routes["GET /knowledge/ke_1"] = () => ({ status: 200, body: { id: "ke_1", title: "Plan", content: "x" } });
    cloud.routes["GET /knowledge/folders"] = () => ({ status: 200, body: [] });
    const es = await opened();
    await sleep(30);
    es.push("knowledge_changed", { action: "updated", entry_id: "ke_1" });
    await sleep(30);
    expect(cloud.seen.some((r) => r.path.startsWith("/skill"))).toBe(mirrors);
    expect(shell.listeners("ke_file_changed")).toBe(mirrors ? 1 : 0);
    expect(shell.calls.some((c) => c.cmd === "write_ke_to_disk")).toBe(mirrors);
  });
});
