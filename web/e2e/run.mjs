// Runs the end-to-end files (after e2e/pages.mjs built what they share), CORVU_E2E_JOBS of them
// side by side (default 1), the longest first: a long file that starts last runs alone at the end
// while the other slots stand idle. A file's length in lines stands in for its running time, which
// a fresh clone has no record of. Arguments go to `node --test` before the files.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { here, web } from "./harness.mjs";

const lines = (file) => readFileSync(file, "utf8").split("\n").length;
const files = readdirSync(here)
  .filter((name) => name.endsWith(".e2e.test.mjs"))
  .map((name) => join(here, name))
  .map((file) => ({ file, weight: lines(file) }))
  .sort((a, b) => b.weight - a.weight || a.file.localeCompare(b.file))
  .map(({ file }) => relative(web, file));
const jobs = process.env.CORVU_E2E_JOBS ?? "1";
const child = spawn(process.execPath, ["--test", `--test-concurrency=${jobs}`, ...process.argv.slice(2), ...files], {
  cwd: web,
  stdio: "inherit",
});
child.on("exit", (code, signal) => process.exit(signal ? 1 : (code ?? 1)));
