// A one-line field that asks the main companion to change the thing beside it. It only raises
// "corvu-config-request"; the conversation runtime turns that into a message and the reply shows
// in the main companion's chat.
import { forwardRef, useState, type KeyboardEvent } from "react";
import { fonts } from "./tokens";
import { hexToRgba } from "../state/stages";
import { ArrowIcon, useLaunch } from "./launch";

export const CONFIG_REQUEST_EVENT = "corvu-config-request";

// Keys of the metadata come last, so a metadata `message` or `source` wins.
export function sendConfigRequest(source: string, message: string, metadata: Record<string, unknown> = {}): void {
  window.dispatchEvent(new CustomEvent(CONFIG_REQUEST_EVENT, { detail: { source, message, ...metadata } }));
}

export interface MiniChatInputProps {
  source: string;
  placeholder?: string;
  metadata?: Record<string, unknown>;
  onSent?: () => void;
  indicatorColor?: string;
  // A holder that fills or keeps the text itself (the dashboard's set-up panel) passes both.
  value?: string;
  onValueChange?: (text: string) => void;
}

export const MiniChatInput = forwardRef<HTMLInputElement, MiniChatInputProps>(function MiniChatInput(
  { source, placeholder = "Ask Corvu to configure this...", metadata = {}, onSent, indicatorColor = "#FF6D00", value, onValueChange },
  ref,
) {
  const [own, setOwn] = useState("");
  const text = value ?? own;
  const setText = onValueChange ?? setOwn;
  const [focused, setFocused] = useState(false);
  const { launching, launch } = useLaunch();
  const hasText = text.trim() !== "";

  const send = () => {
    const message = text.trim();
    if (!message) return;
    launch();
    sendConfigRequest(source, message, metadata);
    setText("");
    onSent?.();
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      send();
    }
  };

  const lit = focused || text !== "";
  return (
    <div
      className="mini-chat-input"
      style={{
        display: "flex",
        alignItems: "center",
        gap: 6,
        padding: "4px 4px 4px 8px",
        borderRadius: 8,
        background: "rgba(0,0,0,0.45)",
        border: `1px solid ${lit ? hexToRgba(indicatorColor, 0.5) : "rgba(255,255,255,0.08)"}`,
        boxShadow: focused ? `0 0 12px ${hexToRgba(indicatorColor, 0.25)}` : "none",
        transition: "border-color 0.15s, box-shadow 0.15s",
      }}
    >
      <span aria-hidden="true" style={{ width: 5, height: 5, borderRadius: 1, background: indicatorColor, flex: "none" }} />
      <input
        ref={ref}
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={onKey}
        style={{
          flex: 1,
          minWidth: 0,
          background: "transparent",
          border: "none",
          outline: "none",
          color: "rgba(255,255,255,0.86)",
          fontSize: 10,
          fontFamily: fonts.sans,
        }}
      />
      <button
        type="button"
        aria-label="Send"
        disabled={!hasText}
        onClick={send}
        className="chat-send-plain"
        style={{ color: hasText ? indicatorColor : "rgba(255,255,255,0.25)" }}
      >
        <ArrowIcon launching={launching} size={12} />
      </button>
    </div>
  );
});

export default MiniChatInput;
