// A companion's chat in a window of its own: the header with the stream's state, the transcript,
// the composer and the AI disclosure. The window runs its own page, runtime and stores.
import { agentAccentHex } from "../../state/orbTheme";
import { useChatStore } from "../../state/chat";
import { useConversationRuntime } from "../../services/conversation/runtime";
import { hexToRgba } from "../../state/stages";
import { useVoiceStore } from "../../state/voice";
import { findCompanionPlace, useSwarmStore, type WorldEntry } from "../../state/world";
import { AttachmentChips, ChatComposer, DropSurface, LocalLoginExpiredBanner, useAttachments } from "./ChatComposer";
import { accentFor } from "./ChatMessage";
import { ChatTranscript } from "./ChatTranscript";
import { useCompanionList } from "./companionList";
import { ChatRuntimeContext } from "./runtime";
import { useProcessStageTracker } from "./useProcessStageTracker";
import "./chat.css";

export interface PanelCompanion {
  entry: WorldEntry | null;
  slug: string;
  name: string;
  color: string;
}

/** The companion a pop-out shows: the one asked for, else the one in focus; a place shows Corvu. */
export function resolvePanelCompanion(entries: readonly WorldEntry[], focusIndex: number, companionId?: string): PanelCompanion {
  const asked = findCompanionPlace(entries, companionId);
  // The docked conversation pops out as "corvu": the lead, who is pinned and so no place of the world.
  if (!asked && companionId?.toLowerCase() === "corvu") return { entry: null, slug: "corvu", name: "Corvu", color: accentFor("corvu") };
  const entry = asked ?? entries[focusIndex] ?? null;
  if (entry?.kind === "brain" || entry?.kind === "marketplace") return { entry, slug: "corvu", name: "Corvu", color: accentFor("corvu") };
  const name = entry?.label ?? "Corvu";
  return { entry, slug: name.toLowerCase(), name, color: agentAccentHex(entry?.id ?? "corvu") };
}

export function ChatPanel({ companionId }: { companionId?: string }) {
  const entries = useSwarmStore((s) => s.orchestrators);
  const focus = useSwarmStore((s) => s.focusIndex);
  const { entry, slug, name, color } = resolvePanelCompanion(entries, focus, companionId);
  const ws = useChatStore((s) => s.wsStatus);
  const voiceMode = useVoiceStore((s) => {
    const id = (s as unknown as { voiceCompanionId?: string | null }).voiceCompanionId ?? null;
    return entry !== null && id === entry.id;
  });
  const attachments = useAttachments("[chat]");
  useCompanionList("[chat]");
  useProcessStageTracker();
  const runtime = useConversationRuntime();

  const dot =
    ws === "connected"
      ? { background: color, boxShadow: `0 0 6px ${hexToRgba(color, 0.8)}` }
      : ws === "connecting"
        ? { background: "#f59e0b" }
        : { background: "rgba(255,255,255,0.2)" };
  return (
    <ChatRuntimeContext.Provider value={runtime}>
      <DropSurface attachments={attachments} className="chat-panel chat-surface">
        <header className="chat-panel-header">
          <span className="chat-panel-name" style={{ color }}>
            {name}
          </span>
          <span className="chat-panel-dot" title={`WebSocket: ${ws}`} style={dot} data-status={ws} />
        </header>
        <ChatTranscript slug={slug} name={name} color={color} hintSize={10} />
        <div className="chat-panel-foot">
          <AttachmentChips attachments={attachments} />
          <LocalLoginExpiredBanner slug={slug} />
          <ChatComposer
            slug={slug}
            name={name}
            color={color}
            voiceMode={voiceMode}
            tag="[chat]"
            attachments={attachments}
            variant="popout"
            connected={ws === "connected"}
          />
          <div className="chat-panel-disclosure" aria-label="AI disclosure">
            AI-generated · responses may be inaccurate
          </div>
        </div>
      </DropSurface>
    </ChatRuntimeContext.Provider>
  );
}

export default ChatPanel;
