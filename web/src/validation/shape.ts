// Checks the shape of a value that came from outside the page (a cloud reply, a native record)
// before anything typed reads it. A mismatch is an error naming the path of the first wrong part,
// "At helpers[3].name: expected text", so that a changed reply shows where it changed.
// Records keep fields they do not describe: the cloud adds fields ahead of the page.

export class ShapeError extends Error {
  readonly path: string;
  readonly expected: string;

  constructor(path: string, expected: string) {
    super(`At ${path === "" ? "the reply" : path}: expected ${expected}`);
    this.name = "ShapeError";
    this.path = path;
    this.expected = expected;
  }
}

export interface Shape<T> {
  /** What the shape expects, said in the error ("text", "a list", …). */
  readonly expects: string;
  /** Returns the value typed, or throws a `ShapeError` for the first part that does not fit. */
  check(value: unknown, path: string): T;
}

export type ShapeOf<S> = S extends Shape<infer T> ? T : never;

function primitive<T>(expects: string, fits: (v: unknown) => boolean): Shape<T> {
  return {
    expects,
    check(value, path) {
      if (!fits(value)) throw new ShapeError(path, expects);
      return value as T;
    },
  };
}

export const text: Shape<string> = primitive("text", (v) => typeof v === "string");
export const number: Shape<number> = primitive("a number", (v) => typeof v === "number" && Number.isFinite(v));
export const boolean: Shape<boolean> = primitive("true or false", (v) => typeof v === "boolean");
/** Anything at all, for parts the page passes on without reading. */
export const anything: Shape<unknown> = { expects: "anything", check: (v) => v };

/** One of a fixed set of texts (or numbers). */
export function oneOf<const T extends readonly (string | number)[]>(...values: T): Shape<T[number]> {
  const expects = `one of ${values.map((v) => JSON.stringify(v)).join(", ")}`;
  return primitive(expects, (v) => values.includes(v as T[number]));
}

export function nullable<T>(inner: Shape<T>): Shape<T | null> {
  return {
    expects: `${inner.expects} or null`,
    check(value, path) {
      if (value === null) return null;
      try {
        return inner.check(value, path);
      } catch (e) {
        // Said for this value itself; a wrong part deeper inside keeps its own sentence.
        if (e instanceof ShapeError && e.path === path) throw new ShapeError(path, `${inner.expects} or null`);
        throw e;
      }
    },
  };
}

/** A record field that may be missing (or undefined). */
export function optional<T>(inner: Shape<T>): Shape<T | undefined> & { readonly optional: true } {
  return {
    optional: true,
    expects: inner.expects,
    check: (value, path) => (value === undefined ? undefined : inner.check(value, path)),
  };
}

export function list<T>(item: Shape<T>): Shape<T[]> {
  return {
    expects: "a list",
    check(value, path) {
      if (!Array.isArray(value)) throw new ShapeError(path, "a list");
      return value.map((v, i) => item.check(v, `${path}[${i}]`));
    },
  };
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

type Fields = Record<string, Shape<unknown>>;
type OptionalKeys<F extends Fields> = { [K in keyof F]: F[K] extends { optional: true } ? K : never }[keyof F];
type RequiredKeys<F extends Fields> = Exclude<keyof F, OptionalKeys<F>>;
export type RecordOf<F extends Fields> = { [K in RequiredKeys<F>]: ShapeOf<F[K]> } & {
  [K in OptionalKeys<F>]?: ShapeOf<F[K]>;
};

function joinPath(path: string, key: string): string {
  return path === "" ? key : `${path}.${key}`;
}

/** A record with at least these fields; the fields it does not name are kept unchecked. */
export function record<F extends Fields>(fields: F): Shape<RecordOf<F>> {
  return {
    expects: "a record",
    check(value, path) {
      if (!isPlainRecord(value)) throw new ShapeError(path, "a record");
      const out: Record<string, unknown> = { ...value };
      for (const [key, shape] of Object.entries(fields)) {
        const checked = shape.check(value[key], joinPath(path, key));
        if (checked !== undefined || key in value) out[key] = checked;
      }
      return out as RecordOf<F>;
    },
  };
}

/** A record whose every value has one shape (a map keyed by id). */
export function dictionary<T>(inner: Shape<T>): Shape<Record<string, T>> {
  return {
    expects: "a record",
    check(value, path) {
      if (!isPlainRecord(value)) throw new ShapeError(path, "a record");
      const out: Record<string, T> = {};
      for (const [key, v] of Object.entries(value)) out[key] = inner.check(v, joinPath(path, key));
      return out;
    },
  };
}

/** The first of the shapes that fits; the error names what the last one expected. */
export function either<A, B>(a: Shape<A>, b: Shape<B>): Shape<A | B> {
  return {
    expects: `${a.expects} or ${b.expects}`,
    check(value, path) {
      try {
        return a.check(value, path);
      } catch (e) {
        if (!(e instanceof ShapeError)) throw e;
        return b.check(value, path);
      }
    },
  };
}

/** Checks a whole value; `root` names it in the error ("helpers"; none: "the reply"). */
export function parse<T>(shape: Shape<T>, value: unknown, root = ""): T {
  return shape.check(value, root);
}
