// Builds, once for a whole end-to-end run, what every file would otherwise build for itself: the
// stand-in, and the page in both of the modes the files use, into CORVU_E2E_PAGES/<mode>
// (see `pageFor` in harness.mjs). Run by `npm run test:e2e` before the files.
import { resolve } from "node:path";
import { buildPage, buildStandin, web } from "./harness.mjs";

const root = process.env.CORVU_E2E_PAGES;
if (!root) throw new Error("CORVU_E2E_PAGES names the folder of the run's page builds");
const t0 = Date.now();
buildStandin();
for (const mode of ["production", "test"]) await buildPage(mode, resolve(web, root, mode));
console.log(`e2e: the stand-in and the page (production and test) built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
