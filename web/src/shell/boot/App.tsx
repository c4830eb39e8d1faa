// The page's root: the nesting of its providers and the work done once on first mount.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef, type ReactNode } from "react";
import { BrowserRouter } from "react-router";
import { isDesktopApp } from "../../queries/desktop";
import { useAuthStore } from "../../state/auth";
import { useUpdateNoticeStore } from "../../state/updateNotice";
import { TooltipProvider } from "../../ui/Tooltip";
import { CrashBoundary } from "./CrashBoundary";
import { AppRoutes } from "./routes";

/** Restores the session once per window, on the root's first mount; in the desktop app it also
 *  starts the update watch, whose findings the update notice shows. */
export function AppRoot({ children }: { children?: ReactNode }) {
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void useAuthStore.getState().hydrate();
    if (!isDesktopApp()) return;
    let stop: (() => void) | null = null;
    let gone = false;
    void import("../update/updateWatch").then(({ startUpdateWatch }) => {
      if (gone) return;
      const notices = useUpdateNoticeStore.getState();
      stop = startUpdateWatch({ onLaunch: notices.offer, onBackground: notices.found });
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return <>{children ?? <AppRoutes />}</>;
}

export function Page({ queryClient }: { queryClient: QueryClient }) {
  return (
    <CrashBoundary>
      <QueryClientProvider client={queryClient}>
        <TooltipProvider openDelayMs={700} skipDelayMs={300}>
          <BrowserRouter>
            <AppRoot />
          </BrowserRouter>
        </TooltipProvider>
      </QueryClientProvider>
    </CrashBoundary>
  );
}
