// Prints, not asserts: the shell chunk's size, sign-in to the top bar's first paint, and a view
// switch through the palette to its first paint, in headless Chromium against the built page and
// the stand-in. Run from the repository root: node bench/shell/run.mjs
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const root = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const web = join(root, "web");
const standinDir = join(root, "cloud-standin");
const CHROMIUM = process.env.CORVU_CHROMIUM ?? "/usr/bin/chromium";
const RUNS = Number(process.env.RUNS ?? 5);
const { createRequire } = await import("node:module");
const requireWeb = createRequire(join(web, "package.json"));

execFileSync(join(standinDir, "node_modules/.bin/tsc"), ["-p", join(standinDir, "tsconfig.json")], { stdio: "inherit" });
const out = mkdtempSync(join(tmpdir(), "corvu-shell-bench-"));
const server = createServer((req, res) => {
  let file = normalize(join(out, decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)));
  if (!file.startsWith(out + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(out, "index.html");
  res.writeHead(200, { "Content-Type": { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" }[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const pageOrigin = `http://127.0.0.1:${server.address().port}`;
const { Standin } = await import(join(standinDir, "dist/src/server.js"));
const standin = new Standin({ port: 0, testMode: true, demo: { email: "demo@example.com", password: "bench password 1" }, allowedOrigins: [pageOrigin], keepaliveMs: 0 });
await standin.listen();
process.env.VITE_CORVU_BASE_URL = standin.url;
const { build } = await import(requireWeb.resolve("vite"));
await build({ root: web, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });

const assets = readdirSync(join(out, "assets"));
for (const name of assets.filter((f) => /^(AppShell|TopAppBar|AgentToaster)-.*\.js$/.test(f))) {
  const bytes = readFileSync(join(out, "assets", name));
  console.log(`chunk ${name.replace(/-[^-]+\.js$/, "")}: ${(bytes.length / 1024).toFixed(1)} KiB, ${(gzipSync(bytes).length / 1024).toFixed(1)} KiB gzip`);
}

const login = await (
  await fetch(`${standin.url}/api/auth/login`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: "demo@example.com", password: "bench password 1" }) })
).json();
const { chromium } = requireWeb("playwright-core");
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const toBar = [];
const toView = [];
for (let i = 0; i < RUNS; i++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((s) => {
    localStorage.setItem("corvu_jwt", s.jwt);
    localStorage.setItem("corvu_refresh", s.refresh_token);
    localStorage.setItem("corvu_user", JSON.stringify(s.user));
  }, login);
  const page = await context.newPage();
  const t0 = Date.now();
  await page.goto(`${pageOrigin}/`);
  await page.getByTestId("top-bar").waitFor();
  toBar.push(Date.now() - t0);
  await page.getByRole("button", { name: "Jump to a companion or view" }).click();
  await page.getByRole("textbox", { name: "Jump to a companion or view" }).fill("int");
  const t1 = Date.now();
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Integrations" }).waitFor();
  toView.push(Date.now() - t1);
  await context.close();
}
console.log(`page load to top bar (signed in, ${RUNS} runs): median ${median(toBar)} ms`);
console.log(`view switch to first paint (${RUNS} runs): median ${median(toView)} ms`);
await browser.close();
await standin.close();
server.close();
rmSync(out, { recursive: true, force: true });
