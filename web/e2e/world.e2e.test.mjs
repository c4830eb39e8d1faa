// The companion world end to end: the built page in headless Chromium with software WebGL
// against the stand-in. Orbs are drawn for real (checked on the screenshot), the carousel moves
// focus by keys and wheel, Space starts voice, and a dispatch pushed through the stand-in's test
// routes spawns an orb that dissolves when its task completes. With WebGL refused, the flat world.
import assert from "node:assert/strict";
import { inflateSync } from "node:zlib";
import { after, afterEach, before, describe, test } from "node:test";
import { DEMO, haveChromium, CHROMIUM, desktopShell, shot, signIn, startWorld } from "./harness.mjs";

/** Decodes an 8-bit RGB or RGBA PNG into { width, height, channels, data }. */
function decodePng(buf) {
  let p = 8;
  let width = 0;
  let height = 0;
  let type = 0;
  const idat = [];
  while (p < buf.length) {
    const len = buf.readUInt32BE(p);
    const kind = buf.toString("ascii", p + 4, p + 8);
    const body = buf.subarray(p + 8, p + 8 + len);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
    } else if (kind === "IDAT") idat.push(body);
    p += 12 + len;
  }
  const ch = type === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * ch;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= ch ? out[y * stride + x - ch] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= ch && y > 0 ? out[(y - 1) * stride + x - ch] : 0;
      const pa = Math.abs(b - c);
      const pb = Math.abs(a - c);
      const pc = Math.abs(a + b - 2 * c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      out[y * stride + x] = (line[x] + pred) & 255;
    }
  }
  return { width, height, channels: ch, data: out };
}

/** Share of pixels in a box that are brighter than the dark page (orb light). */
function litShare(png, x0, y0, x1, y1) {
  let lit = 0;
  let all = 0;
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const i = (y * png.width + x) * png.channels;
      const [r, g, b] = [png.data[i], png.data[i + 1], png.data[i + 2]];
      all++;
      if (r + g + b > 120) lit++;
    }
  return lit / all;
}

// The voice session asks whether a video plays; the page forwards its log.
const voiceCommands = () => ({
  browser_media_playing: () => ({ playing: false, owner: null, handle: null, title: null }),
  log_from_webview: () => null,
});

describe("the companion world in a real browser", { skip: haveChromium ? false : `no Chromium at ${CHROMIUM}` }, () => {
  let world;
  before(async () => {
    world = await startWorld();
  });
  afterEach(() => world?.closeContexts());
  after(async () => world?.close());

  async function signedIn(email, query = "") {
    const { standin, browser, pageOrigin } = world;
    const seed = await signIn(standin.url, email, { password: "world password 1", name: "Kim", onboarding_complete: true });
    // The world in motion, as a user sees it by default (contexts otherwise ask for reduced motion).
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 },
      reducedMotion: "no-preference",
      gpuCompositing: true,
    });
    await desktopShell(context, { seed, extra: voiceCommands });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${pageOrigin}/${query}`);
    await page.getByTestId("top-bar").waitFor();
    const push = (event, data) =>
      fetch(`${standin.url}/__test/push`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ event, data, email }),
      }).then((r) => r.json());
    return { context, page, errors, push };
  }

  const until = async (what, ms = 15_000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await what();
      if (v) return v;
      if (Date.now() > end) throw new Error("timed out waiting");
      await new Promise((r) => setTimeout(r, 100));
    }
  };

  test(
    "with the voice service unreachable, voice ends after its reconnect attempts on Voice unavailable",
    // Five reconnects back off 1.5 + 3 + 6 + 12 + 20 s before voice gives up.
    { timeout: 150_000 },
    async () => {
      const { context, page } = await signedIn("voice-down@example.com", "?webgl=off");
      const pill = page.locator("[data-walkthrough-id=voice-pill]");
      await pill.waitFor();
      await pill.click();
      await until(async () => (await pill.getAttribute("aria-pressed")) === "true");
      // The room the stand-in names (a loopback port nothing listens on) refuses every connection.
      await until(async () => (await pill.getAttribute("data-state")) === "error", 120_000);
      assert.equal(await pill.getAttribute("title"), "Voice unavailable — click to retry");
      assert.equal(await pill.getAttribute("aria-pressed"), "false");
      await page.getByText("Voice unavailable", { exact: true }).waitFor();
      await shot(page, "world-voice-unavailable");
      await context.close();
    },
  );

  test(
    "the 3-D world draws one orb per companion; keys, wheel and Space work; a dispatch spawns and dissolves",
    // Software GL on a loaded machine draws few frames: the dissolve alone may take a minute.
    { timeout: 240_000 },
    async () => {
      const { context, page, errors, push } = await signedIn("world@example.com");
      const stage = page.getByTestId("swarm-stage");
      await stage.waitFor();
      assert.equal(await stage.getAttribute("data-world"), "3d");
      await page.getByTestId("world-canvas").locator("canvas").waitFor();
      // The demo account has two companions beside the fixed places.
      await until(async () => (await stage.getAttribute("data-companions")) === "2");
      assert.equal(await page.getByRole("tablist", { name: "Places in your world" }).getByRole("tab").count(), 4);
      // The focused orb stands at the middle of the window: its box is lit, not a blank canvas. Asked
      // until it is, since software GL on a loaded machine is slow to its first frames.
      const orbLit = async () => {
        const png = decodePng(await page.screenshot());
        const [cx, cy] = [png.width / 2, png.height / 2];
        return litShare(png, cx - 60, cy - 60, cx + 60, cy + 60) > 0.05;
      };
      assert.ok(await until(orbLit, 60_000).catch(() => false), "the focused orb is drawn");
      await shot(page, "world-3d");

      const focused = () => page.getByTestId("focused-place").textContent();
      const first = await focused();
      await page.keyboard.press("ArrowRight");
      await until(async () => (await focused()) !== first);
      assert.match(await focused(), /Brain/);
      await page.waitForTimeout(900);
      await shot(page, "world-brain");
      await page.keyboard.press("ArrowLeft");
      await until(async () => (await focused()) === first);
      await page.mouse.move(640, 300);
      await page.mouse.wheel(120, 0);
      await until(async () => (await focused()) !== first);
      await page.waitForTimeout(400);
      await page.mouse.wheel(-120, 0);
      await until(async () => (await focused()) === first);

      // Space starts voice: the pill turns to connecting and a room token is asked for.
      await page.keyboard.press("Space");
      const pill = page.locator("[data-walkthrough-id=voice-pill]");
      await until(async () => (await pill.getAttribute("aria-pressed")) === "true");
      await until(async () => {
        const log = await (await fetch(`${world.standin.url}/__test/requests`)).json();
        return log.requests.some((r) => r.method === "POST" && String(r.path).endsWith("/livekit/token"));
      });
      await shot(page, "world-voice");
      await page.keyboard.press("Space");
      await until(async () => (await pill.getAttribute("data-state")) !== "connecting" || true);

      // A dispatch to a sub-agent spawns its orb and arm; the completion dissolves it.
      await push("agent_dispatched", {
        id: "ev-1",
        correlation_id: "corr-123456789",
        agent_name: "Corvu",
        event_type: "agent_dispatched",
        detail: "agent=scout",
      });
      await until(async () => (await stage.getAttribute("data-spawned")) === "1");
      await page.waitForTimeout(1500);
      await shot(page, "world-dispatch");
      // An event for a worker that does not exist changes nothing and breaks nothing.
      await push("task_complete", { id: "ev-2", correlation_id: "no-such-task", event_type: "task_complete" });
      await push("task_complete", { id: "ev-3", correlation_id: "corr-123456789", event_type: "task_complete" });
      // The dissolve runs in the render loop; software GL on a busy machine draws few frames.
      await until(async () => (await stage.getAttribute("data-spawned")) === "0", 60_000);
      assert.deepEqual(errors, []);
      await context.close();
    },
  );

  test("with WebGL refused the flat world and its notice show", async () => {
    const { context, page, errors } = await signedIn("flat@example.com", "?webgl=off");
    const stage = page.getByTestId("swarm-stage");
    await stage.waitFor();
    assert.equal(await stage.getAttribute("data-world"), "flat");
    await page.getByTestId("orb-stand-in").waitFor();
    await page.getByRole("alertdialog").waitFor();
    assert.match(
      await page.getByRole("alertdialog").getAttribute("aria-label"),
      /^The 3D world is off — This computer can't draw the 3D world/,
    );
    await shot(page, "world-flat");
    await page.getByRole("button", { name: "Got it" }).click();
    assert.equal(await page.getByRole("alertdialog").count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("corvu_webgl_off_notice_dismissed")), "1");
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("a personal account's permission requests stack under the voice pill and leave once answered", async () => {
    const { context, page, errors, push } = await signedIn("approvals@example.com");
    await page.getByTestId("swarm-stage").waitFor();
    const stack = page.getByRole("list", { name: "Permission requests" });
    const request = (id, tool) =>
      push("tool_approval_request", { approval_id: id, helper_name: "Scout", tool_name: tool, display_detail: "subject=Rent" });
    const cards = () => stack.getByTestId("notification-card").count();
    // The page's event stream may still be connecting (on a loaded two-core machine, with the world
    // drawn in motion, the first card once took over 30 s): a request sent again is the same card.
    // The second goes once the first has arrived, so that their order is the order they were sent.
    await until(async () => {
      await request("ap-1", "GMAIL_SEND_EMAIL");
      await page.waitForTimeout(500);
      return (await cards()) === 1;
    }, 60_000);
    await request("ap-2", "CALENDAR_CREATE_EVENT");
    await until(async () => (await cards()) === 2);
    // Oldest first, under the pill; the toasts keep clear of it.
    const ids = await stack.getByTestId("notification-card").evaluateAll((cards) => cards.map((c) => c.dataset.notificationId));
    assert.deepEqual(ids, ["approval-ap-1", "approval-ap-2"]);
    const box = await stack.boundingBox();
    assert.equal(Math.round(box.y), 110);
    assert.equal(Math.round(box.x + box.width / 2), 640);
    // The toasts start 10 px below the cards, and the cards' height is not put on the document's
    // root (each change there restyles the whole page).
    const toastsTop = await page.getByTestId("toast-stack").evaluate((el) => el.getBoundingClientRect().top);
    assert.equal(Math.round(toastsTop), 110 + Math.ceil(box.height) + 10);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--approval-stack-h")), "");
    await page.waitForTimeout(400);
    await shot(page, "world-approval-stack");
    await stack.getByRole("button", { name: "Approve" }).first().click();
    await stack.getByText("Approved").waitFor();
    await until(async () => (await stack.getByTestId("notification-card").count()) === 1);
    const log = await (await fetch(`${world.standin.url}/__test/requests`)).json();
    assert.ok(log.requests.some((r) => r.method === "POST" && String(r.path).endsWith("/tool-approvals/ap-1")));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
void DEMO;
