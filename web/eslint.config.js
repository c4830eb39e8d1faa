// Lint of the page: the layer rules first (who may import whom), then the usual TypeScript checks.
//
//   validation/   shapes of outside values; imports nothing of the page
//   native/       the desktop shell's commands, with checked records
//   api/          the cloud client and its catalogue
//   queries/      react-query hooks over the catalogue, each reply checked against its shape
//   state/        the page's stores; the only importer of zustand
//   everything else (views, UI, boot): only state/, queries/ and UI modules
import js from "@eslint/js";
import tseslint from "typescript-eslint";

const layer = (name) => ({ group: [`**/${name}`, `**/${name}/**`], message: `This layer may not import ${name}/.` });
const zustand = { name: "zustand", message: "Stores live in src/state/; import the store from there." };
const viewRule = {
  paths: [zustand],
  patterns: [
    { group: ["**/api", "**/api/**"], message: "Views reach the cloud through src/queries/ (checked replies)." },
    { group: ["**/native", "**/native/**"], message: "Views reach the desktop shell through src/queries/desktop." },
  ],
};
const restrict = (rule) => ({ "no-restricted-imports": ["error", rule] });

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "e2e/**", "scripts/**", "bench/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2023, sourceType: "module" },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" }],
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-non-null-assertion": "off",
    },
  },
  { files: ["src/**/*.{ts,tsx}"], rules: restrict(viewRule) },
  {
    files: ["src/validation/**"],
    rules: restrict({ paths: [zustand], patterns: ["api", "native", "queries", "state", "shell"].map(layer) }),
  },
  { files: ["src/native/**"], rules: restrict({ paths: [zustand], patterns: ["api", "queries", "state", "shell"].map(layer) }) },
  { files: ["src/api/**"], rules: restrict({ paths: [zustand], patterns: ["queries", "state", "shell"].map(layer) }) },
  { files: ["src/queries/**"], rules: restrict({ paths: [zustand], patterns: ["state", "shell"].map(layer) }) },
  { files: ["src/state/**"], rules: restrict({ patterns: ["shell"].map(layer) }) },
  // Configuration sits beside the client it configures.
  { files: ["src/config.ts"], rules: restrict({ paths: [zustand], patterns: ["queries", "state", "shell"].map(layer) }) },
  // Tests reach into any layer to set it up.
  { files: ["src/**/*.test.{ts,tsx}", "src/test/**"], rules: { "no-restricted-imports": "off" } },
);
