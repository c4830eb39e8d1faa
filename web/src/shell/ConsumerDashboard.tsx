import { lazy, Suspense } from "react";
import { LoadingScreen } from "./boot/LoadingScreen";

const AppShell = lazy(() => import("./AppShell"));

export default function ConsumerDashboard() {
  return (
    <Suspense fallback={<LoadingScreen />}>
      <AppShell />
    </Suspense>
  );
}
