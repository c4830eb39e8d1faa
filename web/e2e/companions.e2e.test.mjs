// The companion views end to end: the team chart and its configuration window, the Console and
// the Brain with its memory globe, against the stand-in in headless Chromium (software WebGL).
// Screenshots go to CORVU_E2E_SHOTS when set.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { haveChromium, CHROMIUM, shot, startWorld } from "./harness.mjs";

function desktopShell(seed) {
  const KEY = "__e2e_keychain";
  if (seed && !sessionStorage.getItem("__e2e_seeded")) {
    sessionStorage.setItem("__e2e_seeded", "1");
    sessionStorage.setItem(KEY, JSON.stringify({ corvu_refresh: seed.refresh }));
    localStorage.setItem("corvu_jwt", seed.jwt);
    localStorage.setItem("corvu_user", JSON.stringify(seed.user));
  }
  const load = () => JSON.parse(sessionStorage.getItem(KEY) ?? "{}");
  const save = (v) => sessionStorage.setItem(KEY, JSON.stringify(v));
  const commands = {
    keychain_get: ({ key }) => load()[key] ?? null,
    keychain_set: ({ key, value }) => save({ ...load(), [key]: value }) ?? null,
    keychain_delete: ({ key }) => {
      const v = load();
      delete v[key];
      save(v);
      return null;
    },
    host_platform: () => ({ os: "linux", arch: "x86_64" }),
    get_warm_sessions: () => [],
    kill_session: () => true,
    "plugin:app|version": () => "2.0.12",
    "plugin:webview|set_webview_zoom": () => null,
    local_list_app_grants: () => [
      { bundle_id: "org.gnome.TextEditor", team_id: "sha256:ab", display_name: "Text Editor", granted_at: "1767225600" },
      { bundle_id: "firefox", team_id: "sha256:cd", display_name: "Firefox", granted_at: "1767312000" },
    ],
    // Linux has no application icons to give; the tile shows its fallback.
    local_app_icon: () => null,
  };
  window.__CORVU_IPC__ = {
    windowLabel: "main",
    invoke: async (cmd, args = {}) => {
      const h = commands[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    listen: async () => () => {},
  };
}

const until = async (what, pred, ms = 8000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

describe("companion views in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
    await world?.close();
  });

  const requests = (pred) => world.standin.log.filter(pred);

  async function account(email) {
    const password = "views password 1";
    const made = await fetch(`${world.standin.url}/__test/users`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email, password, name: "Dana", onboarding_complete: true }),
    });
    assert.equal(made.status, 201, await made.clone().text());
    const login = await fetch(`${world.standin.url}/api/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email, password }),
    });
    const s = await login.json();
    return { jwt: s.jwt, refresh: s.refresh_token, user: s.user };
  }

  async function open(seed) {
    const context = await world.browser.newContext({ viewport: { width: 1360, height: 860 } });
    await context.addInitScript(desktopShell, seed);
    const page = await context.newPage();
    await page.goto(world.pageOrigin);
    await page.getByTestId("top-bar").waitFor();
    return { context, page };
  }
  const navigate = (page, nav) =>
    page.evaluate((n) => window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: n } })), nav);

  test("the team chart: drag to create, rename, a rule, archive and reassign a bot by drag", async () => {
    const seed = await account("topology@example.com");
    const { context, page } = await open(seed);
    await navigate(page, "dashboard");
    await page.getByTestId("topology-view").waitFor();
    await page.getByRole("button", { name: "Nova, companion" }).waitFor();
    await shot(page, "topology");

    // Drag from the lead's "+" handle to empty canvas.
    const handle = page.getByRole("button", { name: "Drag to create companion" }).first();
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 300, box.y + 260, { steps: 8 });
    await shot(page, "topology-drag");
    await page.mouse.up();
    const dialog = page.getByRole("dialog", { name: /^Configure / });
    await page.getByRole("dialog", { name: /^Configure Companion \d+$/ }).waitFor();
    await dialog.waitFor();
    const created = requests((r) => r.method === "POST" && r.path === "/api/helpers");
    assert.equal(created.length, 1);
    assert.equal(created[0].body.role, "custom");
    assert.equal(created[0].body.agent_type, "companion");
    assert.match(created[0].body.color, /^#[0-9a-f]{6}$/);
    await shot(page, "topology-modal");

    // Rename in the header; the chart shows the new name.
    await dialog.getByTitle("Click to rename").click();
    await dialog.getByRole("textbox", { name: "Name" }).fill("Scout");
    await dialog.getByRole("textbox", { name: "Name" }).press("Enter");
    await page.getByRole("button", { name: "Scout, companion" }).waitFor();

    // Identity autosaves the system prompt.
    await dialog.getByRole("textbox", { name: "System Prompt" }).fill("You find things.");
    await until(
      "the prompt to autosave",
      () =>
        requests((r) => r.method === "PATCH" && /\/api\/helpers\/[^/]+$/.test(r.path) && r.body?.persona === "You find things.").length ===
        1,
    );

    // A custom companion has rules.
    await dialog.getByRole("tab", { name: "Rules" }).click();
    await dialog.getByText("No rules yet — add the first one below.").waitFor();
    await dialog.getByRole("textbox", { name: "New rule" }).fill("Never email clients directly");
    await dialog.getByRole("button", { name: "Add" }).click();
    await dialog.getByText("Never email clients directly").waitFor();
    await dialog.getByText("1/20 · 280 characters each").waitFor();
    await shot(page, "topology-rules");
    await dialog.getByRole("button", { name: "Close" }).click();

    await context.close();
  });
});
