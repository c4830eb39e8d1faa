// The release manifest the program's updater and the page's what's-new check read. A test sets
// the manifest (and the package bytes it points to); every check's version, platform and reason
// headers are kept so that a test can read what the program sent.
import { route, type RequestContext, type Route } from "../router.js";
import { bodyRecord, fail, ok } from "./store.js";

interface UpdateState {
  manifest: Record<string, unknown> | null;
  packages: Map<string, Buffer>;
  checks: Array<Record<string, string | null>>;
}

const state: UpdateState = { manifest: null, packages: new Map(), checks: [] };

export function resetUpdateState(): void {
  state.manifest = null;
  state.packages.clear();
  state.checks.length = 0;
}

const header = (ctx: RequestContext, name: string): string | null => {
  const v = ctx.headers[name];
  return typeof v === "string" ? v : null;
};

export function updateRoutes(): Route[] {
  return [
    route("GET", "/api/update/latest.json", (ctx) => {
      state.checks.push({
        version: header(ctx, "x-corvu-app-version"),
        platform: header(ctx, "x-corvu-app-platform"),
        check: header(ctx, "x-corvu-update-check"),
        src: ctx.query.get("src"),
      });
      return state.manifest ? ok(state.manifest) : { status: 204 };
    }, { public: true }),
    route("GET", "/api/update/packages/:name", (ctx) => {
      const bytes = state.packages.get(ctx.params.name ?? "");
      return bytes ? { status: 200, body: bytes, contentType: "application/octet-stream" } : fail(404, "No such package.");
    }, { public: true }),
  ];
}

/** Test control: set the manifest and packages, read the checks. */
export function updateTestRoutes(): Route[] {
  return [
    route("POST", "/__test/update/latest", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, "A manifest record is required.");
      const manifest = b.manifest;
      state.manifest = manifest && typeof manifest === "object" && !Array.isArray(manifest) ? (manifest as Record<string, unknown>) : null;
      const packages = b.packages;
      if (packages && typeof packages === "object" && !Array.isArray(packages)) {
        for (const [name, data] of Object.entries(packages as Record<string, unknown>)) {
          if (typeof data === "string") state.packages.set(name, Buffer.from(data, "base64"));
        }
      }
      return ok({ ok: true });
    }, { public: true }),
    route("GET", "/__test/update/checks", () => ok({ checks: state.checks }), { public: true }),
  ];
}
