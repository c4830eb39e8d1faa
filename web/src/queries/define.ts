// How a catalogue read becomes a query: a key, the catalogue call and the shape its reply must
// have. The reply is checked before the cache keeps it, so a view only ever sees records of the
// shape it was written for; a reply of another shape is the query's error, naming the wrong part.
import { useQuery, type QueryKey, type UseQueryOptions, type UseQueryResult } from "@tanstack/react-query";
import { parse, type Shape } from "../validation/shape";

export interface CatalogueQuery<A extends unknown[], T> {
  /** The cache key for these arguments. */
  key: (...args: A) => QueryKey;
  /** Fetches and checks, outside React (loaders, prefetch, mutations' follow-ups). */
  fetch: (...args: A) => Promise<T>;
  /** The React hook; `options` takes anything but the key and the fetch. */
  use: (args: A, options?: Omit<UseQueryOptions<T, Error, T, QueryKey>, "queryKey" | "queryFn">) => UseQueryResult<T, Error>;
}

export function catalogueQuery<A extends unknown[], T>(spec: {
  key: (...args: A) => QueryKey;
  call: (...args: A) => Promise<unknown>;
  shape: Shape<T>;
  /** Names the reply's root in errors, e.g. "helpers" gives "At helpers[3].name: expected text". */
  root?: string;
}): CatalogueQuery<A, T> {
  const fetch = async (...args: A): Promise<T> => parse(spec.shape, await spec.call(...args), spec.root ?? "");
  return {
    key: spec.key,
    fetch,
    use: (args, options) => useQuery({ ...options, queryKey: spec.key(...args), queryFn: () => fetch(...args) }),
  };
}
