// Runs the end-to-end files (after e2e/pages.mjs built what they share), CORVU_E2E_JOBS of them
// side by side (default 1), the longest first: a long file that starts last runs alone at the end
// while the other slots stand idle. A file's length in lines stands in for its running time, which
// a fresh clone has no record of. The files are handed to the test runner's API in that order (its
// command line sorts them by name); `--test-timeout=MS` bounds each file, as on that command line.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { run } from "node:test";
import { tap } from "node:test/reporters";
import { here } from "./harness.mjs";

const lines = (file) => readFileSync(file, "utf8").split("\n").length;
const files = readdirSync(here)
  .filter((name) => name.endsWith(".e2e.test.mjs"))
  .map((name) => join(here, name))
  .map((file) => ({ file, weight: lines(file) }))
  .sort((a, b) => b.weight - a.weight || a.file.localeCompare(b.file))
  .map(({ file }) => file);
const timeoutArg = process.argv.slice(2).find((a) => a.startsWith("--test-timeout="));
const timeout = timeoutArg ? Number(timeoutArg.split("=")[1]) : Infinity;
const concurrency = Number(process.env.CORVU_E2E_JOBS ?? "1");

const stream = run({ files, concurrency, timeout });
stream.on("test:fail", () => {
  process.exitCode = 1;
});
stream.compose(tap).pipe(process.stdout);
