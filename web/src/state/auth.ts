// The sign-in state of this window: tokens in storage, the user record, sign-in, sign-out and
// the restore at window start.
import { create } from "zustand";
import { auth, user as userApi } from "../api/catalogue/account";
import {
  AUTH_EXPIRED_EVENT,
  clearStoredJwt,
  ensureFreshJwt,
  getStoredJwt,
  setStoredJwt,
  startProactiveRefresh,
  startWakeRefresh,
  stopProactiveRefresh,
  tryRefreshToken,
} from "../api/client";
import { deleteRefreshToken, getRefreshToken, setRefreshToken } from "../api/secureStorage";
import { killAllSessions } from "../native/commands";
import { useChatStore } from "./chat";

export const USER_KEY = "corvu_user";
export const ONBOARDING_CACHE_KEY = "corvu_onboarding_cache";

export interface UserRecord {
  email?: string;
  email_verified?: boolean;
  onboarding_complete?: boolean;
  [key: string]: unknown;
}

export interface AuthState {
  jwt: string | null;
  user: UserRecord | null;
  isAuthenticated: boolean;
  isLoading: boolean;
  login: (jwt: string, refreshToken: string, user: UserRecord) => void;
  logout: (options?: { skipServer?: boolean }) => void;
  hydrate: () => Promise<void>;
  setUser: (user: UserRecord) => void;
}

function store(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    /* storage unavailable */
  }
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storedUser(): UserRecord | null | "unparsable" {
  const text = read(USER_KEY);
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as UserRecord) : "unparsable";
  } catch {
    return "unparsable";
  }
}

function startRefreshTimers(): void {
  startProactiveRefresh();
  startWakeRefresh();
}

/** Preferences that other stores restore; any failure is ignored. */
async function loadPreferences(): Promise<void> {
  try {
    const prefs = await userApi.getPreferences<Record<string, unknown> | undefined>();
    if (prefs && "voice_mode" in prefs) {
      const { useVoiceStore } = await import("./voice");
      useVoiceStore.getState().applyPushToTalkPreference(prefs.voice_mode === "push_to_talk");
    }
    const { useWorldLookStore } = await import("./worldLook");
    useWorldLookStore.getState().hydrate(prefs?.world_look);
  } catch {
    /* preferences are a nicety */
  }
}

async function fetchProfile(): Promise<UserRecord> {
  const reply = await userApi.getProfile<{ user?: UserRecord } | undefined>();
  if (!reply || !reply.user || typeof reply.user !== "object") throw new Error("The profile reply had no user.");
  return reply.user;
}

export const useAuthStore = create<AuthState>((set, get) => ({
  jwt: null,
  user: null,
  isAuthenticated: false,
  isLoading: true,

  login(jwt, refreshToken, user) {
    setStoredJwt(jwt);
    void setRefreshToken(refreshToken);
    store(USER_KEY, JSON.stringify(user));
    set({ jwt, user, isAuthenticated: true, isLoading: false });
    startRefreshTimers();
  },

  logout(options = {}) {
    stopProactiveRefresh();
    // Started before the token deletion below so that it still reads the refresh token.
    if (!options.skipServer) void auth.logout().catch(() => undefined);
    void killAllSessions();
    useChatStore.getState().reset();
    clearStoredJwt();
    void deleteRefreshToken();
    store(USER_KEY, null);
    store(ONBOARDING_CACHE_KEY, null);
    set({ jwt: null, user: null, isAuthenticated: false, isLoading: false });
  },

  async hydrate() {
    const jwt = getStoredJwt();
    const refresh = await getRefreshToken();
    if (!jwt || !refresh) {
      set({ isLoading: false });
      return;
    }
    set({ jwt });
    const fresh = await ensureFreshJwt();
    if (fresh === "invalid") {
      get().logout();
      return;
    }
    const cached = storedUser();
    if (cached && cached !== "unparsable") {
      set({ user: cached, isAuthenticated: true, isLoading: false });
      startRefreshTimers();
      void loadPreferences();
      return;
    }
    if (cached === "unparsable") store(USER_KEY, null);
    try {
      const user = await fetchProfile();
      set({ user, isAuthenticated: true, isLoading: false });
      void loadPreferences();
      startRefreshTimers();
      return;
    } catch {
      /* one refresh and one more try below */
    }
    if ((await tryRefreshToken()) === "invalid") {
      get().logout();
      return;
    }
    try {
      const user = await fetchProfile();
      set({ user, isAuthenticated: true, isLoading: false });
    } catch {
      const again = storedUser();
      set((s) => ({ user: again && again !== "unparsable" ? again : s.user, isAuthenticated: true, isLoading: false }));
    }
    startRefreshTimers();
  },

  setUser(user) {
    store(USER_KEY, JSON.stringify(user));
    set({ user });
  },
}));

let expiryInstalled = false;

/** Signs the window out (with the server sign-out) when the session can no longer be renewed. */
export function installAuthExpiredListener(): void {
  if (expiryInstalled) return;
  expiryInstalled = true;
  window.addEventListener(AUTH_EXPIRED_EVENT, () => useAuthStore.getState().logout());
}
