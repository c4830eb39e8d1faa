// Connecting a service that takes an API key instead of a sign-in page.
import { useEffect, useRef, useState } from "react";
import { connectWithApiKey, failureMessage } from "../../queries/integrations";
import { Button, Glyph, IconButton, Modal, tones } from "../../ui/viewKit";

type Phase = "input" | "connecting" | "connected" | "error";

export function ApiKeyDialog({
  toolkit,
  name,
  onClose,
  onConnected,
}: {
  toolkit: string;
  name: string;
  onClose: () => void;
  onConnected: () => void;
}) {
  const [key, setKey] = useState("");
  const [shown, setShown] = useState(false);
  const [phase, setPhase] = useState<Phase>("input");
  const [error, setError] = useState("");
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  const submit = async () => {
    const k = key.trim();
    if (k === "" || phase === "connecting") return;
    setPhase("connecting");
    try {
      await connectWithApiKey(toolkit, k);
      setPhase("connected");
      closeTimer.current = setTimeout(() => {
        onClose();
        onConnected();
      }, 1_500);
    } catch (e) {
      setError(failureMessage(e) ?? "Connection failed");
      setPhase("error");
    }
  };

  return (
    <Modal label={`Connect ${name}`} title={`Connect Corvu OS to ${name}`} onClose={onClose}>
      {phase === "connected" ? (
        <div style={{ display: "flex", alignItems: "center", gap: 10, padding: "18px 0", color: tones.green, fontWeight: 600 }}>
          <Glyph name="check" size={20} /> {name} connected
        </div>
      ) : (
        <>
          <label className="wv-field">
            <span className="wv-field-label">API Key</span>
            <span style={{ position: "relative", display: "block" }}>
              <input
                className="wv-input"
                autoFocus
                type={shown ? "text" : "password"}
                value={key}
                placeholder={`Paste your ${name} API key...`}
                onChange={(e) => setKey(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && void submit()}
                style={{ paddingRight: 40 }}
              />
              <span style={{ position: "absolute", right: 4, top: 3 }}>
                <IconButton glyph={shown ? "eyeOff" : "eye"} label={shown ? "Hide key" : "Show key"} onClick={() => setShown(!shown)} />
              </span>
            </span>
          </label>
          <div className="wv-muted" style={{ marginBottom: 14 }}>
            Find this in your {name} account settings
          </div>
          {phase === "error" && (
            <div role="alert" style={{ color: tones.red, fontSize: 12.5, marginBottom: 12 }}>
              {error}
            </div>
          )}
          <div style={{ display: "flex", justifyContent: "flex-end" }}>
            <Button tone="accent" disabled={key.trim() === "" || phase === "connecting"} onClick={() => void submit()}>
              {phase === "connecting" ? (
                <>
                  <Glyph name="layers" size={12} style={{ animation: "wv-spin 0.9s linear infinite" }} /> Connecting...
                </>
              ) : (
                "Connect"
              )}
            </Button>
          </div>
        </>
      )}
    </Modal>
  );
}
