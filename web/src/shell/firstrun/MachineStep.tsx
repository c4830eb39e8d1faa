// The first run's machine step: pick the browser Corvu may use (machine access goes on with the
// pick), pair the browser bridge by its code, and check the microphone.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { EXTENSION_LISTING_URL } from "../../config";
import {
  browserDefault,
  chromiumPairingCode,
  chromiumStatus,
  isDesktopApp,
  listenForBrowserExtension,
  microphoneRequest,
  microphoneStatus,
  openMicrophoneSettings,
  platformWords,
  shellOpen,
  useHostOs,
  type ChromiumStatus,
  type HostOs,
} from "../../queries/desktop";
import { MACHINE_ACCESS_KEY, enableMachineAccess, fetchMachineAccess, isMachineAccessKey } from "../../queries/firstRun";
import { GlyphButton } from "../../ui/GlyphButton";
import { StepHeader } from "./StepHeader";

export interface MachineResult {
  gaps: boolean;
  browserOnly?: boolean;
}

const POLL_MS = 1_500;
const ENABLE_RECHECK_MS = 1_200;
const PAIRING_FAILED = "Couldn't start the browser connection — is another copy of Corvu OS running?";

function Badge({ tone, label }: { tone: "green" | "amber" | "muted"; label: string }) {
  return (
    <span className={`fr-badge ${tone}`}>
      <span className="fr-badge-dot" aria-hidden="true" />
      {label}
    </span>
  );
}

async function readMicrophone(): Promise<boolean> {
  try {
    return (await microphoneStatus()) === true;
  } catch {
    return false;
  }
}

function MicrophoneRow({ onStatus }: { onStatus: (v: boolean | null) => void }) {
  const [status, setStatus] = useState<boolean | null>(null);
  const recheck = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    let live = true;
    const read = async () => {
      const v = await readMicrophone();
      if (live) setStatus(v);
    };
    void read();
    const timer = setInterval(() => void read(), POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      if (recheck.current) clearTimeout(recheck.current);
    };
  }, []);
  useEffect(() => onStatus(status), [status, onStatus]);
  const enable = async () => {
    await microphoneRequest().catch(() => undefined);
    if (recheck.current) clearTimeout(recheck.current);
    recheck.current = setTimeout(() => {
      void readMicrophone().then((v) => {
        setStatus(v);
        if (!v) void openMicrophoneSettings().catch(() => undefined);
      });
    }, ENABLE_RECHECK_MS);
  };
  const words = platformWords();
  return (
    <div className="fr-row">
      <div className="fr-row-text">
        <div className="fr-row-title">Hearing you</div>
        <div className="fr-row-body">The microphone — so you can just talk to Corvu, and she can greet you out loud.</div>
      </div>
      <div className="fr-row-side">
        {status === true ? (
          <Badge tone="green" label="On" />
        ) : status === null ? (
          <Badge tone="muted" label="Checking" />
        ) : (
          <>
            <button type="button" className="fr-accent-button" onClick={() => void enable()}>
              Enable
            </button>
            <button type="button" className="fr-secondary-button" onClick={() => void openMicrophoneSettings().catch(() => undefined)}>
              {words.settingsApp} ↗
            </button>
          </>
        )}
      </div>
    </div>
  );
}

function PairingRow({
  accessOn,
  status,
  onStatus,
}: {
  accessOn: boolean;
  status: ChromiumStatus | null;
  onStatus: (s: ChromiumStatus) => void;
}) {
  const [code, setCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!accessOn) return;
    let live = true;
    let unlisten: (() => void) | null = null;
    chromiumPairingCode()
      .then((c) => {
        if (!live) return;
        setCode(String(c));
        setError(null);
      })
      .catch(
        (e: unknown) =>
          live && setError(typeof e === "string" && e.trim() !== "" ? e : e instanceof Error && e.message ? e.message : PAIRING_FAILED),
      );
    chromiumStatus()
      .then((s) => live && onStatus(s))
      .catch(() => undefined);
    void listenForBrowserExtension((s) => live && onStatus(s)).then((u) => {
      if (live) unlisten = u;
      else u();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, [accessOn, onStatus]);
  const connected = status?.connected === true;
  const browser = status?.browser ? status.browser.charAt(0).toUpperCase() + status.browser.slice(1) : "Browser";
  return (
    <div className="fr-panel">
      <div className="fr-row">
        <div className="fr-row-text">
          <div className="fr-row-title">The Corvu OS Browser Bridge</div>
          <div className="fr-row-body">
            A small extension that lets Corvu use the browser you're already signed into. Install it, then pair it with the code below.
          </div>
        </div>
        <div className="fr-row-side">
          {connected ? (
            <Badge tone="green" label={`${browser} paired`} />
          ) : (
            <button
              type="button"
              className="fr-secondary-button"
              onClick={() => void shellOpen(EXTENSION_LISTING_URL).catch(() => undefined)}
            >
              Get the extension ↗
            </button>
          )}
        </div>
      </div>
      {connected ? null : (
        <div className="fr-pairing">
          <span className="fr-label">Pairing code</span>
          {error ? (
            <span className="fr-error">{error}</span>
          ) : !accessOn || code === null ? (
            <Badge tone="muted" label="Starting" />
          ) : (
            <span className="fr-code" aria-label="Pairing code">
              {code}
            </span>
          )}
          <span className="fr-hint">Click the extension's icon, paste the code, press Pair. This finishes on its own.</span>
        </div>
      )}
    </div>
  );
}

/**
 * The label of the browser card: on Windows "Edge or Chrome"; on Linux the Chromium-family browser
 * the desktop opens links with, as the native side recognises it (Debian, Flatpak or Snap builds),
 * else the family's name; elsewhere "Chrome".
 */
export function browserCardLabel(os: HostOs, defaultBrowser: { name: string; engine: string } | null): string {
  if (os === "windows") return "Edge or Chrome";
  if (os !== "linux") return "Chrome";
  if (defaultBrowser?.engine === "chromium" && defaultBrowser.name.trim() !== "") return defaultBrowser.name;
  return "Chromium or Chrome";
}

function useBrowserCardLabel(desktop: boolean): string {
  const os = useHostOs();
  const [found, setFound] = useState<{ name: string; engine: string } | null>(null);
  useEffect(() => {
    if (!desktop || os !== "linux") return;
    let live = true;
    browserDefault().then(
      (b) => live && setFound(b),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [desktop, os]);
  return browserCardLabel(os, found);
}

export function MachineStep({ onEnd, onBack }: { onEnd: (r: MachineResult) => void; onBack?: () => void }) {
  const desktop = isDesktopApp();
  const words = platformWords();
  const queryClient = useQueryClient();
  const access = useQuery({ queryKey: MACHINE_ACCESS_KEY, queryFn: fetchMachineAccess, enabled: desktop, retry: false });
  const accessOn = access.data?.enabled === true;
  const [chosen, setChosen] = useState<string[]>([]);
  const [mic, setMic] = useState<boolean | null>(null);
  const [extension, setExtension] = useState<ChromiumStatus | null>(null);
  const changing = useRef(false);
  const onMic = useRef((v: boolean | null) => setMic(v)).current;
  const onExtension = useRef((s: ChromiumStatus) => setExtension(s)).current;
  const browserLabel = useBrowserCardLabel(desktop);

  const heading = "Give Corvu her hands, eyes and ears.";
  const body = `Most of what you'll ask Corvu to do happens on ${words.thisMachine} — in your browser, your apps and your files. A few one-tap permissions here mean she can actually do that work from day one. Everything stays on ${words.thisMachine}, and any of it can be turned off later.`;

  if (!desktop) {
    return (
      <div className="fr-step" style={{ width: 680 }}>
        <StepHeader step={3} heading={heading} body={body} />
        <p className="fr-body">
          Machine access is granted from the Corvu OS desktop app — this window is a browser tab, so there is nothing to switch on here.
          Your world is ready.
        </p>
        <StepButtons onBack={onBack} next={{ label: "Enter your world", enabled: true, onClick: () => onEnd({ gaps: false }) }} />
      </div>
    );
  }

  const toggle = (id: string) => {
    setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));
    if (!accessOn && !changing.current) {
      changing.current = true;
      enableMachineAccess()
        .then((reply) => {
          queryClient.setQueryData(MACHINE_ACCESS_KEY, reply);
          void queryClient.invalidateQueries({ predicate: (q) => isMachineAccessKey(q.queryKey) });
        })
        .catch(() => undefined)
        .finally(() => {
          changing.current = false;
        });
    }
  };

  const chrome = chosen.includes("chrome");
  const connected = extension?.connected === true;
  const ready = chosen.length > 0 && accessOn && (!chrome || connected) && mic === true;
  const osMissing = mic === false;
  const browserMissing = accessOn && chrome && !connected;
  const offerContinue = !ready && chosen.length > 0 && (osMissing || browserMissing);

  return (
    <div className="fr-step" style={{ width: 680 }}>
      <StepHeader step={3} heading={heading} body={body} />
      <div role="group" aria-label="Browsers Corvu can use" className="fr-browsers">
        <label className={`fr-browser ${chrome ? "chosen" : ""}`}>
          <input type="checkbox" checked={chrome} onChange={() => toggle("chrome")} />
          <span className="fr-browser-icon" aria-hidden="true">
            ◎
          </span>
          <span>
            <span className="fr-browser-label">{browserLabel}</span>
            <span className="fr-browser-note">Uses the Corvu OS Browser Bridge</span>
          </span>
          {chrome ? (
            <span className="fr-check" aria-hidden="true">
              ✓
            </span>
          ) : null}
        </label>
      </div>
      {chrome ? <PairingRow accessOn={accessOn} status={extension} onStatus={onExtension} /> : null}
      {chosen.length > 0 ? (
        <div className="fr-panel">
          <MicrophoneRow onStatus={onMic} />
        </div>
      ) : null}
      <StepButtons
        onBack={onBack}
        next={{ label: "Enter your world", enabled: ready, onClick: () => onEnd({ gaps: false }) }}
        aside={
          offerContinue ? (
            <button type="button" className="fr-continue" onClick={() => onEnd({ gaps: true, browserOnly: browserMissing && !osMissing })}>
              Continue anyway — Corvu will remind you to finish this
            </button>
          ) : null
        }
      />
    </div>
  );
}

export function StepButtons({
  onBack,
  next,
  aside,
}: {
  onBack?: () => void;
  next: { label: string; enabled: boolean; onClick: () => void };
  aside?: React.ReactNode;
}) {
  return (
    <div className="fr-buttons">
      <div className="fr-slot">
        {onBack ? (
          <GlyphButton type="button" className="fr-small" onClick={onBack}>
            ← Back
          </GlyphButton>
        ) : null}
      </div>
      <div className="fr-slot right">
        <GlyphButton type="button" className="fr-small" disabled={!next.enabled} onClick={next.onClick}>
          {next.label}
        </GlyphButton>
        {aside}
      </div>
    </div>
  );
}
