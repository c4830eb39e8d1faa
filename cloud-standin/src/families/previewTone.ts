// The spoken voice preview stands in as a short tone, made with sox when the stand-in starts; where
// sox (or its MP3 writer) is missing, a single silent MP3 frame is answered instead.
import { execFile } from "node:child_process";

const SILENT_FRAME = Buffer.from([0xff, 0xfb, 0x90, 0x00]);
let tone: Buffer = SILENT_FRAME;
let started = false;

export function startPreviewTone(): void {
  if (started) return;
  started = true;
  execFile(
    "sox",
    ["-n", "-t", "mp3", "-", "synth", "0.6", "sine", "660", "fade", "0.05", "0.6", "0.15", "vol", "0.4"],
    { encoding: "buffer", maxBuffer: 1 << 20, timeout: 10_000 },
    (err, stdout) => {
      if (!err && stdout.length > 0) tone = stdout;
    },
  );
}

export function previewTone(): Buffer {
  return tone;
}
