// The route "/": the application shell, except for a business user on a narrow window, who is
// sent to the tenant's compact shell.
import { lazy, Suspense } from "react";
import { Navigate } from "react-router";
import { useAuthStore } from "../state/auth";
import { tokenClaims } from "../state/session";
import { LoadingScreen } from "./boot/LoadingScreen";
import { useNarrowWindow } from "./windows/MobileShell";

const AppShell = lazy(() => import("./AppShell"));

export default function ConsumerDashboard() {
  const narrow = useNarrowWindow();
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  if (narrow && signedIn) {
    const { tenantType, orgSlug } = tokenClaims();
    if (tenantType === "business" && orgSlug) return <Navigate to={`/m/${encodeURIComponent(orgSlug)}`} replace />;
  }
  return (
    <Suspense fallback={<LoadingScreen />}>
      <AppShell />
    </Suspense>
  );
}
