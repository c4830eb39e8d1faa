// One entry of a chat transcript: the user's bubble, a companion's reply with its steps and
// chips, a one-line status, an automation line or a card inviting the user to connect an app.
import { memo, useEffect, useRef, useState, type CSSProperties } from "react";
import { createWebviewWindow, isDesktopApp, WEBVIEW_WINDOW_OPTIONS, windowChange, windowQuery } from "../../queries/desktop";
import { fetchConnections, startConnect } from "../../queries/integrations";
import { agentAccentHex } from "../../state/orbTheme";
import { validateExternalUrl } from "../../ui/safeHref";
import { palette } from "../../ui/tokens";
import { useAuthStore } from "../../state/auth";
import { useChatStore, type Message } from "../../state/chat";
import { faviconUrl } from "../../state/panels";
import { hexToRgba } from "../../state/stages";
import { GlowButton } from "./GlowButton";
import { ChatIcon } from "./icons";
import { automationLabel, nameInText, relativeTime, sourceName, statusHidden } from "./messageText";
import { ArtifactChips, StepTrail, useTicker } from "./StepTrail";
import "./chat.css";

export const CONNECT_POLL_MS = 1500;
export const CONNECT_POLL_LIMIT_MS = 5 * 60_000;

const BADGES: Record<string, { text?: string; color: string }> = {
  telegram: { text: "TG", color: "rgba(42,171,238,0.7)" },
  voice: { color: "rgba(168,85,247,0.75)" },
  dashboard: { text: "DB", color: "rgba(255,140,66,0.5)" },
};

function ChannelBadge({ channel }: { channel?: string }) {
  const b = channel ? BADGES[channel] : undefined;
  if (!b) return null;
  if (channel === "voice")
    return (
      <span role="img" aria-label="Spoken" title="Spoken aloud" style={{ display: "inline-flex", color: b.color }}>
        <ChatIcon name="mic" size={10} />
      </span>
    );
  return (
    <span style={{ fontFamily: "JetBrains Mono, monospace", fontSize: 8, fontWeight: 700, color: b.color, letterSpacing: "0.06em" }}>
      {b.text}
    </span>
  );
}

export function accentFor(slug: string): string {
  return slug === "corvu" ? palette.accent : agentAccentHex(slug);
}

function useUserInitial(): string {
  const name = useAuthStore((s) => {
    const n = s.user?.name;
    return typeof n === "string" ? n.trim() : "";
  });
  return name ? name[0]!.toUpperCase() : "?";
}

function Tile({ letter, color, label, streaming }: { letter: string; color: string; label?: string; streaming?: boolean }) {
  return (
    <span
      role={label ? "img" : undefined}
      aria-label={label}
      className={streaming ? "chat-tile-live chat-motion" : undefined}
      style={
        {
          width: 24,
          height: 24,
          flex: "none",
          borderRadius: 7,
          display: "grid",
          placeItems: "center",
          fontSize: 11,
          fontWeight: 700,
          color,
          background: hexToRgba(color, 0.12),
          border: `1px solid ${hexToRgba(color, 0.35)}`,
          ["--tile-glow"]: hexToRgba(color, 0.55),
        } as CSSProperties
      }
    >
      {letter}
    </span>
  );
}

function StatusLine({ message, accent }: { message: Message; accent: string }) {
  const phase = message.statusPhase ?? "executing";
  const failed = phase === "failed";
  const named = nameInText(message.content);
  const color = failed ? "#EF4444" : named ? agentAccentHex(named) : accent;
  const running = phase === "executing" || phase === "reviewing";
  return (
    <div className="chat-status" data-testid="status-line">
      <span className="chat-status-marker">
        {failed ? (
          <ChatIcon name="x" size={11} color={color} />
        ) : running ? (
          <span
            className="chat-motion"
            style={{
              width: 8,
              height: 8,
              borderRadius: 2,
              background: color,
              animation: "chat-pulse 1.2s ease-in-out infinite",
              display: "inline-block",
            }}
          />
        ) : (
          <ChatIcon name="check" size={11} color={color} />
        )}
      </span>
      <div style={{ minWidth: 0 }}>
        {phase === "received" ? (
          <>
            <div style={{ color: "rgba(255,255,255,0.8)" }}>{`Task received from ${message.configSource || "Corvu"}`}</div>
            <div style={{ color: "rgba(255,255,255,0.45)" }}>{message.content}</div>
          </>
        ) : (
          <div style={{ color: failed ? "#EF4444" : "rgba(255,255,255,0.8)" }}>{message.content}</div>
        )}
        {message.artifacts && message.artifacts.length > 0 && <ArtifactChips artifacts={message.artifacts} accentColor={accent} />}
      </div>
    </div>
  );
}

/** Polls the integration list until the toolkit is connected, the window is gone or time runs out. */
function pollConnection(toolkit: string, isGone: () => Promise<boolean>, onConnected: () => void): () => void {
  const started = Date.now();
  let stopped = false;
  const timer = setInterval(() => {
    if (stopped) return;
    if (Date.now() - started >= CONNECT_POLL_LIMIT_MS) return stop();
    void (async () => {
      if (await isGone()) return stop();
      const list = await fetchConnections().catch(() => []);
      if (!stopped && list.some((c) => c.composio_toolkit === toolkit && c.status === "connected")) {
        stop();
        onConnected();
      }
    })();
  }, CONNECT_POLL_MS);
  function stop() {
    stopped = true;
    clearInterval(timer);
  }
  return stop;
}

async function openOauthWindow(toolkit: string, displayName: string, url: string): Promise<() => void> {
  if (!isDesktopApp()) {
    const popup = window.open(url, "corvu-oauth", "width=600,height=700");
    return pollConnection(
      toolkit,
      async () => popup?.closed === true,
      () => popup?.close(),
    );
  }
  const label = `oauth-${toolkit}-${Date.now()}`;
  const place = { x: undefined as number | undefined, y: undefined as number | undefined };
  try {
    const [pos, size, scale] = await Promise.all([
      windowQuery<{ x: number; y: number }>("outer_position"),
      windowQuery<{ width: number; height: number }>("outer_size"),
      windowQuery<number>("scale_factor"),
    ]);
    const s = scale || 1;
    place.x = Math.round(pos.x / s + (size.width / s - 480) / 2);
    place.y = Math.round(pos.y / s + (size.height / s - 640) / 2);
  } catch {
    /* the shell centres the window itself */
  }
  await createWebviewWindow(label, {
    url,
    title: `Connect ${displayName}`,
    width: 480,
    height: 640,
    ...(place.x !== undefined ? { x: place.x, y: place.y } : {}),
    resizable: false,
    alwaysOnTop: true,
    ...WEBVIEW_WINDOW_OPTIONS,
  });
  return pollConnection(
    toolkit,
    () =>
      windowQuery<boolean>("is_visible", label).then(
        () => false,
        () => true,
      ),
    () => void windowChange("close", undefined, label).catch(() => undefined),
  );
}

function ConnectCard({ message, accent }: { message: Message; accent: string }) {
  const card = message.integrationConnect!;
  const [logoFailed, setLogoFailed] = useState(false);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const connect = async () => {
    try {
      const reply = await startConnect(card.toolkit);
      const url = reply.auth_url;
      if (!url) return;
      // The address comes from the cloud's reply: only https (or http on this machine) is opened.
      validateExternalUrl(url);
      stop.current?.();
      stop.current = await openOauthWindow(card.toolkit, card.displayName, url);
    } catch {
      /* a connect that can't start leaves the card as it is */
    }
  };
  const initial = (message.agentSlug || "c")[0]!.toUpperCase();
  return (
    <div className="chat-connect" data-testid="connect-card">
      <Tile letter={initial} color={accent} />
      {!logoFailed && (
        <img
          src={card.logoUrl || faviconUrl(`${card.toolkit}.com`, 256)}
          alt=""
          width={24}
          height={24}
          style={{ borderRadius: 6 }}
          onError={() => setLogoFailed(true)}
        />
      )}
      <span style={{ flex: 1, fontSize: 12, color: "rgba(255,255,255,0.86)" }}>{`Connect ${card.displayName}`}</span>
      <GlowButton compact color={accent} onClick={() => void connect()}>
        Connect
      </GlowButton>
    </div>
  );
}

function AutomationLine({ message }: { message: Message }) {
  const [open, setOpen] = useState(false);
  const hasText = message.content.trim() !== "";
  return (
    <div className="chat-automation" data-testid="automation-line">
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <span style={{ width: 6, height: 6, borderRadius: "50%", background: "#FF6D00", flex: "none" }} />
        <span className="chat-caps">Automation ran</span>
        <span style={{ color: "rgba(255,255,255,0.7)", fontSize: 11, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>
          {automationLabel(message.configSourceLabel)}
        </span>
        {hasText && (
          <button type="button" className="chat-pill" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
            {open ? "Hide" : "What she was told"}
          </button>
        )}
      </div>
      {open && hasText && <div className="chat-automation-box">{message.content}</div>}
    </div>
  );
}

/** Only messages that carry a caption follow the store, so a long transcript adds no readers. */
function QueuedCaption({ message }: { message: Message }) {
  const shown = useChatStore((s) => {
    const list = s.messages[message.agentSlug];
    return list?.[list.length - 1]?.id === message.id && !(message.agentSlug in s.streamingTexts);
  });
  return shown ? <div className="chat-caption">{message.queuedCaption}</div> : null;
}

function UserMessage({ message, time }: { message: Message; time: string }) {
  const initial = useUserInitial();
  const label = message.configSourceLabel || (message.configSource ? sourceName(message.configSource) : "");
  return (
    <div className="chat-user" data-testid="user-message">
      <div style={{ display: "flex", flexDirection: "column", alignItems: "flex-end", gap: 4, maxWidth: "85%", minWidth: 0 }}>
        {label && (
          <span className="chat-source">
            <span className="chat-source-badge">C</span>
            {label}
          </span>
        )}
        {message.attachments && message.attachments.length > 0 && (
          <div style={{ display: "flex", flexWrap: "wrap", gap: 4, justifyContent: "flex-end" }}>
            {message.attachments.map((a) => (
              <span key={a.id} className="chat-attachment">
                <ChatIcon name="file" size={11} />
                <span style={{ maxWidth: 120, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{a.name}</span>
                <span style={{ color: "rgba(255,255,255,0.45)" }}>{`${Math.round(a.size / 1024)}KB`}</span>
              </span>
            ))}
          </div>
        )}
        <div className="chat-bubble">{message.content}</div>
        <div className="chat-meta">
          <ChannelBadge channel={message.channel} />
          <span>{time}</span>
        </div>
        {message.queuedCaption && <QueuedCaption message={message} />}
      </div>
      <Tile letter={initial} color={palette.brainBlue} label={`You (${initial})`} />
    </div>
  );
}

/** The newest revealed character at the reveal's opacity; read only by the streaming reply. */
function LeadingChar({ char }: { char: string }) {
  const opacity = useChatStore((s) => s._leadingCharOpacity ?? 1);
  return <span style={{ opacity, transition: "opacity 60ms linear" }}>{char}</span>;
}

function AssistantMessage({
  message,
  isStreaming,
  accent,
  time,
}: {
  message: Message;
  isStreaming: boolean;
  accent: string;
  time: string;
}) {
  const text = message.content;
  const initial = (message.agentSlug || "c")[0]!.toUpperCase();
  return (
    <div className="chat-assistant" data-testid={isStreaming ? "streaming-reply" : "assistant-message"}>
      {message.toolTrail && message.toolTrail.length > 0 && <StepTrail acks={message.toolTrail} />}
      <div style={{ display: "flex", gap: 10, alignItems: "flex-start" }}>
        <Tile letter={initial} color={accent} streaming={isStreaming} />
        <div className="chat-reply" style={{ minWidth: 0, flex: 1 }}>
          {isStreaming ? (
            <>
              {text.slice(0, -1)}
              <LeadingChar char={text.slice(-1)} />
              <span className="chat-caret chat-motion" style={{ background: accent }} />
            </>
          ) : (
            <>
              {text}
              <span className="chat-time-float">
                <ChannelBadge channel={message.channel} /> {time}
              </span>
            </>
          )}
          {!isStreaming && message.artifacts && message.artifacts.length > 0 && (
            <ArtifactChips artifacts={message.artifacts} accentColor={accent} />
          )}
        </div>
      </div>
    </div>
  );
}

export const ChatMessage = memo(function ChatMessage({ message, isStreaming = false }: { message: Message; isStreaming?: boolean }) {
  const now = useTicker(true, 30_000);
  const accent = accentFor(message.agentSlug);
  const time = relativeTime(message.timestamp, now);
  if (message.channel === "status") {
    if (statusHidden(message.content, message.botAck)) return null;
    return <StatusLine message={message} accent={accent} />;
  }
  if (message.channel === "integration_connect" && message.integrationConnect) return <ConnectCard message={message} accent={accent} />;
  if (message.role === "user") {
    if (message.configSource === "automation") return <AutomationLine message={message} />;
    return <UserMessage message={message} time={time} />;
  }
  return <AssistantMessage message={message} isStreaming={isStreaming} accent={accent} time={time} />;
});

export default ChatMessage;
