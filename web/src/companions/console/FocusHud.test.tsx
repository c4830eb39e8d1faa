import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../shell/boot/queryClient";
import { useActivityLogStore } from "../../state/activity";
import { useAuthStore } from "../../state/auth";
import { useWorldLeftDrawerStore } from "../../state/worldLeftDrawer";
import { installFakeShell, makeJwt, stubFetch } from "../../test/fakes";
import MachinePane from "../../shell/settings/MachinePane";
import FocusHud from "./FocusHud";

const mount = () =>
  render(
    <QueryClientProvider client={createQueryClient()}>
      <FocusHud hidden={false} />
    </QueryClientProvider>,
  );

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt });
  useWorldLeftDrawerStore.setState({ open: true, tab: "horizon" });
});

describe("the Console", () => {
  // Both read the machine-access entries of one cache; whichever mounts first fills them for the other.
  it.each([
    ["the Console first", true],
    ["the pane first", false],
  ])("beside the Machine access pane (%s) both draw, nothing crashes", async (_name, consoleFirst) => {
    installFakeShell({
      host_platform: () => ({ os: "linux", arch: "x86_64" }),
      local_platform_capabilities: () => ({
        os: "linux",
        os_permissions: false,
        see: true,
        act: true,
        vision: true,
        watch: true,
        browser_safari: false,
        browser_chromium: true,
      }),
      local_list_app_grants: () => [
        { bundle_id: "org.example.Editor", team_id: "sha256:ab", display_name: "Editor", granted_at: "1767225600" },
      ],
      local_app_icon: () => null,
      chromium_pairing_code: () => "123456",
      chromium_status: () => ({ connected: false, browser: null }),
    });
    stubFetch((r) =>
      r.path === "/local-actions/access"
        ? { status: 200, body: { enabled: true } }
        : r.path === "/local-actions/companions"
          ? { status: 200, body: { companions: [{ id: "corvu", name: "Corvu", allowed: true, explicit: false }] } }
          : { status: 200, body: r.path.startsWith("/recurring-tasks") ? { tasks: [] } : [] },
    );
    const client = createQueryClient();
    const Both = ({ second }: { second: boolean }) => (
      <QueryClientProvider client={client}>
        {(consoleFirst || second) && <FocusHud hidden={false} />}
        {(!consoleFirst || second) && <MachinePane />}
      </QueryClientProvider>
    );
    const view = render(<Both second={false} />);
    await (consoleFirst ? screen.findByRole("listitem", { name: "Editor, approved" }) : screen.findByText("default"));
    view.rerender(<Both second />);
    expect(await screen.findByText("default")).toBeTruthy();
    expect(await screen.findByRole("listitem", { name: "Editor, approved" })).toBeTruthy();
    expect(screen.queryByText("Something went wrong")).toBeNull();
  });

  it("outside the desktop app the Local Machine section only says where it runs", async () => {
    const seen = stubFetch((r) => ({ status: 200, body: r.path.startsWith("/recurring-tasks") ? { tasks: [] } : [] }));
    mount();
    await screen.findByText(/^Runs inside the desktop app on this /);
    await screen.findByText("Nothing runs on its own yet.");
    expect(seen.some((r) => r.path.startsWith("/local-actions"))).toBe(false);
  });

  it("inside it, approved apps without icons show their first letter and a calendar date", async () => {
    const shell = installFakeShell({
      local_list_app_grants: () => [
        { bundle_id: "org.example.Editor", team_id: "sha256:ab", display_name: "Editor", granted_at: "1767225600" },
      ],
      local_app_icon: () => null,
    });
    stubFetch((r) =>
      r.path === "/local-actions/access"
        ? { status: 200, body: { enabled: true } }
        : r.path === "/local-actions/companions"
          ? { status: 200, body: { companions: [{ id: "corvu", name: "Corvu", allowed: true }] } }
          : { status: 200, body: [] },
    );
    mount();
    const tile = await screen.findByRole("listitem", { name: "Editor, approved" });
    await screen.findByText("E");
    expect(tile.getAttribute("title")).toBe(`Editor · Approved ${new Date(1767225600 * 1000).toLocaleDateString()}`);
    expect(shell.calls.filter((c) => c.cmd === "local_app_icon").map((c) => c.args)).toEqual([{ app: "org.example.Editor" }]);
  });

  it("helper movements show with their stage's orb, the newest turning at full speed", async () => {
    stubFetch((r) => ({ status: 200, body: r.path.startsWith("/recurring-tasks") ? { tasks: [] } : [] }));
    useActivityLogStore.getState().clear();
    useActivityLogStore.getState().pushMany([
      { id: "worker-out-a", at: 1, verb: "Help out", text: "one set off to gather", stage: 1 },
      { id: "worker-back-a", at: 2, verb: "Help back", text: "with what it found", stage: 3 },
      { id: "routine-x", at: 3, verb: "Routine started", text: "Digest", stage: null },
    ]);
    mount();
    const list = await screen.findByRole("list", { name: "Activity" });
    const orbs = [...list.querySelectorAll("canvas")];
    expect(orbs.map((c) => [c.getAttribute("aria-label"), c.getAttribute("title"), c.style.filter])).toEqual([
      ["Stage: Discover", "Discover", "url(#corvu-stage-ink-discover)"],
      ["Stage: Synthesize", "Synthesize", "url(#corvu-stage-ink-synthesize)"],
    ]);
    expect(document.getElementById("corvu-stage-ink-synthesize")).not.toBeNull();
  });
});
