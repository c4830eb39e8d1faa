// One cache key, one owner, one shape. Two modules that fetch under the same key with their own
// shapes make whichever mounts second read the other's record (a list read as an object, and the
// pane throws). This reads the page's source and fails when a key is defined twice, when a query
// is defined outside src/queries, or when a key is paired with another definition's fetch.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..");
const HOOKS = new Set(["useQuery", "useSuspenseQuery", "useInfiniteQuery", "queryOptions"]);

/** A key as written: literal parts, "*" for a computed part, "..." for a spread. */
type Pattern = string[];

interface Site {
  file: string;
  line: number;
  pattern: Pattern | null;
  kind: "definition" | "inline";
  name: string;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) {
      if (name !== "test" && name !== "node_modules") out.push(...sourceFiles(p));
    } else if (/\.(ts|tsx)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name) && !name.endsWith(".d.ts")) out.push(p);
  }
  return out;
}

type Consts = Map<string, ts.Expression>;

/** The module's top-level `const` initialisers, so that a key written through a named array or key function reads too. */
function topLevelConsts(sf: ts.SourceFile): Consts {
  const out: Consts = new Map();
  for (const st of sf.statements) {
    if (!ts.isVariableStatement(st)) continue;
    for (const d of st.declarationList.declarations) if (ts.isIdentifier(d.name) && d.initializer) out.set(d.name.text, d.initializer);
  }
  return out;
}

function unwrap(node: ts.Expression): ts.Expression {
  while (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isSatisfiesExpression(node)) node = node.expression;
  return node;
}

function arrayPattern(node: ts.Expression | undefined, consts: Consts, depth = 0): Pattern | null {
  if (!node || depth > 4) return null;
  node = unwrap(node);
  if (ts.isIdentifier(node)) return arrayPattern(consts.get(node.text), consts, depth + 1);
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
    const fn = consts.get(node.expression.text);
    return fn ? keyFunctionPattern(unwrap(fn), consts, depth + 1) : null;
  }
  if (!ts.isArrayLiteralExpression(node)) return null;
  return node.elements.flatMap((e) => {
    if (ts.isStringLiteralLike(e)) return [e.text];
    if (ts.isSpreadElement(e)) return arrayPattern(e.expression, consts, depth + 1) ?? ["..."];
    return ["*"];
  });
}

/** The array a key function returns: `() => [...]` or `() => { return [...]; }`. */
function keyFunctionPattern(node: ts.Expression, consts: Consts, depth = 0): Pattern | null {
  if (!ts.isArrowFunction(node) && !ts.isFunctionExpression(node)) return null;
  const body = node.body;
  if (!ts.isBlock(body)) return arrayPattern(body, consts, depth);
  const returns = body.statements.filter(ts.isReturnStatement);
  return returns.length === 1 ? arrayPattern(returns[0]!.expression, consts, depth) : null;
}

function prop(obj: ts.ObjectLiteralExpression, name: string): ts.Expression | undefined {
  for (const p of obj.properties) if (ts.isPropertyAssignment(p) && p.name.getText() === name) return p.initializer;
  return undefined;
}

/** `X.key(...)` gives "X"; `X.fetch` and `() => X.fetch(...)` give "X". */
function definitionOf(node: ts.Expression | undefined, member: string): string | null {
  if (!node) return null;
  if (ts.isArrowFunction(node) && !ts.isBlock(node.body)) node = node.body;
  if (ts.isCallExpression(node)) node = node.expression;
  if (ts.isPropertyAccessExpression(node) && node.name.text === member) return node.expression.getText();
  return null;
}

function scanFile(file: string, text: string): { sites: Site[]; mismatches: string[] } {
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const rel = relative(SRC, file);
  const consts = topLevelConsts(sf);
  const sites: Site[] = [];
  const mismatches: string[] = [];
  const lineOf = (n: ts.Node) => sf.getLineAndCharacterOfPosition(n.getStart()).line + 1;
  const visit = (n: ts.Node) => {
    if (ts.isCallExpression(n) && ts.isIdentifier(n.expression)) {
      const callee = n.expression.text;
      const arg = n.arguments[0];
      if (callee === "catalogueQuery" && arg && ts.isObjectLiteralExpression(arg)) {
        const key = prop(arg, "key");
        const name = ts.isVariableDeclaration(n.parent) ? n.parent.name.getText() : "(unnamed)";
        sites.push({ file: rel, line: lineOf(n), pattern: key ? keyFunctionPattern(unwrap(key), consts) : null, kind: "definition", name });
      } else if (HOOKS.has(callee) && arg && ts.isObjectLiteralExpression(arg)) {
        const key = prop(arg, "queryKey");
        const literal = arrayPattern(key, consts);
        if (literal) sites.push({ file: rel, line: lineOf(n), pattern: literal, kind: "inline", name: callee });
        const keyOwner = definitionOf(key, "key");
        const queryFn = prop(arg, "queryFn");
        const fetchOwner = definitionOf(queryFn, "fetch");
        if (keyOwner && fetchOwner && keyOwner !== fetchOwner)
          mismatches.push(`${rel}:${lineOf(n)} caches ${fetchOwner}'s reply under ${keyOwner}'s key`);
        if (keyOwner && queryFn && !fetchOwner)
          mismatches.push(`${rel}:${lineOf(n)} fetches under ${keyOwner}'s key with a function of its own`);
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
  return { sites, mismatches };
}

/** Whether two keys as written can be the same key at run time. */
function overlaps(a: Pattern, b: Pattern): boolean {
  for (let i = 0; ; i++) {
    const x = a[i];
    const y = b[i];
    if (x === "..." || y === "...") return true;
    if (x === undefined || y === undefined) return x === y;
    if (x !== "*" && y !== "*" && x !== y) return false;
  }
}

function conflicts(sites: Site[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < sites.length; i++) {
    for (let j = i + 1; j < sites.length; j++) {
      const a = sites[i]!;
      const b = sites[j]!;
      if (!a.pattern || !b.pattern || !overlaps(a.pattern, b.pattern)) continue;
      // Inline keys repeated within one module are that module's own business.
      if (a.kind === "inline" && b.kind === "inline" && a.file === b.file) continue;
      // A key whose first part is computed cannot be told apart by reading.
      if (a.pattern[0] === "*" || b.pattern[0] === "*") continue;
      out.push(
        `${JSON.stringify(a.pattern)} at ${a.file}:${a.line} (${a.name}) and ${JSON.stringify(b.pattern)} at ${b.file}:${b.line} (${b.name})`,
      );
    }
  }
  return out;
}

function scanSources(files: Record<string, string>): { sites: Site[]; mismatches: string[] } {
  const all = Object.entries(files).map(([f, t]) => scanFile(f, t));
  return { sites: all.flatMap((s) => s.sites), mismatches: all.flatMap((s) => s.mismatches) };
}

describe("query keys", () => {
  // The definition helper itself pairs a key with a fetch it is handed.
  const files = Object.fromEntries(
    sourceFiles(SRC)
      .filter((f) => !f.endsWith(join("queries", "define.ts")))
      .map((f) => [f, readFileSync(f, "utf8")]),
  );
  const { sites, mismatches } = scanSources(files);
  const definitions = sites.filter((s) => s.kind === "definition");

  it("defines every catalogue query in src/queries, with a key written as an array", () => {
    expect(definitions.length).toBeGreaterThan(50);
    expect(definitions.filter((d) => d.name === "machineCompanionsQuery").map((d) => d.file)).toEqual(["queries/machineAccess.ts"]);
    expect(definitions.filter((d) => !d.file.startsWith("queries/")).map((d) => `${d.file}:${d.line}`)).toEqual([]);
    expect(definitions.filter((d) => d.pattern === null).map((d) => `${d.file}:${d.line} (${d.name})`)).toEqual([]);
  });

  it("gives each key one owner", () => {
    expect(conflicts(sites)).toEqual([]);
  });

  it("caches each definition's reply under its own key", () => {
    expect(mismatches).toEqual([]);
  });

  it("catches a key defined in two modules and a key paired with another fetch", () => {
    const a = `import { catalogueQuery } from "./define";\nexport const mine = catalogueQuery({ key: () => ["local-machine-companions"], call: f, shape: s });`;
    const b = `export const theirs = catalogueQuery({ key: () => { return ["local-machine-companions"]; }, call: g, shape: t });\nexport const byId = catalogueQuery({ key: (id: string) => ["thing", id], call: g, shape: t });`;
    const c = `const x = useQuery({ queryKey: ["thing", "one"], queryFn: h });\nconst y = useQuery({ queryKey: mine.key(), queryFn: () => theirs.fetch() });`;
    const scan = scanSources({ [join(SRC, "queries/a.ts")]: a, [join(SRC, "queries/b.ts")]: b, [join(SRC, "views/c.tsx")]: c });
    const found = conflicts(scan.sites);
    expect(found).toHaveLength(2);
    expect(found[0]).toContain("queries/a.ts:2 (mine)");
    expect(found[0]).toContain("queries/b.ts:1 (theirs)");
    expect(found[1]).toContain('["thing","*"]');
    expect(scan.mismatches).toEqual(["views/c.tsx:2 caches theirs's reply under mine's key"]);
  });

  it("tells which written keys can meet", () => {
    const cases: Array<[Pattern, Pattern, boolean]> = [
      [["a"], ["a"], true],
      [["a"], ["a", "b"], false],
      [["a", "*"], ["a", "b"], true],
      [["a", "b"], ["a", "c"], false],
      [["a", "..."], ["a", "b", "c"], true],
      [["a", "..."], ["b"], false],
    ];
    for (const [x, y, want] of cases) expect(overlaps(x, y), `${JSON.stringify(x)} vs ${JSON.stringify(y)}`).toBe(want);
  });
});

describe("machine-access entries", () => {
  it("the first run's change reaches the settings' and the Console's entries, and nothing else", async () => {
    const { isMachineAccessKey } = await import("./machineAccess");
    const cases: Array<[readonly unknown[], boolean]> = [
      [["local-machine", "access"], true],
      [["local-machine-access"], true],
      [["local-machine-companions"], true],
      [["local-app-grants"], false],
      [["helpers"], false],
    ];
    for (const [key, want] of cases) expect(isMachineAccessKey(key), JSON.stringify(key)).toBe(want);
  });
});
