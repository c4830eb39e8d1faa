// Frame pacing for the page's animated scenes (the sea, the world, the memory graph).
//
// On a GPU a scene draws at the display's rate. Under a software renderer every frame is
// rasterised by the processors, and a scene drawn as often as the display asks keeps several
// cores busy while nothing changes; there it draws at SOFTWARE_FPS, a rate at which the waves
// still read as moving. The web view does not name its renderer (the name is masked), so the
// renderer is judged by what it costs: a small full-canvas shader pass read back at once, which a
// GPU (with the web view's round trip to it) finishes in a millisecond or two and a software
// rasteriser in tens. The pass is heavy enough that a rasteriser spread over many cores still
// takes well over the bound: a tenth of it passed for a GPU on a 15-core machine, under both the
// web view's rasteriser and Chromium's.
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

function probe(): boolean {
  if (typeof document === "undefined") return false;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = 256;
    canvas.height = 256;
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
    // The first pass also compiles; the best of the later ones is the cost.
    let best = Infinity;
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      if (i > 0) best = Math.min(best, performance.now() - t0);
    }
    gl.getExtension("WEBGL_lose_context")?.loseContext();
    return best > SOFTWARE_PROBE_MS;
  } catch {
    return false;
  }
}

/** Whether this window's WebGL is rasterised by the processors; judged once per window. */
export function softwareRenderer(): boolean {
  if (verdict === undefined) verdict = probe();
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

export interface PacedLoop {
  start(): void;
  stop(): void;
}

/**
 * Calls `draw` with the display frame's time on display frames at most once per `intervalMs`
 * (0: every display frame). Stopped, nothing is pending.
 */
export function pacedLoop(draw: (now: number) => void, intervalMs: number = frameIntervalMs()): PacedLoop {
  let raf = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let running = false;
  let lastDraw = -Infinity;
  const onFrame = (now: number) => {
    raf = 0;
    if (!running) return;
    // A display frame may come a little early after the timer; a frame inside the last 3/4 of
    // the interval counts as due, so the rate is not halved by a display frame's jitter.
    if (now - lastDraw < intervalMs * 0.75) {
      schedule(now);
      return;
    }
    lastDraw = now;
    draw(now);
    schedule(now);
  };
  const schedule = (now: number) => {
    if (!running) return;
    const wait = lastDraw + intervalMs - now;
    // Within one display frame of being due: the next display frame.
    if (intervalMs <= 0 || wait <= 12) {
      raf = requestAnimationFrame(onFrame);
      return;
    }
    timer = setTimeout(() => {
      timer = undefined;
      if (running && !hidden()) raf = requestAnimationFrame(onFrame);
    }, wait - 8);
  };
  const cancel = () => {
    if (raf) cancelAnimationFrame(raf);
    if (timer !== undefined) clearTimeout(timer);
    raf = 0;
    timer = undefined;
  };
  const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
  const onVisibility = () => {
    if (!running) return;
    cancel();
    if (!hidden()) raf = requestAnimationFrame(onFrame);
  };
  return {
    start() {
      if (running) return;
      running = true;
      if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
      if (!hidden()) raf = requestAnimationFrame(onFrame);
    },
    stop() {
      running = false;
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
      cancel();
    },
  };
}
