/** `map` with `key` set to `value`, or taken out for null; `map` itself when nothing changes, so
 *  that a store's subscribers hear only real changes. */
export function withKey<M extends { readonly [k: string]: unknown }, K extends keyof M & string>(map: M, key: K, value: M[K] | null): M {
  if (value === null) {
    if (!(key in map)) return map;
    const next: { [k: string]: unknown } = { ...map };
    delete next[key];
    return next as M;
  }
  return map[key] === value ? map : { ...map, [key]: value };
}
