// Prints the production bundle's size, raw and gzip: everything in dist/assets, and what the
// sign-in page loads (the entry with its static imports and the sign-in page's own chunk).
// Run after `npm run build`: `npm run bench:bundle`. Measures only; asserts nothing.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";

const dist = resolve(import.meta.dirname, "../dist");
const assets = join(dist, "assets");

function size(file) {
  const data = readFileSync(file);
  return { raw: data.length, gzip: gzipSync(data, { level: 9 }).length };
}

function add(a, b) {
  return { raw: a.raw + b.raw, gzip: a.gzip + b.gzip };
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const files = readdirSync(assets).filter((f) => statSync(join(assets, f)).isFile());
let all = { raw: 0, gzip: 0 };
for (const f of files) all = add(all, size(join(assets, f)));

// The entry and its static imports, as the HTML names them, plus the sign-in page's chunk.
const html = readFileSync(join(dist, "index.html"), "utf8");
const named = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const login = files.filter((f) => /^(LoginPage|signIn|StaticSeaBackdrop|FlowWaveBackdrop)-.*\.js$/.test(f));
let signIn = { raw: 0, gzip: 0 };
for (const f of new Set([...named, ...login])) signIn = add(signIn, size(join(assets, f)));

const heavy = [...named, ...login].filter((f) => readFileSync(join(assets, f), "utf8").includes("WebGLRenderer"));
console.log(`all assets:      ${kb(all.raw)} raw, ${kb(all.gzip)} gzip (${files.length} files, fonts included)`);
console.log(`sign-in page JS+CSS: ${kb(signIn.raw)} raw, ${kb(signIn.gzip)} gzip`);
console.log(`3-D engine in the sign-in load: ${heavy.length === 0 ? "no" : heavy.join(", ")}`);

// The world's own code (stage, orbs, carousel, pill, voice) loads with the world, never with the
// sign-in page.
const WORLD =
  /^(SwarmStage|Scene3D|FocusCarousel|WorldOverlays|VoiceStatusPill|VoiceSessionController|LiveKitSession|FocusCardView|MarketplaceTeaser)-.*\.js$/;
let worldSize = { raw: 0, gzip: 0 };
const worldFiles = files.filter((f) => WORLD.test(f));
for (const f of worldFiles) worldSize = add(worldSize, size(join(assets, f)));
const worldInSignIn = [...named, ...login].filter((f) => WORLD.test(f) || readFileSync(join(assets, f), "utf8").includes("uDimpleCount"));
console.log(`world code:      ${kb(worldSize.raw)} raw, ${kb(worldSize.gzip)} gzip (${worldFiles.length} chunks, loaded with the world)`);
console.log(`world code in the sign-in load: ${worldInSignIn.length === 0 ? "no" : worldInSignIn.join(", ")}`);
