// Machine access: the workspace-wide switch and the per-companion switches (kept by the cloud),
// the applications a companion may drive (kept by the native side), the permission or capability
// rows, the browser pairing, and the local activity log.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import {
  chromiumPairingCode,
  chromiumStatus,
  isDesktopApp,
  listenForBrowserExtension,
  platformWordsFor,
  useHostOs,
  usePlatformCapabilities,
  type ChromiumStatus,
} from "../../queries/desktop";
import { copyDiagnostics, revealLogFile } from "../../queries/diagnostics";
import {
  allowApp,
  appGrantsQuery,
  machineAccessQuery,
  machineCompanionsQuery,
  nativeSentence,
  osPermission,
  revokeAppGrant,
  setCompanionMachineAccess,
  setMachineAccess,
} from "../../queries/settings";
import { MACHINE_ACCESS_CHANGED } from "../../queries/shell";
import { useNotificationStore } from "../../state/notifications";
import { Icon } from "../../ui/icons";
import { Hairline, OnOffSwitch, Pager, paginate, PanelButton, SectionLabel, SettingRow } from "../../ui/kit";
import { fonts, palette, textTones } from "../../ui/tokens";

const FRESH_MS = 30_000;
const PAGE_SIZE = 4;
const POLL_MS = 2_000;

function pushFailure(summary: string): void {
  const now = Date.now();
  useNotificationStore.getState().push({
    id: `machine-access-error-${now}`,
    type: "failure",
    agentName: "System",
    summary,
    timestamp: new Date(now).toISOString(),
  });
}

const rowText: CSSProperties = { fontFamily: fonts.sans, fontSize: 10, lineHeight: 1.5, color: textTones.muted };
const rowTitle: CSSProperties = {
  fontFamily: fonts.sans,
  fontSize: 10,
  fontWeight: 700,
  color: textTones.heading,
  letterSpacing: "0.02em",
};

function Tag({ tone, children }: { tone: "muted" | "green" | "amber" | "red"; children: ReactNode }) {
  const colour = tone === "green" ? palette.live : tone === "amber" ? palette.amber : tone === "red" ? palette.red : textTones.muted;
  return (
    <span
      style={{
        fontFamily: fonts.mono,
        fontSize: 9.5,
        fontWeight: 700,
        letterSpacing: "0.1em",
        textTransform: "uppercase",
        color: colour,
        border: `1px solid ${tone === "muted" ? "rgba(255,255,255,0.14)" : `${colour}66`}`,
        borderRadius: 5,
        padding: "2px 6px",
        whiteSpace: "nowrap",
      }}
    >
      {children}
    </span>
  );
}

function Row({ children, dim }: { children: ReactNode; dim?: boolean }) {
  return (
    <div
      style={{
        padding: "11px 14px",
        borderTop: "1px solid rgba(255,255,255,0.06)",
        opacity: dim ? 0.4 : 1,
        display: "flex",
        flexDirection: "column",
        gap: 6,
      }}
    >
      {children}
    </div>
  );
}

function RowHead({ title, right, icon }: { title: ReactNode; right?: ReactNode; icon?: Parameters<typeof Icon>[0]["name"] }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 10, justifyContent: "space-between" }}>
      <span style={{ ...rowTitle, display: "inline-flex", alignItems: "center", gap: 6 }}>
        {icon && <Icon name={icon} size={11} />}
        {title}
      </span>
      {right}
    </div>
  );
}

// ---------------------------------------------------------------- the workspace switch

function MasterRow({ words, neverReadable }: { words: ReturnType<typeof platformWordsFor>; neverReadable: string }) {
  const qc = useQueryClient();
  const access = machineAccessQuery.use([], { staleTime: FRESH_MS });
  const [busy, setBusy] = useState(false);
  const flip = async () => {
    if (!access.data) return;
    setBusy(true);
    try {
      await setMachineAccess(!access.data.enabled);
    } catch {
      pushFailure("Couldn't change machine access. The switch is unchanged — try again.");
    } finally {
      await qc.refetchQueries({ queryKey: machineAccessQuery.key() });
      setBusy(false);
    }
  };
  return (
    <div style={{ padding: "11px 14px", display: "flex", gap: 14, alignItems: "flex-start", justifyContent: "space-between" }}>
      <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <span style={rowTitle}>Machine access</span>
        <span style={rowText}>
          {`Let Corvu see ${words.thisMachine} — screen reading only, nothing clicks or types. ${neverReadable} are never readable. Off means nothing on your machine is ever read.`}
        </span>
      </div>
      {access.isError ? (
        <span style={{ fontFamily: fonts.mono, fontSize: 10, color: palette.red, whiteSpace: "nowrap" }}>couldn't load</span>
      ) : (
        <OnOffSwitch
          label="Machine access"
          enabled={access.data?.enabled === true}
          disabled={!access.data || busy}
          onClick={() => void flip()}
        />
      )}
    </div>
  );
}

// ---------------------------------------------------------------- permission and capability rows

function OsPermissionRow(props: {
  title: string;
  text: string;
  listName: string;
  settingsApp: string;
  masterOn: boolean;
  commands: { status: () => Promise<boolean>; request: () => Promise<boolean>; open: () => Promise<void> };
}) {
  const { title, text, listName, settingsApp, masterOn, commands } = props;
  const [granted, setGranted] = useState<boolean | null>(null);
  const [requested, setRequested] = useState(false);
  useEffect(() => {
    if (!isDesktopApp()) return;
    let live = true;
    const ask = () =>
      commands.status().then(
        (v) => live && setGranted(v),
        () => undefined,
      );
    void ask();
    const t = setInterval(() => void ask(), POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [commands]);
  const tag =
    granted === null ? <Tag tone="muted">checking</Tag> : granted ? <Tag tone="green">granted</Tag> : <Tag tone="amber">not granted</Tag>;
  return (
    <>
      <RowHead title={title} right={tag} />
      <span style={rowText}>{text}</span>
      {masterOn && granted === false && (
        <>
          <div style={{ display: "flex", gap: 8 }}>
            <PanelButton
              small
              onClick={() => {
                commands.request().catch(() => undefined);
                setRequested(true);
              }}
            >
              Enable
            </PanelButton>
            <PanelButton small onClick={() => void commands.open().catch(() => undefined)}>
              <Icon name="external" size={11} />
              {`Open ${settingsApp}`}
            </PanelButton>
          </div>
          <span style={rowText}>
            {requested
              ? `If no dialog appeared, macOS already lists Corvu OS in ${listName} — flip its toggle in ${settingsApp}. This row updates on its own.`
              : `Enable shows the system prompt and adds Corvu OS to the ${listName} list.`}
          </span>
        </>
      )}
    </>
  );
}

type Caps = ReturnType<typeof usePlatformCapabilities>;

function capabilityTag(caps: Caps, key: "see" | "vision") {
  if (caps === undefined) return <Tag tone="muted">checking</Tag>;
  return caps?.[key] === true ? <Tag tone="green">ready</Tag> : <Tag tone="amber">on the way</Tag>;
}

function CapabilityRows({ caps, words, dim }: { caps: Caps; words: ReturnType<typeof platformWordsFor>; dim: boolean }) {
  const checking = "Checking what this build can do here…";
  const readingText =
    caps === undefined
      ? checking
      : caps?.see === true
        ? caps.os === "windows"
          ? "Windows needs no extra permission for this: Corvu OS reads open windows through Windows' own accessibility layer (UI Automation). Nothing clicks or types."
          : "Corvu OS reads open windows through the OS's accessibility layer. Nothing clicks or types."
        : `Machine access on ${words.thisMachine} is being built — Corvu can't see ${words.thisMachine} yet in this version. Everything else in Corvu OS works as usual.`;
  const visionText =
    caps === undefined
      ? checking
      : caps?.vision === true
        ? "Corvu can photograph the screen for what the accessibility reader misses — web pages, canvases, video."
        : `Screen capture on ${words.thisMachine} is on the way. Until it lands, Corvu reads windows but cannot look at pixels.`;
  return (
    <>
      <Row dim={dim}>
        <RowHead title={caps?.os === "windows" ? "Reading windows" : "Reading the screen"} right={capabilityTag(caps, "see")} />
        <span style={rowText}>{readingText}</span>
      </Row>
      <Row dim={dim}>
        <RowHead title="Corvu's vision (screen capture)" right={capabilityTag(caps, "vision")} />
        <span style={rowText}>{visionText}</span>
      </Row>
    </>
  );
}

// ---------------------------------------------------------------- companions

function CompanionRows({ masterOn, words }: { masterOn: boolean; words: ReturnType<typeof platformWordsFor> }) {
  const qc = useQueryClient();
  const list = machineCompanionsQuery.use([], { staleTime: FRESH_MS });
  const [page, setPage] = useState(0);
  const [busy, setBusy] = useState(false);
  const flip = async (id: string, allowed: boolean) => {
    setBusy(true);
    try {
      await setCompanionMachineAccess(id, !allowed);
    } catch {
      pushFailure("Couldn't change that access. It's unchanged — try again.");
    } finally {
      await qc.refetchQueries({ queryKey: machineCompanionsQuery.key() });
      setBusy(false);
    }
  };
  const companions = list.data?.companions ?? [];
  const paged = paginate(companions, page, PAGE_SIZE);
  return (
    <>
      <RowHead title={`Who can see ${words.thisMachine}`} />
      {list.isError ? (
        <span style={{ ...rowText, color: palette.red }}>Couldn't load who has access — reopen Settings to retry.</span>
      ) : list.isPending ? (
        <span style={rowText}>loading…</span>
      ) : companions.length === 0 ? (
        <span style={rowText}>Corvu will appear here once your world is ready.</span>
      ) : (
        <>
          {paged.shown.map((c) => (
            <div key={c.id} style={{ display: "flex", alignItems: "center", gap: 8 }} data-testid="machine-companion">
              <span
                style={{ ...rowTitle, fontWeight: 500, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", minWidth: 0 }}
              >
                {c.name}
              </span>
              {c.allowed && c.explicit !== true && <Tag tone="muted">default</Tag>}
              <span style={{ marginLeft: "auto" }}>
                <OnOffSwitch
                  label={`${c.name} may reach this computer`}
                  enabled={c.allowed}
                  disabled={!masterOn || busy}
                  onClick={() => void flip(c.id, c.allowed)}
                />
              </span>
            </div>
          ))}
          <Pager page={paged.page} size={PAGE_SIZE} total={companions.length} onPage={setPage} label="companions" />
        </>
      )}
      <span
        style={rowText}
      >{`Corvu is on by default — the machine and the browser are her lane. Turn it off any time; it's your ${words.machine}.`}</span>
    </>
  );
}

// ---------------------------------------------------------------- applications

function AppRows({ caps, masterOn }: { caps: Caps; masterOn: boolean }) {
  const qc = useQueryClient();
  const canAct = caps?.act === true;
  const grants = appGrantsQuery.use([], { staleTime: FRESH_MS, enabled: isDesktopApp() && canAct });
  const [page, setPage] = useState(0);
  const [name, setName] = useState("");
  const [allowError, setAllowError] = useState<string | null>(null);
  const refetch = () => qc.refetchQueries({ queryKey: appGrantsQuery.key() });
  const revoke = useMutation({
    mutationFn: (bundleId: string) => revokeAppGrant(bundleId),
    onSuccess: () => refetch(),
    meta: { action: "revoke that app" },
  });
  const allow = useMutation({
    mutationFn: (app: string) => allowApp(app),
    meta: { action: "allow that app" },
    onMutate: () => setAllowError(null),
  });
  const submit = () => {
    const app = name.trim();
    if (!app || allow.isPending) return;
    allow.mutate(app, {
      onSuccess: () => {
        setName("");
        void refetch();
      },
      onError: (e) => {
        // The page-wide failure notice comes from the cache; the refusal shows here.
        setAllowError(nativeSentence(e) ?? "Couldn't allow that app — is it running?");
      },
    });
  };
  if (caps !== undefined && !canAct) {
    return (
      <>
        <RowHead title="Apps Corvu can control" right={<Tag tone="amber">on the way</Tag>} />
        <span style={rowText}>
          Controlling apps — clicking, typing, pressing keys — is on the way for this computer. Corvu reads the screen now; when driving
          lands, she asks before it touches an app for the first time and the app shows up here to revoke any time.
        </span>
      </>
    );
  }
  const list = grants.data ?? [];
  const paged = paginate(list, page, PAGE_SIZE);
  const empty = name.trim() === "";
  return (
    <>
      <RowHead title="Apps Corvu can control" />
      {grants.isError ? (
        <span style={{ ...rowText, color: palette.red }}>Couldn't load the app list — reopen Settings to retry.</span>
      ) : grants.isPending ? (
        <span style={rowText}>loading…</span>
      ) : list.length === 0 ? (
        <span style={rowText}>
          None yet. Corvu asks before she drives an app for the first time — allow it there, and it shows up here to revoke any time.
        </span>
      ) : (
        <>
          {paged.shown.map((g) => (
            <div key={g.bundle_id} style={{ display: "flex", alignItems: "center", gap: 8 }} data-testid="machine-app">
              <span
                style={{ ...rowTitle, fontWeight: 500, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", minWidth: 0 }}
              >
                {g.display_name}
              </span>
              <span style={{ marginLeft: "auto" }}>
                <PanelButton
                  small
                  tone="danger"
                  disabled={revoke.isPending}
                  onClick={() => revoke.mutate(g.bundle_id)}
                  ariaLabel={`Revoke ${g.display_name}`}
                >
                  Revoke
                </PanelButton>
              </span>
            </div>
          ))}
          <Pager page={paged.page} size={PAGE_SIZE} total={list.length} onPage={setPage} label="apps" />
        </>
      )}
      {masterOn && (
        <>
          <div style={{ display: "flex", gap: 8 }}>
            <input
              className="settings-field"
              value={name}
              placeholder="App name, e.g. Pages"
              aria-label="App name"
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") submit();
              }}
              style={{
                flex: 1,
                minWidth: 0,
                background: "#000",
                border: "1px solid rgba(255,255,255,0.10)",
                borderRadius: 7,
                color: textTones.heading,
                fontFamily: fonts.sans,
                fontSize: 11,
                padding: "6px 10px",
              }}
            />
            <PanelButton small disabled={empty} busy={allow.isPending} onClick={submit}>
              Allow
            </PanelButton>
          </div>
          {allowError && (
            <span style={{ ...rowText, color: palette.red }} role="alert">
              {allowError}
            </span>
          )}
        </>
      )}
      <span style={rowText}>
        Seeing your screen and controlling an app are separate — Corvu can read what's open, but she clicks or types only in apps you've
        allowed here, and only while their signature matches. The app must be running to allow it.
      </span>
    </>
  );
}

// ---------------------------------------------------------------- browser

// Safari drives itself only on a Mac; elsewhere every browser pairs through the extension.
function BrowserRow({ windows, safari, words }: { windows: boolean; safari: boolean; words: ReturnType<typeof platformWordsFor> }) {
  const [code, setCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<ChromiumStatus | null>(null);
  useEffect(() => {
    let live = true;
    chromiumPairingCode().then(
      (c) => {
        if (!live) return;
        setCode(c);
        setError(null);
      },
      (e: unknown) => {
        if (!live) return;
        const m = e instanceof Error ? e.message : typeof e === "string" ? e : "";
        setError(m.trim() !== "" ? m : "Couldn't start the browser connection — is another copy of Corvu OS running?");
      },
    );
    chromiumStatus().then(
      (s) => live && setStatus(s),
      () => undefined,
    );
    let off: (() => void) | null = null;
    void listenForBrowserExtension((s) => live && setStatus(s)).then((u) => {
      if (live) off = u;
      else u();
    });
    return () => {
      live = false;
      off?.();
    };
  }, []);
  const browser = typeof status?.browser === "string" && status.browser !== "" ? status.browser : null;
  const tag =
    status?.connected === true ? (
      <Tag tone="green">{browser ? `${browser.charAt(0).toUpperCase()}${browser.slice(1)} paired` : "paired"}</Tag>
    ) : (
      <Tag tone="muted">not paired</Tag>
    );
  return (
    <>
      <RowHead icon="globe" title={windows ? "Edge, Chrome & other browsers" : "Chrome & other browsers"} right={tag} />
      <span style={rowText}>
        {!safari
          ? "For Edge, Chrome, Brave, Arc or Opera, install the Corvu OS extension and pair it with this code — it lets Corvu use the browser you're already signed into."
          : "Safari works on its own. For Chrome, Edge, Brave, Arc or Opera, install the Corvu OS extension and pair it with this code — it lets Corvu use the browser you're already signed into."}
      </span>
      <span style={{ ...rowText, fontFamily: fonts.mono, textTransform: "uppercase", letterSpacing: "0.12em" }}>Pairing code</span>
      {error ? (
        <span style={{ ...rowText, color: palette.red }}>{error}</span>
      ) : code === null ? (
        <span style={rowText}>starting…</span>
      ) : (
        <span
          data-testid="pairing-code"
          style={{
            alignSelf: "flex-start",
            fontFamily: fonts.mono,
            fontSize: 16,
            fontWeight: 700,
            letterSpacing: "0.35em",
            color: palette.accent,
            border: "1px solid rgba(255,109,0,0.45)",
            background: "rgba(255,109,0,0.08)",
            boxShadow: "0 0 14px rgba(255,109,0,0.2)",
            borderRadius: 8,
            padding: "6px 8px 6px 14px",
          }}
        >
          {code}
        </span>
      )}
      <span style={rowText}>
        {`Click the extension's icon in your browser, paste the code, press Pair. A new code every time Corvu OS starts — pair again after a restart. Nothing leaves ${words.thisMachine}: the extension only ever talks to Corvu OS on this machine.`}
      </span>
    </>
  );
}

// ---------------------------------------------------------------- diagnostics

type DiagState = "ready" | "revealing" | "copying" | "copied" | "error";

function DiagnosticsRow() {
  const [state, setState] = useState<DiagState>("ready");
  const [error, setError] = useState("");
  useEffect(() => {
    if (state !== "copied") return;
    const t = setTimeout(() => setState((s) => (s === "copied" ? "ready" : s)), 2_000);
    return () => clearTimeout(t);
  }, [state]);
  const run = async (kind: "revealing" | "copying") => {
    setState(kind);
    setError("");
    try {
      if (kind === "revealing") await revealLogFile();
      else await copyDiagnostics();
      setState(kind === "revealing" ? "ready" : "copied");
    } catch (e) {
      setError(e instanceof Error ? e.message : typeof e === "string" ? e : String(e));
      setState("error");
    }
  };
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <SettingRow
        label="Local activity log"
        hint="What the app did on this machine — updates, machine access, the browser bridge. Never your conversations."
      >
        <PanelButton
          small
          ariaLabel="Reveal the log file"
          busy={state === "revealing"}
          disabled={state === "copying"}
          onClick={() => void run("revealing")}
        >
          Reveal log
        </PanelButton>
        <PanelButton
          small
          ariaLabel="Copy diagnostics to the clipboard"
          busy={state === "copying"}
          disabled={state === "revealing"}
          onClick={() => void run("copying")}
        >
          {state === "copied" ? "Copied" : "Copy diagnostics"}
        </PanelButton>
      </SettingRow>
      {state === "error" && (
        <span role="alert" style={{ fontFamily: fonts.mono, fontSize: 11, color: palette.red }}>
          {error}
        </span>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- the pane

function MachineCard() {
  const qc = useQueryClient();
  const os = useHostOs();
  const caps = usePlatformCapabilities();
  const words = platformWordsFor(os);
  const access = machineAccessQuery.use([], { staleTime: FRESH_MS });
  const masterOn = access.data?.enabled === true;
  const dim = !masterOn;
  const neverReadable =
    os === "windows"
      ? "Terminals, Windows Settings, credential prompts, and password managers"
      : "Terminals, System Settings, and password managers";
  const osRows = caps ? caps.os_permissions : os === "macos";

  useEffect(() => {
    const onChanged = () => {
      void qc.refetchQueries({ queryKey: machineAccessQuery.key() });
      void qc.refetchQueries({ queryKey: machineCompanionsQuery.key() });
    };
    window.addEventListener(MACHINE_ACCESS_CHANGED, onChanged);
    return () => window.removeEventListener(MACHINE_ACCESS_CHANGED, onChanged);
  }, [qc]);

  return (
    <div
      data-testid="machine-card"
      style={{
        background: "rgba(10,10,12,0.85)",
        backdropFilter: "blur(12px)",
        border: "1px solid rgba(255,255,255,0.08)",
        borderRadius: 12,
        overflow: "hidden",
      }}
    >
      <div
        style={{
          display: "flex",
          alignItems: "center",
          gap: 7,
          padding: "9px 14px",
          color: palette.accent,
          borderBottom: "1px solid rgba(255,255,255,0.06)",
        }}
      >
        <Icon name="laptop" size={12} />
        <span style={{ fontFamily: fonts.mono, fontSize: 10, fontWeight: 700, letterSpacing: "0.14em", textTransform: "uppercase" }}>
          {words.thisMachineTitle}
        </span>
      </div>
      <MasterRow words={words} neverReadable={neverReadable} />
      {osRows ? (
        <>
          <Row dim={dim}>
            <OsPermissionRow
              title="macOS Accessibility"
              text="macOS's own permission for reading windows. Without it, Corvu sees nothing."
              listName="Accessibility"
              settingsApp={words.settingsApp}
              masterOn={masterOn}
              commands={osPermission.accessibility}
            />
          </Row>
          <Row dim={dim}>
            <OsPermissionRow
              title="Corvu's vision (Screen Recording)"
              text="macOS's own permission for capturing the screen. Without it, Corvu can't see what the accessibility reader misses."
              listName="Screen Recording"
              settingsApp={words.settingsApp}
              masterOn={masterOn}
              commands={osPermission.screenRecording}
            />
          </Row>
        </>
      ) : (
        <CapabilityRows caps={caps} words={words} dim={dim} />
      )}
      <Row dim={dim}>
        <CompanionRows masterOn={masterOn} words={words} />
      </Row>
      <Row dim={dim}>
        <AppRows caps={caps} masterOn={masterOn} />
      </Row>
      <Row dim={dim}>
        <BrowserRow windows={os === "windows"} safari={os === "macos"} words={words} />
      </Row>
    </div>
  );
}

export function MachinePane() {
  const desktop = isDesktopApp();
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 12 }} data-testid="machine-pane">
      <SectionLabel icon="laptop">This computer</SectionLabel>
      {desktop && <MachineCard />}
      <Hairline />
      <SectionLabel icon="scroll">Diagnostics</SectionLabel>
      <DiagnosticsRow />
    </div>
  );
}

export default MachinePane;
