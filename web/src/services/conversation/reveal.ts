// The typing reveal: streamed replies arrive in bursts; this moves a reveal position through the
// text received so far at an even pace, writes the visible prefix into the chat store once per
// frame and companion, fades in the newest character, speeds up when it falls behind, and can be
// asked to finish quickly and then call back.
import { useChatStore } from "../../state/chat";

export const BASE_CPS = 42;
export const START_DELAY_MS = 90;
/** Characters waiting at which the speed reaches its largest factor (4 × the base). */
export const CATCH_UP_CHARS = 90;
export const FINISH_CPS = 3.5 * BASE_CPS;

interface RevealState {
  targetText: string;
  displayPos: number;
  lastTimestamp: number;
  started: boolean;
  firstTokenTime: number;
  finishCallback: (() => void) | null;
  raf: number | null;
}

export interface RevealClock {
  now: () => number;
  requestFrame: (cb: (t: number) => void) => number;
  cancelFrame: (handle: number) => void;
}

export interface RevealSink {
  /** Writes the visible text and the newest character's opacity, as one store update. */
  show: (text: string, opacity: number, slug: string) => void;
}

export interface Reveal {
  revealText: (text: string, slug: string) => void;
  finishReveal: (text: string, slug: string, callback: () => void) => void;
  flushReveal: (slug: string) => void;
  resetReveal: (slug: string) => void;
}

/** Characters per second for this many waiting characters. */
export function revealSpeed(waiting: number, finishing: boolean): number {
  if (finishing) return FINISH_CPS;
  return BASE_CPS + BASE_CPS * 3 * Math.min(waiting / CATCH_UP_CHARS, 1);
}

export function createReveal(clock: RevealClock, sink: RevealSink): Reveal {
  const states = new Map<string, RevealState>();
  const stateOf = (slug: string): RevealState => {
    let s = states.get(slug);
    if (!s) {
      s = { targetText: "", displayPos: 0, lastTimestamp: 0, started: false, firstTokenTime: 0, finishCallback: null, raf: null };
      states.set(slug, s);
    }
    return s;
  };

  const clear = (s: RevealState) => {
    if (s.raf !== null) clock.cancelFrame(s.raf);
    s.raf = null;
    s.targetText = "";
    s.displayPos = 0;
    s.started = false;
    s.firstTokenTime = 0;
    s.finishCallback = null;
  };

  const request = (slug: string, s: RevealState) => {
    if (s.raf === null) s.raf = clock.requestFrame((t) => frame(slug, t));
  };

  function frame(slug: string, t: number): void {
    const s = states.get(slug);
    if (!s) return;
    s.raf = null;
    if (s.targetText === "") return;
    if (!s.started) {
      if (t - s.firstTokenTime < START_DELAY_MS) {
        request(slug, s);
        return;
      }
      s.started = true;
      s.lastTimestamp = t;
    }
    const dt = Math.max(0, t - s.lastTimestamp) / 1000;
    s.lastTimestamp = t;
    const length = s.targetText.length;
    const speed = revealSpeed(length - s.displayPos, s.finishCallback !== null);
    s.displayPos = Math.min(s.displayPos + speed * dt, length);
    const visible = Math.floor(s.displayPos);
    if (visible < length) {
      sink.show(s.targetText.slice(0, visible + 1), s.displayPos - visible, slug);
    } else {
      sink.show(s.targetText, 1, slug);
      const done = s.finishCallback;
      if (done) {
        clear(s);
        done();
        return;
      }
    }
    request(slug, s);
  }

  return {
    revealText(text, slug) {
      const s = stateOf(slug);
      if (s.targetText === "") {
        s.firstTokenTime = clock.now();
        s.lastTimestamp = s.firstTokenTime;
        s.started = false;
      }
      s.targetText = text;
      if (s.displayPos > text.length) s.displayPos = text.length;
      request(slug, s);
    },
    finishReveal(text, slug, callback) {
      const s = stateOf(slug);
      s.targetText = text;
      if (s.displayPos >= text.length - 1 || !s.started) {
        clear(s);
        callback();
        return;
      }
      s.finishCallback = callback;
      request(slug, s);
    },
    flushReveal(slug) {
      const s = states.get(slug);
      if (!s) return;
      const done = s.finishCallback;
      if (done) {
        clear(s);
        done();
      } else if (s.targetText !== "") clear(s);
    },
    resetReveal(slug) {
      const s = states.get(slug);
      if (s) clear(s);
    },
  };
}

const pageClock: RevealClock = {
  now: () => performance.now(),
  // Frames read the same clock as the first token's time (some hosts stamp frames from another origin).
  requestFrame: (cb) => requestAnimationFrame(() => cb(performance.now())),
  cancelFrame: (h) => cancelAnimationFrame(h),
};

/** The opacity rides on the store's state without an update of its own; the text write wakes readers. */
export const chatStoreSink: RevealSink = {
  show(text, opacity, slug) {
    const store = useChatStore.getState();
    store._leadingCharOpacity = opacity;
    store.setStreamingText(text, slug);
  },
};

const pageReveal = createReveal(pageClock, chatStoreSink);
export const { revealText, finishReveal, flushReveal, resetReveal } = pageReveal;
