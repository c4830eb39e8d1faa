// The page's routes; each page's code loads on first use.
import { lazy, Suspense, type ReactNode } from "react";
import { Navigate, Route, Routes } from "react-router";
import { isDesktopApp } from "../../queries/desktop";
import { UpdateNotice, UpdatePill } from "../update/UpdateNotice";
import { LoadingScreen } from "./LoadingScreen";
import { LeaveForPublicSite, RequireAuth } from "./RequireAuth";

const LoginPage = lazy(() => import("../auth/LoginPage"));
const BrandedLoginPage = lazy(() => import("../auth/BrandedLoginPage"));
const MfaVerifyPage = lazy(() => import("../auth/secondFactorPages").then((m) => ({ default: m.MfaVerifyPage })));
const MfaSetupPage = lazy(() => import("../auth/secondFactorPages").then((m) => ({ default: m.MfaSetupPage })));
const ForgotPasswordPage = lazy(() => import("../auth/secondFactorPages").then((m) => ({ default: m.ForgotPasswordPage })));
const ResetPasswordPage = lazy(() => import("../auth/secondFactorPages").then((m) => ({ default: m.ResetPasswordPage })));
const MobileShell = lazy(() => import("../windows/MobileShell"));
const DetachedShell = lazy(() => import("../windows/DetachedShell"));
const ConsumerDashboard = lazy(() => import("../ConsumerDashboard"));

const guarded = (node: ReactNode, requireOnboarding = false) => <RequireAuth requireOnboarding={requireOnboarding}>{node}</RequireAuth>;

export function AppRoutes() {
  return (
    <>
      <UpdateNotice />
      <UpdatePill />
      <Suspense fallback={<LoadingScreen />}>
        <Routes>
          <Route path="/login" element={isDesktopApp() ? <LoginPage /> : <LeaveForPublicSite />} />
          <Route path="/login/:slug" element={<BrandedLoginPage />} />
          <Route path="/mfa/verify" element={<MfaVerifyPage />} />
          <Route path="/mfa/setup" element={<MfaSetupPage />} />
          <Route path="/forgot-password" element={<ForgotPasswordPage />} />
          <Route path="/reset-password/:token" element={<ResetPasswordPage />} />
          <Route path="/onboarding" element={guarded(null, true)} />
          <Route path="/m/:slug" element={guarded(<MobileShell />)} />
          <Route path="/detached/:panelType/:panelId" element={guarded(<DetachedShell />)} />
          <Route path="/" element={guarded(<ConsumerDashboard />)} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Routes>
      </Suspense>
    </>
  );
}
