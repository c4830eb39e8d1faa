// The signed-in home. The world, the panels and the top bar are not built yet; this stand-in
// shows who is signed in and lets them sign out.
import { lazy, Suspense } from "react";
import { useAuthStore } from "../state/auth";

const FirstRunConductor = lazy(() => import("./firstrun/FirstRunConductor"));

export default function AppShell() {
  const user = useAuthStore((s) => s.user);
  const logout = useAuthStore((s) => s.logout);
  return (
    <main className="placeholder-page" data-testid="app-shell">
      <h1>Corvu OS</h1>
      <p>Signed in{user?.email ? ` as ${user.email}` : ""}. The companion world and its panels are not built yet.</p>
      <button type="button" className="pill pill-neutral" onClick={() => logout()}>
        Sign out
      </button>
      {/* Personal accounts only: business accounts never see the first run. */}
      {user?.tenant_type === "business" ? null : (
        <Suspense fallback={null}>
          <FirstRunConductor />
        </Suspense>
      )}
    </main>
  );
}
