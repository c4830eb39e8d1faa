// Frame pacing for the page's animated scenes (the sea, the world, the memory graph).
//
// On a GPU a scene draws at the display's rate. Under a software renderer every frame is
// rasterised by the processors, and a scene drawn as often as the display asks keeps several
// cores busy while nothing changes; there it draws at SOFTWARE_FPS, a rate at which the waves
// still read as moving. The web view does not name its renderer (the name is masked), so the
// renderer is judged by what it costs: a small shader pass with a little arithmetic per pixel,
// read back at once, which a GPU (with the web view's round trip to it) finishes in a millisecond
// or two and a software rasteriser in tens. The probe runs on the way to the first paint, so it
// starts small: 64x64 pixels settle it for a rasteriser on a few threads (11-25 ms there), and
// only a pass that small finishing quickly (a rasteriser spread over many cores, or a GPU) is
// followed by one of 256x256, which such a rasteriser still takes well over the bound for. One
// pass of 256x256 on one thread took a third of a second, in front of the first paint.
//
// A hidden page (the window minimised or unmapped) draws nothing: display frames stop by
// themselves then, and a paced loop also drops its timer until the page shows again, so nothing
// wakes the page at the pace while nobody sees it.

/** Frames per second under a software renderer (measured with bench/page_at_rest). */
export const SOFTWARE_FPS = 15;
/** The probe's pass takes longer than this on a software renderer. */
const SOFTWARE_PROBE_MS = 8;

let verdict: boolean | undefined;

const VERTEX = "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }";
// A little arithmetic per pixel, as the scenes' own shaders do, so the pass is not a bare fill.
const FRAGMENT = `precision mediump float;
void main() {
  vec2 q = gl_FragCoord.xy / 256.0;
  float a = 0.0;
  for (int i = 0; i < 256; i++) a += sin(q.x * float(i) + a) * cos(q.y * float(i) - a);
  gl_FragColor = vec4(a, q, 1.0);
}`;

/** The probe's passes, smallest first: the side of the square of pixels each one shades. */
export const PROBE_SIDES = [64, 256] as const;

/**
 * The verdict from timed passes: `pass(side)` shades side x side pixels, reads them back and
 * answers its milliseconds. A pass over the bound is taken again, and only the better of the two
 * counts, so that one slow frame of a busy GPU is not taken for a software rasteriser.
 */
export function judgeRenderer(pass: (side: number) => number): boolean {
  pass(1); // compiles the program and warms the pipeline
  for (const side of PROBE_SIDES) {
    if (pass(side) <= SOFTWARE_PROBE_MS) continue;
    if (pass(side) > SOFTWARE_PROBE_MS) return true;
  }
  return false;
}

function probe(): boolean {
  if (typeof document === "undefined") return false;
  try {
    const canvas = document.createElement("canvas");
    const largest = Math.max(...PROBE_SIDES);
    canvas.width = largest;
    canvas.height = largest;
    const gl = canvas.getContext("webgl", { antialias: false, depth: false, failIfMajorPerformanceCaveat: false });
    if (!gl) return false;
    const shader = (type: number, source: string) => {
      const s = gl.createShader(type);
      if (!s) return null;
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    };
    const program = gl.createProgram();
    const vs = shader(gl.VERTEX_SHADER, VERTEX);
    const fs = shader(gl.FRAGMENT_SHADER, FRAGMENT);
    if (!program || !vs || !fs) return false;
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return false;
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    const pixel = new Uint8Array(4);
    const software = judgeRenderer((side) => {
      const t0 = performance.now();
      gl.viewport(0, 0, side, side);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      return performance.now() - t0;
    });
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return software;
  } catch {
    return false;
  }
}

/** The root's attribute that style sheets read the verdict from ("software" or "gpu"). */
export const RENDERER_ATTRIBUTE = "data-renderer";

/** Whether this window's WebGL is rasterised by the processors; judged once per window. */
export function softwareRenderer(): boolean {
  if (verdict === undefined) {
    verdict = probe();
    if (typeof document !== "undefined") document.documentElement.setAttribute(RENDERER_ATTRIBUTE, verdict ? "software" : "gpu");
  }
  return verdict;
}

/** Tests: the verdict to use (undefined: judge again). */
export function setSoftwareRendererForTests(value: boolean | undefined): void {
  verdict = value;
}

/** Least milliseconds between two drawn frames: 0 (every display frame) on a GPU. */
export function frameIntervalMs(): number {
  return softwareRenderer() ? 1000 / SOFTWARE_FPS : 0;
}

/**
 * Whether a scene's canvas should ask for a multisampled drawing buffer. The scenes draw through
 * post-processing passes into single-sampled targets, so on the canvas itself only the last
 * full-screen pass is multisampled and the pixels come out the same; a software rasteriser still
 * pays for four samples a pixel and the resolve every frame, so there it is left off.
 */
export function canvasAntialias(): boolean {
  return !softwareRenderer();
}

/**
 * Scale of the sea's drawing buffer against the display's pixels, stretched back by CSS: 1 on a
 * GPU. Under a software renderer a good part of a sea frame is rasterising its full-screen passes
 * (half of it at full size); the sea is soft points and haze, so it looks alike drawn at half.
 */
export const SOFTWARE_SEA_SCALE = 0.5;

/** The sea's drawing-buffer scale for this window's renderer. */
export function seaBufferScale(): number {
  return softwareRenderer() ? SOFTWARE_SEA_SCALE : 1;
}

/**
 * Pixel ratio of the world scene's drawing buffer under a software renderer, stretched back by
 * CSS. Its points are sized by the ratio, so they keep their size on screen, a little softer; at
 * full size its frame (bloom at half-float included) was over a third of a core's second.
 */
export const SOFTWARE_SCENE_PIXEL_RATIO = 0.5;

export interface PacedLoop {
  start(): void;
  stop(): void;
}

type Draw = (now: number) => void;

/**
 * One clock for every running loop of an interval, so that scenes of one page (the world over its
 * sea) draw in the same display frame: under a software renderer each frame in which a canvas
 * changes costs a composite of the whole window, and two scenes drawn apart pay it twice.
 *
 * While the window is not focused (another application is) the scenes rest: a frame is drawn
 * when a loop starts, the clock runs for a while when the scenes are stirred (stirScenes: what they
 * show changed, the pointer moved over them, the window was resized, which clears a canvas once
 * its new size is applied), and it goes on once the window has the focus again.
 */
class Ticker {
  private readonly members = new Set<Draw>();
  private raf = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private lastDraw = -Infinity;
  private unwatch: (() => void) | undefined;

  /**
   * `timed`: draws from the timer itself, asking for no display frame. A held CSS animation moved
   * in a frame callback costs half as much again as one moved from a timer: a status dot at 5
   * steps a second took 0.077-0.078 cores the one way, 0.047-0.051 the other.
   */
  constructor(
    private readonly intervalMs: number,
    private readonly onIdle: () => void,
    private readonly timed = false,
  ) {}

  /** How many loops draw on this clock. */
  get size(): number {
    return this.members.size;
  }

  join(draw: Draw): void {
    if (this.members.has(draw)) return;
    this.members.add(draw);
    if (!this.unwatch && typeof document !== "undefined") {
      document.addEventListener("visibilitychange", this.restart);
      const unfocus = watchWindowFocus(this.restart);
      this.unwatch = () => {
        document.removeEventListener("visibilitychange", this.restart);
        unfocus();
      };
    }
    this.once();
  }

  leave(draw: Draw): void {
    if (!this.members.delete(draw) || this.members.size > 0) return;
    this.cancel();
    this.unwatch?.();
    this.unwatch = undefined;
    this.onIdle();
  }

  private readonly onFrame = (now: number) => {
    this.raf = 0;
    if (this.members.size === 0) return;
    // A display frame may come a little early after the timer; a frame inside the last 3/4 of
    // the interval counts as due, so the rate is not halved by a display frame's jitter. At rest
    // every frame was asked for and is drawn.
    if (!resting() && now - this.lastDraw < this.intervalMs * 0.75) {
      this.schedule(now);
      return;
    }
    this.lastDraw = now;
    let failure: { error: unknown } | undefined;
    for (const draw of [...this.members]) {
      if (!this.members.has(draw)) continue; // stopped by a scene drawn before it
      try {
        draw(now);
      } catch (error) {
        // A scene that fails stops drawing, as its own loop would; the others go on.
        failure ??= { error };
        this.leave(draw);
      }
    }
    this.schedule(now);
    if (failure) throw failure.error;
  };

  private schedule(now: number): void {
    if (this.members.size === 0 || this.raf || this.timer !== undefined || resting()) return;
    const wait = this.lastDraw + this.intervalMs - now;
    // Within one display frame of being due: the next display frame.
    if (this.intervalMs <= 0 || wait <= 12) {
      this.raf = requestAnimationFrame(this.onFrame);
      return;
    }
    if (this.timed) {
      this.timer = setTimeout(this.onTimer, Math.max(0, wait));
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = undefined;
      if (this.members.size > 0 && !hidden()) this.raf = requestAnimationFrame(this.onFrame);
    }, wait - 8);
  }

  private readonly onTimer = () => {
    this.timer = undefined;
    if (this.members.size > 0 && !hidden()) this.onFrame(performance.now());
  };

  private cancel(): void {
    if (this.raf) cancelAnimationFrame(this.raf);
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.raf = 0;
    this.timer = undefined;
  }

  /** A frame soon, unless one is coming (and never while the page is hidden). */
  readonly once = () => {
    if (this.raf || this.timer !== undefined || this.members.size === 0 || hidden()) return;
    if (this.timed) this.timer = setTimeout(this.onTimer, 0);
    else this.raf = requestAnimationFrame(this.onFrame);
  };

  private readonly restart = () => {
    this.cancel();
    this.once();
  };
}

const tickers = new Map<number, Ticker>();
const timedTickers = new Map<number, Ticker>();

function hidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

let windowFocused = true;
const focusWatchers = new Set<() => void>();

function onWindowFocusChange(event: Event): void {
  // Focus moving into a frame of the page blurs the window but leaves the document focused.
  const now = event.type === "focus" || document.hasFocus();
  if (now === windowFocused) return;
  windowFocused = now;
  for (const watcher of [...focusWatchers]) watcher();
}

/** How long a stir keeps the scenes drawing while the window is not focused (milliseconds). */
export const STIR_MS = 2500;
let stirredUntil = -Infinity;

/**
 * Something the scenes show changed (a companion was focused, an activity began, the pointer
 * moved over them): they draw for `ms` even while another application has the focus, so the
 * change plays out on screen, and rest again after.
 */
export function stirScenes(ms: number = STIR_MS): void {
  const until = performance.now() + ms;
  if (until <= stirredUntil) return;
  const wasResting = resting();
  stirredUntil = until;
  if (wasResting) for (const ticker of [...tickers.values(), ...timedTickers.values()]) ticker.once();
}

// Watched for the page's whole life, so a scene that starts later knows where the focus is.
if (typeof window !== "undefined") {
  window.addEventListener("focus", onWindowFocusChange);
  window.addEventListener("blur", onWindowFocusChange);
  window.addEventListener("pointermove", () => !windowFocused && stirScenes(1000), { passive: true });
  window.addEventListener("resize", () => !windowFocused && stirScenes(600));
}

/** Calls `onChange` whenever the window gains or loses the focus; answers the function that stops it. */
export function watchWindowFocus(onChange: () => void): () => void {
  focusWatchers.add(onChange);
  return () => void focusWatchers.delete(onChange);
}

/** Whether the window has the focus (taken as so until the first blur). */
export function isWindowFocused(): boolean {
  return windowFocused;
}

/** Scenes rest while the page is hidden, or while another application has the focus and nothing stirs them. */
function resting(): boolean {
  return hidden() || (!windowFocused && performance.now() > stirredUntil);
}

/**
 * Calls `draw` with the display frame's time on display frames at most once per `intervalMs`
 * (0: every display frame), in the same display frames as every other loop of that interval.
 * Stopped, nothing is pending.
 */
export function pacedLoop(draw: (now: number) => void, intervalMs: number = frameIntervalMs()): PacedLoop {
  return sharedLoop(draw, intervalMs, tickers, false);
}

/**
 * Calls `draw` every `intervalMs` from a timer, asking for no display frame, and rests as a paced
 * loop does (the page hidden, or another application focused and nothing stirring).
 */
export function timedLoop(draw: (now: number) => void, intervalMs: number): PacedLoop {
  return sharedLoop(draw, intervalMs, timedTickers, true);
}

function sharedLoop(draw: Draw, intervalMs: number, all: Map<number, Ticker>, timed: boolean): PacedLoop {
  // Each loop is its own member, even when two loops are given one function.
  const member: Draw = (now) => draw(now);
  let ticker: Ticker | undefined;
  return {
    start() {
      if (ticker) return;
      let shared = all.get(intervalMs);
      if (!shared) {
        const created = new Ticker(
          intervalMs,
          () => {
            if (all.get(intervalMs) === created) all.delete(intervalMs);
          },
          timed,
        );
        all.set(intervalMs, created);
        shared = created;
      }
      ticker = shared;
      ticker.join(member);
    },
    stop() {
      const t = ticker;
      ticker = undefined;
      t?.leave(member);
    },
  };
}

/** How often held animations nobody can see are looked at again (milliseconds). */
export const HIDDEN_RECHECK_MS = 500;

/**
 * Milliseconds between the steps of held animations while no scene draws, each step from a timer.
 * Each is then a composite of its own: a status dot's breath cost 0.19-0.21 cores at the scenes'
 * 15 a second, 0.045-0.05 at 5 (the same dot with no pulse: 0.005). A slow breath of opacity reads
 * the same at 5.
 */
export const LONE_ANIMATION_STEP_MS = 200;

/** Whether a scene draws on the paced clock, besides `own` (a loop of that interval, or none). */
function scenesDraw(own: number | undefined): boolean {
  const interval = frameIntervalMs();
  return (tickers.get(interval)?.size ?? 0) > (own === interval ? 1 : 0);
}

/** Whether the element an animation moves is rendered and visible (no hidden or transparent layer over it). */
function canBeSeen(animation: Animation): boolean {
  const target = (animation.effect as KeyframeEffect | null)?.target;
  if (!target || typeof target.checkVisibility !== "function") return true;
  return target.checkVisibility({ visibilityProperty: true, opacityProperty: true });
}

/**
 * Whether the CSS animation `name` on `target` (or its pseudo-element) repeats forever and moves
 * smoothly, read from its style. One that moves in steps is left to the engine, which wakes only
 * at its steps: held, it would be moved at every paced step for nothing.
 */
function endlessIn(doc: Document, target: Element, name: string, pseudo: string): boolean {
  const style = doc.defaultView?.getComputedStyle(target, pseudo || null);
  if (!style) return false;
  const names = style.animationName.split(",").map((n) => n.trim());
  const counts = style.animationIterationCount.split(",").map((n) => n.trim());
  // Commas inside steps(...) or cubic-bezier(...) do not part the list.
  const timings = (style.animationTimingFunction ?? "").split(/,(?![^(]*\))/).map((n) => n.trim());
  const i = names.indexOf(name);
  if (i < 0 || counts.length === 0 || counts[i % counts.length] !== "infinite") return false;
  // The lists repeat to the length of the names'.
  return !/^step/.test(timings[i % Math.max(1, timings.length)] ?? "");
}

/** Whether an animation is done with: cancelled (its name changed), or its element is out of the document. */
function gone(animation: Animation): boolean {
  if (animation.playState === "idle") return true;
  const target = (animation.effect as KeyframeEffect | null)?.target;
  return target ? !target.isConnected : false;
}

/**
 * Under a software renderer, endless CSS animations (a halo's pulse, a status dot's breath) are
 * moved by the paced clock. Left to themselves they step on every display frame, and each step
 * composites the whole window: two carousel halos kept four cores busy on the world view. Each is
 * paused and its time set on the paced frames, the frames the scenes draw in, so it costs no
 * composite of its own. One nobody can see (under a hidden layer, as the carousel's halos are
 * while a full-screen view covers the world) is not moved: a step of it still composites the
 * window. While none can be seen the clock is left, and looked at again every
 * HIDDEN_RECHECK_MS. While no scene draws they step every LONE_ANIMATION_STEP_MS instead, from a
 * timer, and join the scenes' frames again once one draws. One that moves in steps of its own
 * (a steps() timing) is left to the engine. On a GPU they are left alone. Answers the function
 * that undoes it.
 *
 * WebKit keeps an animation that a script ever held, and through it the element it moves with all
 * that element holds, for as long as the animation has a timeline, even after the element left the
 * document. So only the elements whose started animation is endless by their style are asked for
 * their animations (asking the document for all of them kept every closed view's fade-in, and so
 * the view: 0.7-1.2 MB a view switch, never given back), and each one handed over is taken off its
 * timeline once it is done with.
 */
export function paceEndlessAnimations(doc: Document = document): () => void {
  // Each held animation with the page time its first iteration began at.
  const held = new Map<Animation, number>();
  // The others a looked-at element handed over (its fade-in beside its pulse), kept to be let go.
  const others = new Set<Animation>();
  // The animations that started since the last look: their element, name and pseudo-element.
  const started: { target: Element; name: string; pseudo: string }[] = [];
  let loop: PacedLoop | undefined;
  let loopInterval: number | undefined;
  let recheck: ReturnType<typeof setTimeout> | undefined;
  let pending = 0;
  let ended = false;
  const run = () => {
    if (loop || ended) return;
    const withScenes = scenesDraw(undefined);
    loopInterval = withScenes ? frameIntervalMs() : LONE_ANIMATION_STEP_MS;
    loop = withScenes ? pacedLoop(tick, loopInterval) : timedLoop(tick, loopInterval);
    loop.start();
  };
  const stopLoop = () => {
    loop?.stop();
    loop = undefined;
    loopInterval = undefined;
  };
  const letGo = (animation: Animation) => {
    animation.timeline = null;
  };
  const dropGone = () => {
    // A cancelled one (its element gone, its name changed) is not brought back.
    for (const animation of held.keys()) {
      if (!gone(animation)) continue;
      held.delete(animation);
      letGo(animation);
    }
    for (const animation of others) {
      if (!gone(animation)) continue;
      others.delete(animation);
      letGo(animation);
    }
  };
  const watch = () => {
    if (recheck !== undefined || ended) return;
    recheck = setTimeout(() => {
      recheck = undefined;
      dropGone();
      // A hidden page is left to the clock, which sleeps until the page shows and then looks.
      if (hidden() || [...held.keys()].some(canBeSeen)) run();
      else if (held.size > 0 || others.size > 0) watch();
    }, HIDDEN_RECHECK_MS);
  };
  const tick = (now: number) => {
    dropGone();
    let moved = 0;
    for (const [animation, start] of held) {
      if (!canBeSeen(animation)) continue;
      animation.currentTime = now - start;
      moved++;
    }
    if (moved > 0) {
      // A scene began or stopped drawing: onto its frames, or off to the slower step.
      if (scenesDraw(loopInterval) !== (loopInterval === frameIntervalMs())) {
        stopLoop();
        run();
      }
      return;
    }
    stopLoop();
    if (held.size > 0 || others.size > 0) watch();
  };
  const gather = () => {
    pending = 0;
    if (ended) return;
    // Judged here, a display frame after the first animation started, so not before a first paint.
    if (!softwareRenderer()) {
      undo();
      return;
    }
    for (const { target, name, pseudo } of started.splice(0)) {
      if (!target.isConnected || !endlessIn(doc, target, name, pseudo)) continue;
      // An element hands over its pseudo-elements' animations only with those of its subtree.
      for (const animation of target.getAnimations(pseudo ? { subtree: true } : undefined)) {
        if (held.has(animation) || others.has(animation)) continue;
        const effect = animation.effect as KeyframeEffect | null;
        const endless =
          effect?.target === target &&
          (effect.pseudoElement ?? "") === pseudo &&
          (animation as CSSAnimation).animationName === name &&
          animation.playState === "running" &&
          effect.getComputedTiming().iterations === Infinity;
        if (!endless) {
          others.add(animation);
          continue;
        }
        const at = typeof animation.currentTime === "number" ? animation.currentTime : 0;
        animation.pause();
        held.set(animation, performance.now() - at);
      }
    }
    if (held.size > 0) run();
    else if (others.size > 0) watch();
  };
  // Each start is looked at on the next display frame. The page installs this before its first
  // render, so no animation has started before.
  const onStart = (event: Event) => {
    const { target, animationName, pseudoElement } = event as AnimationEvent;
    if (ended || !target || typeof (target as Element).getAnimations !== "function") return;
    started.push({ target: target as Element, name: animationName, pseudo: pseudoElement ?? "" });
    if (!pending) pending = requestAnimationFrame(gather);
  };
  const undo = () => {
    ended = true;
    doc.removeEventListener("animationstart", onStart, true);
    if (pending) cancelAnimationFrame(pending);
    pending = 0;
    if (recheck !== undefined) clearTimeout(recheck);
    recheck = undefined;
    stopLoop();
    for (const animation of held.keys()) if (animation.playState !== "idle") animation.play();
    held.clear();
    started.length = 0;
  };
  doc.addEventListener("animationstart", onStart, true);
  return undo;
}
