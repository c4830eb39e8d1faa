// Lint of the page: the layer order first (who may import whom), then the usual TypeScript checks.
//
//   validation/   shapes of outside values; imports nothing of the page
//   native/       the desktop shell's commands, with checked records
//   api/          the cloud client and its catalogue (config.ts beside it)
//   queries/      react-query hooks over the catalogue, each reply checked against its shape
//   state/        the page's stores; the only importer of zustand
//   services/     the long-lived runtimes, started by shell/boot/services.ts
//   ui/           the one UI kit, its tokens and icons
//   views/, companions/   the pages and the companions' surfaces
//   shell/        the frame, boot and windows
// The order itself lives in eslint-layers.js; from ui/ up the cloud and the desktop shell are
// reached through queries/.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import layers from "./eslint-layers.js";

const zustand = { name: "zustand", message: "Stores live in src/state/; import the store from there." };
const screenRule = {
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
  { files: ["src/**/*.{ts,tsx}"], plugins: { layers }, rules: { "layers/order": "error", ...restrict(screenRule) } },
  { files: ["src/{validation,native,api,queries,services}/**", "src/config.ts"], rules: restrict({ paths: [zustand] }) },
  { files: ["src/state/**"], rules: { "no-restricted-imports": "off" } },
  // Tests reach into any layer to set it up.
  { files: ["src/**/*.test.{ts,tsx}", "src/test/**"], rules: { "no-restricted-imports": "off", "layers/order": "off" } },
);
