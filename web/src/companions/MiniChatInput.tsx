// A one-line request to the lead companion about what is on screen; the conversation runtime
// picks it up from "corvu-config-request".
import { useState, type CSSProperties } from "react";
import { Glyph } from "../views/common/ui";
import { fonts, palette } from "../shell/ui/tokens";

export function sendConfigRequest(source: string, message: string, metadata: Record<string, unknown> = {}): void {
  window.dispatchEvent(new CustomEvent("corvu-config-request", { detail: { ...metadata, source, message } }));
}

export function MiniChatInput({
  source,
  placeholder = "Ask Corvu to configure this...",
  metadata,
  onSent,
  indicatorColor = palette.accent,
  style,
}: {
  source: string;
  placeholder?: string;
  metadata?: Record<string, unknown>;
  onSent?: () => void;
  indicatorColor?: string;
  style?: CSSProperties;
}) {
  const [text, setText] = useState("");
  const send = () => {
    const message = text.trim();
    if (!message) return;
    sendConfigRequest(source, message, metadata);
    setText("");
    onSent?.();
  };
  return (
    <div className="cc-mini-chat" style={style}>
      <span className="cc-mini-dot" style={{ background: indicatorColor, boxShadow: `0 0 8px ${indicatorColor}` }} />
      <input
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            send();
          }
        }}
        style={{ fontFamily: fonts.sans }}
      />
      <button type="button" className="cc-icon-btn" aria-label="Send" onClick={send} disabled={!text.trim()}>
        <Glyph name="send" size={14} />
      </button>
    </div>
  );
}
