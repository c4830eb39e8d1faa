// Prints the production bundle's size, raw and gzip: everything in dist/assets; what the sign-in
// page loads before its first paint (the entry, the sign-in page's chunk and every chunk they
// import statically, followed through the chunks' own imports); what its live sea loads after
// that paint; and whether the 3-D engine, the world's code or the signed-in shell ride in those.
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

function total(names) {
  let sum = { raw: 0, gzip: 0 };
  for (const f of names) {
    const s = size(join(assets, f));
    sum = { raw: sum.raw + s.raw, gzip: sum.gzip + s.gzip };
  }
  return sum;
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const files = readdirSync(assets).filter((f) => statSync(join(assets, f)).isFile());
const text = (f) => readFileSync(join(assets, f), "utf8");
const chunk = (name) => files.find((f) => new RegExp(`^${name}-[\\w-]+\\.js$`).test(f));

// A chunk's static imports (`import … from "./x.js"`, `import "./x.js"`), not its `import()`s.
function staticImports(f) {
  const found = new Set();
  for (const m of text(f).matchAll(/(?:\bfrom\s*|\bimport\s*)"\.\/([\w.-]+\.js)"/g)) found.add(m[1]);
  return [...found].filter((x) => files.includes(x));
}

// Everything the given chunks load before they run.
function closure(roots) {
  const seen = new Set();
  const todo = roots.filter(Boolean);
  while (todo.length) {
    const f = todo.pop();
    if (seen.has(f)) continue;
    seen.add(f);
    if (f.endsWith(".js")) todo.push(...staticImports(f));
  }
  return seen;
}

const html = readFileSync(join(dist, "index.html"), "utf8");
const named = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+\.(?:js|css))"/g)].map((m) => m[1]);
const css = files.filter((f) => f.endsWith(".css") && named.includes(f));
const beforePaint = closure([...named, chunk("LoginPage")]);
const sea = chunk("FlowWaveBackdrop");
const afterPaint = [...closure([sea])].filter((f) => !beforePaint.has(f));
const signInRoad = new Set([...beforePaint, ...afterPaint]);

const ENGINE = (f) => f.endsWith(".js") && text(f).includes("WebGLRenderer");
// The world's own code (stage, orbs, carousel, pill, voice) and the signed-in shell load after
// sign-in, never with the sign-in page.
const WORLD =
  /^(SwarmStage|Scene3D|FocusCarousel|WorldOverlays|VoiceStatusPill|VoiceSessionController|LiveKitSession|FocusCardView|MarketplaceTeaser|BrainStage|MemoryGraph)-.*\.js$/;
const SHELL = /^(ConsumerDashboard|AppShell|DetachedShell|MobileShell|SettingsWindow|FirstRunConductor)-.*\.js$/;
const isWorld = (f) => WORLD.test(f) || (f.endsWith(".js") && text(f).includes("uDimpleCount"));
const list = (xs) => (xs.length === 0 ? "no" : xs.join(", "));

console.log(`all assets:      ${kb(total(files).raw)} raw, ${kb(total(files).gzip)} gzip (${files.length} files, fonts included)`);
const bp = total([...beforePaint]);
console.log(`sign-in page before its first paint, JS+CSS: ${kb(bp.raw)} raw, ${kb(bp.gzip)} gzip (${beforePaint.size} files)`);
const ap = total(afterPaint);
console.log(`its live sea after that paint, JS: ${kb(ap.raw)} raw, ${kb(ap.gzip)} gzip (${afterPaint.length} files)`);
console.log(`3-D engine before the sign-in page's first paint: ${list([...beforePaint].filter(ENGINE))}`);
console.log(`3-D engine with the live sea: ${list(afterPaint.filter(ENGINE))}`);
const worldFiles = files.filter((f) => WORLD.test(f));
const world = total(worldFiles);
console.log(`world code:      ${kb(world.raw)} raw, ${kb(world.gzip)} gzip (${worldFiles.length} chunks, loaded with the world)`);
console.log(`world code on the sign-in road: ${list([...signInRoad].filter(isWorld))}`);
console.log(`signed-in shell on the sign-in road: ${list([...signInRoad].filter((f) => SHELL.test(f)))}`);
console.log(`stylesheets before the first paint: ${list(css)}`);
