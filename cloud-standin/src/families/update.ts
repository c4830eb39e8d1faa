// The release manifest the program's updater and the page's what's-new check read. A test sets
// the manifest (and the package bytes it points to); every check's version, platform and reason
// headers are kept so that a test can read what the program sent.
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from "node:crypto";
import { route, type RequestContext, type Route } from "../router.js";
import { bodyRecord, fail, ok } from "./store.js";

/** This run's release signing key, in the minisign formats the program's updater checks. */
class RunSigningKey {
  private readonly keyId = randomBytes(8);
  private readonly priv: KeyObject;
  private readonly pub: Buffer;
  constructor() {
    const { privateKey, publicKey } = generateKeyPairSync("ed25519");
    this.priv = privateKey;
    this.pub = Buffer.from(String(publicKey.export({ format: "jwk" }).x), "base64url");
  }
  /** The public key file, base64 as the program's build setting holds it. */
  pubkeySetting(): string {
    const blob = Buffer.concat([Buffer.from("Ed"), this.keyId, this.pub]);
    return Buffer.from(`untrusted comment: stand-in release key\n${blob.toString("base64")}\n`).toString("base64");
  }
  /** The signature file of a package (prehashed), base64 as the manifest carries it. */
  signature(data: Buffer, file: string): string {
    const digest = createHash("blake2b512").update(data).digest();
    const sig = sign(null, digest, this.priv);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${file}`;
    const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), this.priv);
    const blob = Buffer.concat([Buffer.from("ED"), this.keyId, sig]);
    const text = `untrusted comment: signature from the stand-in\n${blob.toString("base64")}\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`;
    return Buffer.from(text).toString("base64");
  }
}

let runKey: RunSigningKey | null = null;
const signingKey = () => (runKey ??= new RunSigningKey());

/** Where packages are offered: the loopback TLS origin of a test run, set by the server. */
let packageOrigin: string | null = null;
let trustedCa: string | null = null;
export function setUpdateOrigin(origin: string | null, caPem: string | null): void {
  packageOrigin = origin;
  trustedCa = caPem;
}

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
    // A release signed with this run's key, its package offered over the loopback TLS origin;
    // `tamper` serves bytes other than the signed ones.
    route("POST", "/__test/update/release", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || typeof b.version !== "string" || typeof b.package !== "string") return fail(400, "version and package (base64) are required.");
      if (!packageOrigin) return fail(409, "This stand-in has no TLS origin for packages.");
      const bytes = Buffer.from(b.package, "base64");
      const name = `corvu-os-${b.version}`;
      state.packages.set(name, b.tamper === true ? Buffer.concat([bytes, Buffer.from("tampered")]) : bytes);
      const target = typeof b.target === "string" ? b.target : "linux-x86_64";
      state.manifest = {
        version: b.version,
        notes: typeof b.notes === "string" ? b.notes : "",
        pub_date: typeof b.pub_date === "string" ? b.pub_date : new Date().toISOString(),
        platforms: { [target]: { url: `${packageOrigin}/api/update/packages/${name}`, signature: signingKey().signature(bytes, name) } },
      };
      return ok(state.manifest);
    }, { public: true }),
    // What a test build needs to trust this run: the authority of the TLS origin and the release key.
    route("GET", "/__test/update/trust", () => ok({ url: packageOrigin, ca_pem: trustedCa, pubkey: signingKey().pubkeySetting() }), { public: true }),
  ];
}
