// The page's layer order as a lint rule: a module imports only from its own layer or from layers
// below it. Folders on one level (native and api's peers, views and companions) import each other
// only through a lower layer. A folder missing from the order is refused until it is placed.
import path from "node:path";

export const LAYER_ORDER = [
  ["validation"],
  ["native"],
  ["api"],
  ["queries"],
  ["state"],
  ["services"],
  ["ui", "styles.css"],
  ["views", "companions"],
  ["shell"],
  ["main"],
];

const ORDER_TEXT = LAYER_ORDER.filter((level) => level[0] !== "main")
  .map((level) => level.filter((name) => name !== "styles.css").join(" / "))
  .join(" → ");

const levelOf = new Map(LAYER_ORDER.flatMap((names, level) => names.map((name) => [name, level])));

// Files at the top of src/ that belong to a layer's folder: the configuration sits beside the client it configures.
const BESIDE = { config: "api" };

// The folder (or, for a file at the top of src/, its name without the script extension) a path lies in.
function layerOf(srcRoot, file) {
  const rel = path.relative(srcRoot, file);
  if (rel === "" || rel.startsWith("..") || path.isAbsolute(rel)) return null;
  const [first, ...rest] = rel.split(path.sep);
  if (rest.length > 0) return first;
  const name = first.replace(/\.(ts|tsx|js|mjs)$/, "");
  return BESIDE[name] ?? name;
}

const layerRule = {
  meta: {
    type: "problem",
    docs: { description: "Imports follow the page's layer order." },
    schema: [],
    messages: {
      upward: "{{from}}/ may not import {{to}}/: layers import only downward ({{order}}).",
      sideways: "{{from}}/ may not import {{to}}/: they share a level ({{order}}); meet in a lower layer.",
      unplaced: "{{name}} has no place in the layer order ({{order}}); add it to eslint-layers.js.",
    },
  },
  create(context) {
    const file = context.filename;
    const srcRoot = path.join(context.cwd, "src");
    const from = layerOf(srcRoot, file);
    if (from === null) return {};
    const check = (source) => {
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      const spec = source.value;
      if (!spec.startsWith(".")) return;
      const to = layerOf(srcRoot, path.resolve(path.dirname(file), spec));
      if (to === null || to === from) return;
      const a = levelOf.get(from);
      const b = levelOf.get(to);
      if (a === undefined || b === undefined) {
        context.report({ node: source, messageId: "unplaced", data: { name: a === undefined ? from : to, order: ORDER_TEXT } });
      } else if (b > a) {
        context.report({ node: source, messageId: "upward", data: { from, to, order: ORDER_TEXT } });
      } else if (b === a) {
        context.report({ node: source, messageId: "sideways", data: { from, to, order: ORDER_TEXT } });
      }
    };
    return {
      ImportDeclaration: (node) => check(node.source),
      ExportNamedDeclaration: (node) => check(node.source),
      ExportAllDeclaration: (node) => check(node.source),
      ImportExpression: (node) => check(node.source),
    };
  },
};

export default { rules: { order: layerRule } };
