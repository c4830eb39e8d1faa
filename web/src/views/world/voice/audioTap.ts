// Measures the agent's voice for the meters and the orb: every audio element of the page is fed,
// silently, into two analysers; each frame the peak level and 64 frequency bins go into the voice
// store's raw meters. Nothing is heard through this graph (its output gain is 0).
import { setVoiceAmplitudeRaw, setVoiceSpectrumLive, voiceSpectrumRaw } from "../../../state/voice";

interface Tap {
  tracks: MediaStreamTrack[];
  source: MediaStreamAudioSourceNode;
}

export function startAudioTap(isHushed: () => boolean = () => false): () => void {
  const Ctx = typeof window !== "undefined" ? window.AudioContext : undefined;
  if (!Ctx) return () => undefined;
  let ctx: AudioContext;
  try {
    ctx = new Ctx();
  } catch {
    return () => undefined;
  }
  const time = ctx.createAnalyser();
  time.fftSize = 256;
  time.smoothingTimeConstant = 0;
  const freq = ctx.createAnalyser();
  freq.fftSize = 128;
  freq.smoothingTimeConstant = 0.75;
  const mute = ctx.createGain();
  mute.gain.value = 0;
  time.connect(mute);
  freq.connect(mute);
  mute.connect(ctx.destination);
  const taps = new Map<HTMLMediaElement, Tap>();
  const timeBuf = new Uint8Array(256);
  const freqBuf = new Uint8Array(64);

  const untap = (el: HTMLMediaElement) => {
    const t = taps.get(el);
    if (!t) return;
    t.tracks.forEach((tr) => tr.stop());
    t.source.disconnect();
    taps.delete(el);
  };
  const tap = (el: HTMLMediaElement, again = false) => {
    if (taps.has(el) && !again) return;
    untap(el);
    try {
      const capture = (el as HTMLMediaElement & { captureStream?: () => MediaStream }).captureStream?.();
      const src = capture && capture.getAudioTracks().length > 0 ? capture : el.srcObject instanceof MediaStream ? el.srcObject : null;
      if (!src || src.getAudioTracks().length === 0) return;
      const tracks = src.getAudioTracks().map((t) => t.clone());
      const source = ctx.createMediaStreamSource(new MediaStream(tracks));
      source.connect(time);
      source.connect(freq);
      taps.set(el, { tracks, source });
    } catch {
      /* an element without a usable stream is not measured */
    }
  };
  document.querySelectorAll("audio").forEach((el) => tap(el));
  const observer = new MutationObserver((records) => {
    for (const r of records) r.addedNodes.forEach((n) => n instanceof HTMLAudioElement && tap(n));
  });
  observer.observe(document.body, { childList: true, subtree: true });
  const onPlaying = (e: Event) => e.target instanceof HTMLMediaElement && tap(e.target);
  const onRetap = (e: Event) => {
    const el = (e as CustomEvent<{ el?: unknown }>).detail?.el;
    if (el instanceof HTMLMediaElement) tap(el, true);
  };
  document.addEventListener("playing", onPlaying, true);
  document.addEventListener("corvu:voice-retap", onRetap);

  let frame = 0;
  const tick = () => {
    frame = requestAnimationFrame(tick);
    if (isHushed() || taps.size === 0) {
      setVoiceAmplitudeRaw(0);
      setVoiceSpectrumLive(false);
      return;
    }
    time.getByteTimeDomainData(timeBuf);
    let peak = 0;
    for (const v of timeBuf) peak = Math.max(peak, Math.abs(v - 128));
    setVoiceAmplitudeRaw(peak / 128);
    freq.getByteFrequencyData(freqBuf);
    voiceSpectrumRaw.set(freqBuf);
    setVoiceSpectrumLive(true);
  };
  frame = requestAnimationFrame(tick);

  return () => {
    cancelAnimationFrame(frame);
    observer.disconnect();
    document.removeEventListener("playing", onPlaying, true);
    document.removeEventListener("corvu:voice-retap", onRetap);
    [...taps.keys()].forEach(untap);
    void ctx.close().catch(() => undefined);
    setVoiceAmplitudeRaw(0);
    setVoiceSpectrumLive(false);
    voiceSpectrumRaw.fill(0);
  };
}
