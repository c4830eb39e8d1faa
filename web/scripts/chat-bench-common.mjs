// What the two chat benchmarks share (this one on a page of its own, bench/chat/run.mjs in the
// whole page): filling the conversation, streaming a reply while typing, and the p95 they report.
// The first two run in the page, through `page.evaluate(fn, arg)`, so they use only what it has.

/** Puts `count` messages into the conversation with Corvu, replacing what it held. */
export function fillConversation(count) {
  const now = Date.now();
  const list = Array.from({ length: count }, (_, i) => ({
    id: `bench-${i}`,
    role: i % 2 ? "assistant" : "user",
    content: `Message ${i}: ${"words to wrap across the line ".repeat(1 + (i % 4))}`,
    timestamp: new Date(now - (count - i) * 60_000).toISOString(),
    agentSlug: "corvu",
  }));
  window.__chatStore.setState((s) => ({ messages: { ...s.messages, corvu: list } }));
  // The list was replaced, not grown: follow the end again as a surface does on opening.
  window.dispatchEvent(new Event("corvu-chat-scroll-bottom"));
}

/**
 * Streams a reply into the store for `ms`, one store write per frame, while `keys` keys are typed
 * into the composer (none in the last `quietMs`). Answers the frame gaps, each key's time to paint
 * and how far the transcript ends up from its bottom.
 */
export function streamWhileTyping({ ms, keys, quietMs }) {
  return new Promise((done) => {
    const store = window.__chatStore;
    const field = document.querySelector('[aria-label="Chat with Corvu"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    const frames = [];
    const keyLatency = [];
    let text = "";
    let last = performance.now();
    const end = last + ms;
    const tick = (t) => {
      frames.push(t - last);
      last = t;
      text += "stream ";
      store.getState().setStreamingText(text, "corvu");
      if (t < end) requestAnimationFrame(tick);
      else {
        store.getState().setStreamingText(null, "corvu");
        const el = document.querySelector('[data-testid="chat-transcript"]');
        done({ frames: frames.slice(2), keyLatency, atBottom: el.scrollHeight - el.scrollTop - el.clientHeight });
      }
    };
    requestAnimationFrame(tick);
    let sent = 0;
    const press = () => {
      if (sent++ >= keys || performance.now() > end - quietMs) return;
      const t0 = performance.now();
      field.focus();
      setter.call(field, `${field.value}k`);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      // Painted: the frame after the one the change was rendered in.
      requestAnimationFrame(() => requestAnimationFrame(() => keyLatency.push(performance.now() - t0)));
      setTimeout(press, ms / keys);
    };
    setTimeout(press, 50);
  });
}

export const p95 = (xs) => (xs.length === 0 ? NaN : [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))]);
