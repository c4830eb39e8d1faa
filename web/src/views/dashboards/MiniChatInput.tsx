// A one-line request to the main companion: the text goes out as "corvu-config-request".
import { forwardRef, useState } from "react";
import { Glyph } from "../common/ui";

export interface MiniChatInputProps {
  source: string;
  placeholder?: string;
  metadata?: Record<string, unknown>;
  onSent?: () => void;
  indicatorColor?: string;
  value?: string;
  onValueChange?: (v: string) => void;
}

export const MiniChatInput = forwardRef<HTMLInputElement, MiniChatInputProps>(function MiniChatInput(
  { source, placeholder = "Ask Corvu to configure this...", metadata = {}, onSent, indicatorColor = "#FF6D00", value, onValueChange },
  ref,
) {
  const [own, setOwn] = useState("");
  const text = value ?? own;
  const setText = onValueChange ?? setOwn;
  const send = () => {
    const message = text.trim();
    if (message === "") return;
    window.dispatchEvent(new CustomEvent("corvu-config-request", { detail: { source, message, ...metadata } }));
    setText("");
    onSent?.();
  };
  return (
    <div className="dash-chat">
      <span className="dash-chat-dot" style={{ background: indicatorColor }} />
      <input
        ref={ref}
        className="dash-chat-input"
        aria-label={placeholder}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && send()}
      />
      <button type="button" className="wv-icon-btn" aria-label="Send" onClick={send}>
        <Glyph name="send" size={13} />
      </button>
    </div>
  );
});
