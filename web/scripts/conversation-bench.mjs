// Benchmark of the chat store and the typing reveal. The store's operations run on a companion
// with 2,000 messages, against a bare copy of the 2,000-entry list as the floor (every operation
// replaces the list it changes). Then a 2,000-character reply streams in bursts through the reveal
// on a frame clock: it prints the store writes per frame (the goal is one per frame and companion)
// and how often a reader of another companion's chat was woken (the goal is never). Measures and
// prints; asserts nothing. Run: `node scripts/conversation-bench.mjs`.
import { createServer } from "vite";

const server = await createServer({
  root: new URL("..", import.meta.url).pathname,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
});
const { useChatStore } = await server.ssrLoadModule("/src/state/chat.ts");
const { createReveal } = await server.ssrLoadModule("/src/services/conversation/reveal.ts");
await server.close();

const chat = () => useChatStore.getState();
const N = 2000;
const message = (i, over = {}) => ({
  id: `m${i}`,
  role: i % 2 ? "assistant" : "user",
  content: `Message number ${i} with a little text in it.`,
  timestamp: new Date(1_700_000_000_000 + i * 1000).toISOString(),
  agentSlug: "corvu",
  artifacts: i % 50 === 1 ? [{ type: "file", title: `File ${i}`, action_target: `/files/${i}` }] : undefined,
  ...over,
});
const base = Array.from({ length: N }, (_, i) => message(i));
const fresh = () => {
  chat().reset();
  useChatStore.setState({ messages: { corvu: [...base] } });
};

function measure(name, setup, fn, minMs = 300) {
  let n = 0;
  let total = 0;
  for (let i = 0; i < 20; i++) {
    setup();
    fn(i);
  }
  while (total < minMs) {
    setup();
    const start = performance.now();
    fn(n);
    total += performance.now() - start;
    n++;
  }
  return { name, perMs: total / n };
}

let next = N;
const steps = () => {
  for (let i = 0; i < 5; i++) chat().addStatusAck({ id: `s${i}`, agentSlug: "corvu", text: `step ${i}`, phase: "executing", timestamp: i });
};
const rows = [
  measure(
    "floor: copy of the 2,000-message list",
    () => {},
    () => void [...base, message(next++)],
  ),
  measure("addMessage (a new reply)", fresh, () => chat().addMessage("corvu", message(next++))),
  measure("addMessage (an id already shown)", fresh, () => chat().addMessage("corvu", message(5))),
  measure(
    "addMessage (a reply taking 3 queued artifacts)",
    () => {
      fresh();
      for (let i = 0; i < 3; i++) chat().setPendingArtifact("corvu", { title: `Q${i}`, action_target: `/q/${i}` });
    },
    () => chat().addMessage("corvu", message(next++, { role: "assistant" })),
  ),
  measure(
    "finalizeMessage (new reply, 5 steps)",
    () => {
      fresh();
      steps();
    },
    () => chat().finalizeMessage("corvu", message(next++, { role: "assistant", content: `final ${next}` })),
  ),
  measure("finalizeMessage (existing id, in place)", fresh, () => chat().finalizeMessage("corvu", message(1001, { content: "updated" }))),
  measure("setStreamingText", fresh, (i) => chat().setStreamingText(`partial ${i}`, "corvu")),
  measure(
    "freezeLingeringAcks (5 steps)",
    () => {
      fresh();
      steps();
    },
    () => chat().freezeLingeringAcks("corvu"),
  ),
  measure("renameAgent", fresh, () => chat().renameAgent("corvu", "corvina")),
];
const floor = rows[0];
for (const r of rows) {
  const ratio = r === floor ? "" : `  ${(r.perMs / floor.perMs).toFixed(1)}× the floor`;
  console.log(`${r.name.padEnd(50)} ${(r.perMs * 1000).toFixed(1).padStart(9)} µs${ratio}`);
}

// ---------------------------------------------------------------- the reveal
fresh();
useChatStore.setState({ messages: { corvu: [...base], nova: base.slice(0, 200).map((m) => ({ ...m, agentSlug: "nova" })) } });
let now = 0;
let frameCb = null;
const clock = {
  now: () => now,
  requestFrame: (cb) => {
    frameCb = cb;
    return 1;
  },
  cancelFrame: () => {
    frameCb = null;
  },
};
let writes = 0;
const sink = {
  show(text, opacity, slug) {
    writes++;
    const s = chat();
    s._leadingCharOpacity = opacity;
    s.setStreamingText(text, slug);
  },
};
const reveal = createReveal(clock, sink);
// A reader of Nova's chat, as a view selecting only Nova's entries.
let novaWakes = 0;
let lastNova = [chat().messages.nova, chat().streamingTexts.nova];
const unsubscribe = useChatStore.subscribe((s) => {
  const nowNova = [s.messages.nova, s.streamingTexts.nova];
  if (nowNova[0] !== lastNova[0] || nowNova[1] !== lastNova[1]) novaWakes++;
  lastNova = nowNova;
});
const reply = "x".repeat(2000);
let received = 0;
let frames = 0;
let maxWritesInFrame = 0;
let frameWork = 0;
let done = false;
const t0 = performance.now();
while (!done && frames < 20_000) {
  now += 16;
  if (received < reply.length && frames % 3 === 0) {
    received = Math.min(reply.length, received + 40);
    reveal.revealText(reply.slice(0, received), "corvu");
    if (received === reply.length) reveal.finishReveal(reply, "corvu", () => (done = true));
  }
  const before = writes;
  const cb = frameCb;
  frameCb = null;
  const start = performance.now();
  cb?.(now);
  frameWork += performance.now() - start;
  frames++;
  maxWritesInFrame = Math.max(maxWritesInFrame, writes - before);
}
unsubscribe();
console.log(
  `reveal of 2,000 characters: ${frames} frames (${((frames * 16) / 1000).toFixed(1)} s on the frame clock), ${writes} store writes, ` +
    `at most ${maxWritesInFrame} per frame; ${((frameWork / frames) * 1000) | 0} µs of work per frame; ` +
    `another companion's reader woken ${novaWakes} times (${(performance.now() - t0).toFixed(0)} ms wall)`,
);
