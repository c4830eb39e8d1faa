// The conversation drawer's transcript and composer alone, as the drawer lays them out, with the
// chat store on the window; the runner fills the store with an empty or a 2,000-message
// conversation, streams a reply and types, and times frames and keypress-to-paint for both.
import { createRoot } from "react-dom/client";
import "@fontsource/onest/latin-400.css";
import "@fontsource/onest/latin-600.css";
import "../../src/styles.css";
import { ChatComposer, useAttachments } from "../../src/companions/chat/ChatComposer";
import { ChatTranscript } from "../../src/companions/chat/ChatTranscript";
import { useChatStore } from "../../src/state/chat";

function Drawer() {
  const attachments = useAttachments("[drawer]");
  return (
    <aside className="drawer-panel chat-surface" aria-label="Conversation with Corvu" style={{ width: "min(420px, 94vw)" }}>
      <div className="drawer-inner">
        <ChatTranscript slug="corvu" name="Corvu" color="#FF6D00" />
        <div className="drawer-foot">
          <ChatComposer
            slug="corvu"
            name="Corvu"
            color="#FF6D00"
            voiceMode={false}
            tag="[drawer]"
            attachments={attachments}
            variant="drawer"
          />
        </div>
      </div>
    </aside>
  );
}

Object.assign(window, { __chatStore: useChatStore });
createRoot(document.getElementById("root")!).render(<Drawer />);
