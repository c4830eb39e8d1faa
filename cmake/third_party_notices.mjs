// node third_party_notices.mjs WEB_DIR OUT [COPYRIGHT_FILE...]
// The licences of what the program carries inside it: every package the page's lock file lists
// for its build (not its development tools), with the licence text the package ships, then the
// Debian copyright files named (the header-only libraries compiled in). Written whole, then renamed.
import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [web, out, ...copyrights] = process.argv.slice(2);
if (!web || !out) {
  console.error("usage: node third_party_notices.mjs WEB_DIR OUT [COPYRIGHT_FILE...]");
  process.exit(2);
}
const lock = JSON.parse(readFileSync(join(web, "package-lock.json"), "utf8"));
const parts = [
  "Corvu OS carries the following third-party software inside its program: the libraries of its",
  "page (compiled into its scripts) and header-only libraries compiled into its code.",
  "",
];
const missing = [];
for (const [path, pkg] of Object.entries(lock.packages ?? {}).sort(([a], [b]) => a.localeCompare(b))) {
  if (!path || pkg.dev || pkg.devOptional || pkg.link) continue;
  const dir = join(web, path);
  const name = path.replace(/^.*node_modules\//, "");
  const files = existsSync(dir) ? readdirSync(dir).filter((f) => /^(licen[cs]e|copying|notice)/i.test(f)) : [];
  parts.push("=".repeat(78), `${name} ${pkg.version ?? ""} (${pkg.license ?? "licence not stated"})`, "");
  for (const f of files.sort()) parts.push(readFileSync(join(dir, f), "utf8").trimEnd(), "");
  if (files.length === 0) missing.push(name);
}
for (const file of copyrights) {
  parts.push("=".repeat(78), file, "");
  parts.push(existsSync(file) ? readFileSync(file, "utf8").trimEnd() : "(not found on the build machine)", "");
}
if (missing.length) console.log(`notices: no licence file in ${missing.length} packages; their stated licence is listed`);
writeFileSync(`${out}.tmp`, parts.join("\n") + "\n");
renameSync(`${out}.tmp`, out);
