// The guard of the signed-in routes.
import { lazy, Suspense, useEffect, type ReactNode } from "react";
import { Navigate } from "react-router";
import { PUBLIC_SITE_URL } from "../../config";
import { isDesktopApp } from "../../queries/desktop";
import { useAuthStore } from "../../state/auth";
import { external } from "./external";
import { LoadingScreen } from "./LoadingScreen";

const VerifyEmailGate = lazy(() => import("../auth/VerifyEmailGate"));

/** True unless the record says onboarding is complete, exactly. */
export function needsOnboarding(record: { onboardingComplete?: unknown }): boolean {
  return record.onboardingComplete !== true;
}

/** Outside the desktop app a signed-out visitor belongs on the public web site. */
export function LeaveForPublicSite() {
  useEffect(() => {
    external.leaveTo(PUBLIC_SITE_URL);
  }, []);
  return null;
}

export function RequireAuth({ children, requireOnboarding = false }: { children: ReactNode; requireOnboarding?: boolean }) {
  const isLoading = useAuthStore((s) => s.isLoading);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const user = useAuthStore((s) => s.user);

  if (isLoading) return <LoadingScreen />;
  if (!isAuthenticated) return isDesktopApp() ? <Navigate to="/login" replace /> : <LeaveForPublicSite />;
  if (user && user.email_verified === false) {
    return (
      <Suspense fallback={<LoadingScreen />}>
        <VerifyEmailGate />
      </Suspense>
    );
  }
  if (requireOnboarding) return <Navigate to="/" replace />;
  return <>{children}</>;
}
