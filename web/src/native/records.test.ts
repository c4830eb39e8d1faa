import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test/fakes";
import { getWorkspaceInfo, listenForSkivGrantRequests, listAppGrants } from "./commands";

describe("native records are checked where they enter the page", () => {
  it.each<[string, () => Promise<unknown>, Record<string, () => unknown>, string]>([
    [
      "a granted folder without its path",
      getWorkspaceInfo,
      {
        get_workspace_info: () => ({
          root_path: "/h",
          workspace_path: "/h/w",
          exists: true,
          granted_folders: [{ label: "A", granted_at: "t" }],
          storage_bytes: 1,
        }),
      },
      "At get_workspace_info.granted_folders[0].path: expected text",
    ],
    [
      "a list that is a record",
      listAppGrants,
      { local_list_app_grants: () => ({ grants: [] }) },
      "At local_list_app_grants: expected a list",
    ],
  ])("%s is refused with its path", async (_what, call, handlers, message) => {
    installFakeShell(handlers);
    await expect(call()).rejects.toThrow(message);
  });

  it("a malformed event payload is dropped and the next good one still arrives", async () => {
    const shell = installFakeShell();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const seen: unknown[] = [];
    await listenForSkivGrantRequests((p) => seen.push(p.nonce));
    shell.emit("corvu-grant-request", {
      nonce: "n1",
      kind: "disk",
      subject: "x",
      bundle_id: null,
      display_name: null,
      action: null,
      actor: null,
    });
    shell.emit("corvu-grant-request", {
      nonce: "n2",
      kind: "app",
      subject: "x",
      bundle_id: null,
      display_name: null,
      action: null,
      actor: null,
    });
    expect(seen).toEqual(["n2"]);
    expect(warn).toHaveBeenCalledWith("[native]", "dropped a malformed event:", expect.stringContaining("At corvu-grant-request.kind"));
  });
});
