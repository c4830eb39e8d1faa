// @vitest-environment node
// The layer order is the lint's rule: eslint refuses an import against it, and no import circle
// runs through the page's modules.
import { ESLint } from "eslint";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const src = join(web, "src");

// Lowest first; folders on one line share a level and may not import each other.
const ORDER = [["validation"], ["native"], ["api"], ["queries"], ["state"], ["services"], ["ui"], ["views", "companions"], ["shell"]];
const LAYERS = ORDER.flat();
const level = (name: string) => ORDER.findIndex((l) => l.includes(name));

let eslint: ESLint;
beforeAll(() => {
  eslint = new ESLint({ cwd: web });
});

async function layerErrors(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: join(src, file) });
  return result!.messages.filter((m) => m.ruleId === "layers/order").map((m) => m.message);
}

describe("the lint's layer rule", () => {
  it("refuses every import to a higher layer or a sideways one, and lets every import downward or within a layer through", async () => {
    const wrong: string[] = [];
    for (const from of LAYERS) {
      for (const to of LAYERS) {
        const refused =
          (await layerErrors(`${from}/probe/probe.ts`, `import { x } from "../../${to}/some/module";\nexport { x };\n`)).length > 0;
        const expected = from !== to && level(to) >= level(from);
        if (refused !== expected) wrong.push(`${from} → ${to}: ${refused ? "refused" : "let through"}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it.each([
    ["a dynamic import", "views/a.tsx", `export const v = () => import("../shell/AppShell");`, 1],
    ["a re-export", "ui/a.ts", `export { x } from "../views/knowledge/x";`, 1],
    ["an export of all", "queries/a.ts", `export * from "../state/chat";`, 1],
    ["a type-only import", "state/a.ts", `import type { X } from "../services/conversation/instance";\nexport type Y = X;`, 1],
    ["a path that climbs back into its own layer", "state/a/b.ts", `import { x } from "../../state/chat";\nexport { x };`, 0],
    ["the configuration beside the client", "config.ts", `import { x } from "./api/client";\nexport { x };`, 0],
    ["a package", "validation/a.ts", `import { create } from "zustand";\nexport { create };`, 0],
  ])("judges %s", async (_what, file, code, errors) => {
    expect(await layerErrors(file, code)).toHaveLength(errors);
  });

  it("refuses a folder the order does not place, and names the order", async () => {
    const [message] = await layerErrors("views/a.ts", `import { x } from "../helpers/x";\nexport { x };`);
    expect(message).toContain("helpers has no place in the layer order");
    const [upward] = await layerErrors("state/a.ts", `import { x } from "../views/x";\nexport { x };`);
    expect(upward).toContain("validation → native → api → queries → state → services → ui → views / companions → shell");
  });

  it("leaves tests free to reach any layer", async () => {
    expect(await layerErrors("state/a.test.ts", `import { x } from "../shell/AppShell";\nexport { x };`)).toEqual([]);
  });
});

// Every relative import of a non-test module (type-only ones too: a circle of types is still a
// circle to read), resolved to its file.
function importGraph(): Map<string, string[]> {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name)) files.push(p);
    }
  };
  walk(src);
  const known = new Set(files);
  const resolveSpec = (from: string, spec: string) => {
    const base = resolve(dirname(from), spec);
    return [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")].find((c) => known.has(c));
  };
  const graph = new Map<string, string[]>();
  const spec = /(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\sfrom\s+)?["'](\.[^"']+)["']|import\(\s*["'](\.[^"']+)["']\s*\)/g;
  for (const f of files) {
    if (relative(src, f).startsWith("test/")) continue;
    const deps: string[] = [];
    for (const m of readFileSync(f, "utf8").matchAll(spec)) {
      const target = resolveSpec(f, (m[1] ?? m[2])!);
      if (target) deps.push(target);
    }
    graph.set(f, deps);
  }
  return graph;
}

describe("the page's imports", () => {
  it("run in no circle", () => {
    const graph = importGraph();
    const state = new Map<string, "open" | "done">();
    const circles: string[] = [];
    const visit = (f: string, path: string[]) => {
      state.set(f, "open");
      for (const d of graph.get(f) ?? []) {
        if (state.get(d) === "open") circles.push([...path.slice(path.indexOf(d)), d].map((p) => relative(src, p)).join(" → "));
        else if (!state.has(d)) visit(d, [...path, d]);
      }
      state.set(f, "done");
    };
    for (const f of graph.keys()) if (!state.has(f)) visit(f, [f]);
    expect(circles).toEqual([]);
  });
});
