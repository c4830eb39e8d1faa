import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";

// VITE_CORVU_BASE_URL sets the cloud origin (default: the local stand-in at http://localhost:8420);
// VITE_CORVU_PUBLIC_SITE_URL the public web site; VITE_CORVU_REPORT_DSN where consented crash reports go.
export default defineConfig({
  plugins: [react()],
  server: { port: 5173, strictPort: true },
  preview: { port: 4173, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // The machine is shared; a slow start must not read as a failure.
    testTimeout: 60_000,
    // A worker per core (vitest keeps one core for itself, which waits nearly all the time): on a
    // two-core machine that is twice the workers.
    maxWorkers: availableParallelism(),
    // Each file runs in a fresh VM context of a kept worker (its modules and its jsdom window its
    // own), where a new process per file spent more time loading jsdom than most files take.
    pool: "vmForks",
    // A VM context loads CommonJS packages through vitest's own loader, which cannot require an
    // ES module as Node does (the charts' CommonJS build requires its state library's): the charts
    // come in as their ES build, through vite.
    alias: [{ find: /^recharts$/, replacement: "recharts/es6/index.js" }],
    server: { deps: { inline: ["recharts"] } },
  },
});
