// The notice for an account that runs its companions on the user's own model key but has none.
import { useEffect, useRef, useState } from "react";
import { useAuthStore } from "../state/auth";
import { TOP_NOTICE_ATTR } from "../state/cornerStack";
import { useNotificationStore } from "../state/notifications";
import { useSettingsStore } from "../state/settings";
import { BYO_NOTICE_BOTTOM_VAR, NOTICE_BOTTOM_VAR, usePublishedBottom, useTopEdgeVars } from "../state/toasts";

const dismissedKey = (id: string) => `corvu_byo_notice_dismissed:${id}`;

export function byoTexts(inferenceMode: unknown): { title: string; body: string } {
  return inferenceMode === "claude_code"
    ? {
        title: "API key needed for voice",
        body: "Chat runs on your Claude Code, but voice and background work need your Anthropic key — add it in Settings.",
      }
    : { title: "API key needed", body: "Your companions can't respond until your Anthropic API key is in — add it in Settings." };
}

export function ByoKeyNotice({ onOpenSettings }: { onOpenSettings: () => void }) {
  const user = useAuthStore((s) => s.user);
  const id = typeof user?.id === "string" ? user.id : "";
  const needed = user?.billing_mode === "byo" && user?.byo_key_set === false;
  const [dismissed, setDismissed] = useState(() => {
    try {
      return id !== "" && localStorage.getItem(dismissedKey(id)) === "1";
    } catch {
      return false;
    }
  });
  const { title, body } = byoTexts(user?.inference_mode ?? "all_api");
  const ref = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (user && !needed && id) {
      try {
        localStorage.removeItem(dismissedKey(id));
      } catch {
        /* nothing stored */
      }
    }
  }, [user, needed, id]);

  useEffect(() => {
    if (!needed) return;
    useNotificationStore.getState().push({
      id: "byo-key-missing",
      type: "info",
      agentName: "Corvu",
      summary: `${title} — ${body}`,
      timestamp: new Date().toISOString(),
    });
  }, [needed, title, body]);

  const shown = needed && !dismissed && user?.onboarding_complete === true;
  usePublishedBottom(ref, shown, BYO_NOTICE_BOTTOM_VAR);
  // Below the world-off notice while both show (shell.css).
  const edges = useTopEdgeVars(NOTICE_BOTTOM_VAR);
  if (!shown) return null;
  const dismiss = () => {
    setDismissed(true);
    try {
      if (id) localStorage.setItem(dismissedKey(id), "1");
    } catch {
      /* dismissed for this session */
    }
  };
  return (
    <div ref={ref} className="byo-notice" role="status" style={edges} {...{ [TOP_NOTICE_ATTR]: "" }}>
      <div>
        <div className="byo-title">{title}</div>
        <div className="byo-body">{body}</div>
      </div>
      <button
        type="button"
        className="consent-button consent-allow"
        onClick={() => {
          dismiss();
          // The key pane is where the missing key goes in (and where chat can move to Claude Code).
          useSettingsStore.getState().setSection("key");
          onOpenSettings();
        }}
      >
        Open Settings
      </button>
      <button type="button" className="notif-close-inline" aria-label="Dismiss" onClick={dismiss}>
        ✕
      </button>
    </div>
  );
}
