// The one server-state cache of the page, and the notice for changes that did not go through.
import { MutationCache, QueryClient } from "@tanstack/react-query";
import { useNotificationStore } from "../../state/notifications";

export const QUERY_FRESH_MS = 5_000;

export function mutationFailureSummary(meta: Record<string, unknown> | undefined): string {
  const action = meta?.action;
  return typeof action === "string"
    ? `Couldn't ${action}. Nothing was changed — try again.`
    : "That change didn't go through. Nothing was changed — try again.";
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: { queries: { staleTime: QUERY_FRESH_MS } },
    mutationCache: new MutationCache({
      onError: (_error, _variables, _context, mutation) => {
        if (mutation.options.onError) return;
        const now = Date.now();
        useNotificationStore.getState().push({
          id: `mutation-error-${mutation.mutationId}-${now}`,
          type: "failure",
          agentName: "System",
          timestamp: new Date(now).toISOString(),
          summary: mutationFailureSummary(mutation.meta),
        });
      },
    }),
  });
}
