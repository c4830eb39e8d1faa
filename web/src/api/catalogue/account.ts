// Sign-in, the user's own records, the first run and guided interviews.
import { getRefreshToken } from "../secureStorage";
import { del, get, patch, post, seg, type BodyRecord, type PathArg } from "./request";

const noAuth = { noAuth: true } as const;

export const auth = {
  signup: async <T = unknown>(record: BodyRecord) => post<T>("/auth/signup", record, noAuth),
  login: async <T = unknown>(record: BodyRecord) => post<T>("/auth/login", record, noAuth),
  /** Checks a password-reset token. */
  verify: async <T = unknown>(token: PathArg) => get<T>(`/auth/verify/${seg(token)}`, noAuth),
  refresh: async <T = unknown>(record: { refresh_token: string }) => post<T>("/auth/refresh", record, noAuth),
  forgotPassword: async <T = unknown>(record: { email: string }) => post<T>("/auth/forgot-password", record, noAuth),
  resetPassword: async <T = unknown>(record: { token: string; password: string; password_confirmation: string }) =>
    post<T>("/auth/reset-password", record, noAuth),
  changePassword: async <T = unknown>(record: BodyRecord) => post<T>("/auth/change-password", record),
  /** Sends no bearer token, so an expired session can still sign out without a refresh. */
  logout: async <T = unknown>(): Promise<T> => {
    const refreshToken = await getRefreshToken({ migrate: false });
    return post<T>("/auth/logout", refreshToken ? { refresh_token: refreshToken } : undefined, noAuth);
  },
  getBranding: async <T = unknown>(slug: PathArg) => get<T>(`/auth/branding/${seg(slug)}`, noAuth),
  mfaSetup: async <T = unknown>() => post<T>("/auth/mfa/setup"),
  mfaConfirm: async <T = unknown>(record: { code: string }) => post<T>("/auth/mfa/confirm", record),
  mfaVerify: async <T = unknown>(record: { mfa_token: string; code: string }) => post<T>("/auth/mfa/verify", record, noAuth),
  mfaDisable: async <T = unknown>(record: BodyRecord) => post<T>("/auth/mfa/disable", record),
  mfaEmailCode: async <T = unknown>(record: { mfa_token: string }) => post<T>("/auth/mfa/email-code", record, noAuth),
};

export const user = {
  getProfile: async <T = unknown>() => get<T>("/user/profile"),
  updateProfile: async <T = unknown>(record: BodyRecord) => patch<T>("/user/profile", record),
  getPreferences: async <T = unknown>() => get<T>("/user/preferences"),
  updatePreferences: async <T = unknown>(record: BodyRecord) => patch<T>("/user/preferences", record),
  getUsage: async <T = unknown>() => get<T>("/user/usage"),
  getConsent: async <T = unknown>() => get<T>("/user/consent"),
  updateConsent: async <T = unknown>(record: BodyRecord) => patch<T>("/user/consent", record),
  getAnalyticsConsent: async <T = unknown>() => get<T>("/user/analytics-consent"),
  updateAnalyticsConsent: async <T = unknown>(record: BodyRecord) => patch<T>("/user/analytics-consent", record),
  getNotifications: async <T = unknown>() => get<T>("/user/notifications"),
  updateNotifications: async <T = unknown>(record: BodyRecord) => patch<T>("/user/notifications", record),
  getToolApprovalConfig: async <T = unknown>() => get<T>("/user/tool-approval-config"),
  updateToolApprovalConfig: async <T = unknown>(record: BodyRecord) => patch<T>("/user/tool-approval-config", record),
  getConfigExport: async <T = unknown>(includeHistory = false) =>
    get<T>(includeHistory ? "/user/config-export?include_history=true" : "/user/config-export"),
  deleteAccount: async <T = unknown>() => del<T>("/user/account"),
  exportData: async <T = unknown>() => get<T>("/user/data-export"),
};

export const onboarding = {
  activateTeam: async <T = unknown>(record: { helper_names: readonly string[] } & BodyRecord) =>
    post<T>("/onboarding/activate-team", record),
  submitInterests: async <T = unknown>(record: { interests: readonly string[] } & BodyRecord) => post<T>("/onboarding/interests", record),
  getStatus: async <T = unknown>() => get<T>("/onboarding/status"),
  triggerFirstMessage: async <T = unknown>(record?: BodyRecord) => post<T>("/onboarding/first-message", record),
  /** Makes sure the main companion exists. */
  ensureCorvu: async <T = unknown>() => post<T>("/onboarding/ensure-corvu"),
};

export const interviews = {
  startOnboarding: async <T = unknown>() => post<T>("/interviews/onboarding/start"),
  respond: async <T = unknown>(record: BodyRecord) => post<T>("/interviews/onboarding/respond", record),
  getState: async <T = unknown>() => get<T>("/interviews/onboarding/state"),
  startCapabilityMapping: async <T = unknown>() => post<T>("/interviews/capability-mapping/start"),
  startBehavior: async <T = unknown>() => post<T>("/interviews/behavior/start"),
  resume: async <T = unknown>(id: PathArg) => get<T>(`/interviews/${seg(id)}`),
  complete: async <T = unknown>(id: PathArg) => post<T>(`/interviews/${seg(id)}/complete`),
};
