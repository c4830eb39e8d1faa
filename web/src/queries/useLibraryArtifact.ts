// One library artifact, read only when an id is given, fresh for 30 s and never retried.
import { libraryArtifactKey, libraryArtifactQuery } from "./library";

export { libraryArtifactKey };

export function useLibraryArtifact(id: string | null | undefined) {
  return libraryArtifactQuery.use([id ?? ""], { enabled: !!id, staleTime: 30_000, retry: false });
}
