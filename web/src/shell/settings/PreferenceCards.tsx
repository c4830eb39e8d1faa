// The cards of the preferences and channels panes: how the world renders on this device, the
// voice devices, and the companions' Telegram connections.
import { useCallback, useEffect, useState } from "react";
import { platformWords } from "../../queries/desktop";
import { failureText, loadTelegram, telegram, type TelegramBot } from "../../queries/settings";
import { GRAPHICS_PRESETS, presetOf, useGraphicsStore, type PresetName } from "../../state/graphics";
import { useVoiceStore } from "../../state/voice";
import { Icon } from "../../ui/icons";
import {
  Hairline,
  InlineError,
  PanelButton,
  SegmentedControl,
  SelectField,
  SettingRow,
  SettingsFrame,
  StatusDot,
  TextField,
  ToggleRow,
} from "../../ui/kit";
import { fonts, palette, textTones } from "../../ui/tokens";
import "../../ui/settings.css";

const caption = { fontFamily: fonts.mono, fontSize: 11, letterSpacing: "0.04em", color: textTones.muted } as const;

// ---------------------------------------------------------------- look

export function LookCard() {
  const resolution = useGraphicsStore((s) => s.resolution);
  const density = useGraphicsStore((s) => s.particleDensity);
  const bloom = useGraphicsStore((s) => s.bloomEnabled);
  const preset = presetOf({ resolution, particleDensity: density });
  return (
    <SettingsFrame>
      <SettingRow label="Render quality" hint="Sets resolution and particle density for your hardware.">
        {preset === "custom" && <span style={caption}>Custom</span>}
        <SegmentedControl<PresetName | "custom">
          label="Render quality"
          value={preset}
          options={GRAPHICS_PRESETS.map((p) => ({ value: p.name, label: p.label }))}
          onChange={(v) => v !== "custom" && useGraphicsStore.getState().applyPreset(v)}
        />
      </SettingRow>
      <span style={caption} data-testid="render-caption">{`Resolution ×${resolution} · particles at ${Math.round(density * 100)}%`}</span>
      <ToggleRow
        label="Bloom glow"
        hint="The soft light around orbs and particles."
        checked={bloom}
        onChange={(v) => useGraphicsStore.getState().setBloomEnabled(v)}
      />
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- voice devices

export interface AudioDevice {
  deviceId: string;
  label: string;
  kind: MediaDeviceKind;
}

export type MicPermission = "prompt" | "granted" | "denied";

/** The inputs and outputs worth offering, named when the browser hides their labels. */
export function audioDeviceLists(devices: readonly MediaDeviceInfo[]): { inputs: AudioDevice[]; outputs: AudioDevice[] } {
  const pick = (kind: MediaDeviceKind, word: string) =>
    devices
      .filter((d) => d.kind === kind && d.deviceId !== "default")
      .map((d, i) => ({ deviceId: d.deviceId, label: d.label || `${word} ${i + 1}`, kind }));
  return { inputs: pick("audioinput", "Microphone"), outputs: pick("audiooutput", "Speaker") };
}

export function micPermission(
  state: PermissionState | null,
  probed: boolean,
  devices: readonly MediaDeviceInfo[],
  listed: number,
): MicPermission {
  if (state === "granted" || probed || devices.some((d) => d.label !== "")) return "granted";
  if (state === "denied") return "denied";
  return listed > 0 ? "prompt" : "denied";
}

export function VoiceDevicesCard() {
  const pushToTalk = useVoiceStore((s) => s.pushToTalk);
  const inputId = useVoiceStore((s) => s.audioInputDeviceId);
  const outputId = useVoiceStore((s) => s.audioOutputDeviceId);
  const [inputs, setInputs] = useState<AudioDevice[]>([]);
  const [outputs, setOutputs] = useState<AudioDevice[]>([]);
  const [permission, setPermission] = useState<MicPermission>("prompt");
  const [refreshing, setRefreshing] = useState(false);

  const refresh = useCallback(async () => {
    const media = navigator.mediaDevices;
    let probed = false;
    try {
      const stream = await media.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      probed = true;
    } catch (e) {
      const err = e as { name?: string; message?: string } | null;
      console.warn("[voice] mic probe failed (continuing to enumerate):", err?.name, err?.message);
    }
    let devices: MediaDeviceInfo[] = [];
    try {
      devices = await media.enumerateDevices();
    } catch (e) {
      console.warn("[voice] enumerateDevices failed:", e);
    }
    const lists = audioDeviceLists(devices);
    setInputs(lists.inputs);
    setOutputs(lists.outputs);
    const voice = useVoiceStore.getState();
    if (lists.inputs.length > 0 && voice.audioInputDeviceId !== null && !lists.inputs.some((d) => d.deviceId === voice.audioInputDeviceId))
      voice.setAudioInputDeviceId(null);
    if (
      lists.outputs.length > 0 &&
      voice.audioOutputDeviceId !== null &&
      !lists.outputs.some((d) => d.deviceId === voice.audioOutputDeviceId)
    )
      voice.setAudioOutputDeviceId(null);
    let state: PermissionState | null = null;
    try {
      state = (await navigator.permissions.query({ name: "microphone" as PermissionName })).state;
    } catch {
      /* unknown */
    }
    setPermission(micPermission(state, probed, devices, lists.inputs.length + lists.outputs.length));
  }, []);

  useEffect(() => {
    const media = navigator.mediaDevices;
    if (!media) return;
    let status: PermissionStatus | null = null;
    let live = true;
    const onChange = () => void refresh();
    void refresh();
    media.addEventListener?.("devicechange", onChange);
    navigator.permissions
      ?.query({ name: "microphone" as PermissionName })
      .then((s) => {
        if (!live) return;
        status = s;
        s.addEventListener("change", onChange);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      media.removeEventListener?.("devicechange", onChange);
      status?.removeEventListener("change", onChange);
    };
  }, [refresh]);

  const header = (
    <PanelButton
      small
      ariaLabel="Refresh the device list"
      busy={refreshing}
      onClick={() => {
        setRefreshing(true);
        void refresh().finally(() => setRefreshing(false));
      }}
    >
      <Icon name="refresh" size={11} /> Refresh
    </PanelButton>
  );
  const select = (label: string, icon: "mic" | "speaker", list: AudioDevice[], value: string | null, set: (id: string | null) => void) => (
    <SettingRow
      label={
        <span style={{ display: "inline-flex", alignItems: "center", gap: 7 }}>
          <Icon name={icon} size={13} /> {label}
        </span>
      }
    >
      <SelectField ariaLabel={label} value={value ?? ""} onChange={(v) => set(v === "" ? null : v)}>
        <option value="">System default</option>
        {list.map((d) => (
          <option key={d.deviceId} value={d.deviceId}>
            {d.label}
          </option>
        ))}
      </SelectField>
    </SettingRow>
  );
  return (
    <SettingsFrame headerRight={header}>
      <ToggleRow
        label="Push to talk"
        hint="Press the spacebar to talk; press it again to stop."
        checked={pushToTalk}
        onChange={(v) => useVoiceStore.getState().setPushToTalk(v)}
      />
      <Hairline />
      {permission === "denied" ? (
        <span style={{ fontFamily: fonts.sans, fontSize: 12, color: palette.red, lineHeight: 1.5 }}>
          {`Microphone access is off. Allow it in ${platformWords().microphonePrivacyPath}, then refresh. If it's already allowed, quit and reopen Corvu OS to clear the cached decision.`}
        </span>
      ) : (
        <>
          {select("Microphone", "mic", inputs, inputId, (id) => useVoiceStore.getState().setAudioInputDeviceId(id))}
          {select("Speaker", "speaker", outputs, outputId, (id) => useVoiceStore.getState().setAudioOutputDeviceId(id))}
          {inputs.length === 0 && outputs.length === 0 && (
            <span style={{ fontFamily: fonts.sans, fontSize: 12, color: textTones.muted }}>
              Only the system default is available. Connect a headset or a Bluetooth device to pick one here.
            </span>
          )}
        </>
      )}
    </SettingsFrame>
  );
}

// ---------------------------------------------------------------- Telegram

const STATUS_WORDS: Readonly<Record<string, string>> = {
  active: "Active",
  paused: "Paused",
  error: "Needs attention",
  pending_setup: "Finishing setup",
  awaiting_verification: "Waiting for your first message",
};

export const statusWord = (s: string | null | undefined) =>
  s && Object.prototype.hasOwnProperty.call(STATUS_WORDS, s) ? STATUS_WORDS[s]! : (s ?? "");

type Companion = { id: string; name: string };

const label = {
  fontFamily: fonts.mono,
  fontSize: 10.5,
  fontWeight: 700,
  letterSpacing: "0.12em",
  textTransform: "uppercase",
  color: textTones.secondary,
} as const;

export function TelegramConnections() {
  const [bots, setBots] = useState<TelegramBot[]>([]);
  const [companions, setCompanions] = useState<Companion[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [chosen, setChosen] = useState("");
  const [key, setKey] = useState("");
  const [chatId, setChatId] = useState("");
  const [connecting, setConnecting] = useState(false);
  const [rotating, setRotating] = useState<string | null>(null);
  const [newKey, setNewKey] = useState("");

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const r = await loadTelegram();
      setBots(r.bots);
      setCompanions(r.companions);
      setError(null);
    } catch {
      setError("Couldn't load your Telegram connections.");
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const unconnected = companions.filter((c) => !bots.some((b) => b.helper_id === c.id));
  const act = async (run: () => Promise<unknown>, failure: (e: unknown) => string, after?: () => void) => {
    try {
      await run();
      after?.();
      await load();
    } catch (e) {
      setError(failure(e));
    }
  };
  const connect = async () => {
    if (!chosen || key === "") return;
    setConnecting(true);
    await act(
      () => telegram.add(chosen, key, chatId.trim() || undefined),
      (e) => failureText(e, "Couldn't connect that — check the key and try again."),
      () => {
        setFormOpen(false);
        setKey("");
        setChatId("");
      },
    );
    setConnecting(false);
  };
  const test = async (id: string) => {
    try {
      const r = await telegram.test(id);
      if (r.status === "test_sent") {
        setError(null);
        await load();
      } else setError(r.message || "The test message didn't go through.");
    } catch {
      setError("The test message didn't go through.");
    }
  };

  const header = !loading && !formOpen && unconnected.length > 0 && (
    <PanelButton
      small
      onClick={() => {
        setChosen(unconnected[0]!.id);
        setFormOpen(true);
      }}
    >
      <Icon name="plus" size={11} /> Connect Telegram
    </PanelButton>
  );

  return (
    <SettingsFrame headerRight={header || undefined}>
      <span style={{ fontFamily: fonts.sans, fontSize: 12.5, color: textTones.muted }}>
        Reach Corvu from your phone. She gets her own Telegram connection, created with Telegram's @BotFather.
      </span>
      {error && (
        <div className="settings-grow" style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <InlineError>{error}</InlineError>
          <button
            type="button"
            className="kit-plain"
            aria-label="Dismiss"
            onClick={() => setError(null)}
            style={{ color: textTones.muted, cursor: "pointer", display: "inline-flex" }}
          >
            <Icon name="cross" size={12} />
          </button>
        </div>
      )}
      {loading ? (
        <span style={{ fontFamily: fonts.mono, fontSize: 11.5, color: textTones.muted }}>Checking your connections…</span>
      ) : bots.length === 0 ? (
        <span style={{ fontFamily: fonts.sans, fontSize: 12.5, color: textTones.body }}>
          No phone connection yet — connect Corvu to Telegram to talk to her from anywhere.
        </span>
      ) : (
        bots.map((b) => {
          const active = b.status === "active";
          const last = b.last_message_at ? new Date(b.last_message_at) : null;
          const name = b.helper_name ?? "";
          return (
            <div
              key={b.id}
              data-testid="telegram-card"
              style={{
                border: "1px solid rgba(255,255,255,0.08)",
                borderRadius: 10,
                padding: 12,
                display: "flex",
                flexDirection: "column",
                gap: 8,
              }}
            >
              <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
                <StatusDot on={active} />
                <div style={{ display: "flex", flexDirection: "column", gap: 2, minWidth: 0 }}>
                  <span style={{ fontFamily: fonts.sans, fontSize: 13.5, fontWeight: 600, color: textTones.heading }}>{name}</span>
                  <span style={{ fontFamily: fonts.mono, fontSize: 11.5, color: textTones.secondary }}>{`@${b.bot_username ?? ""}`}</span>
                  <span style={{ fontFamily: fonts.sans, fontSize: 11.5, color: textTones.muted }}>
                    {`${statusWord(b.status)} · chat ${b.chat_id_verified ? "verified" : "pending"}${last && !Number.isNaN(last.getTime()) ? ` · last message ${last.toLocaleDateString()}` : ""}`}
                  </span>
                </div>
                <div style={{ marginLeft: "auto", display: "flex", gap: 6 }}>
                  <PanelButton
                    small
                    onClick={() =>
                      void act(
                        () => telegram.setStatus(b.id, active ? "paused" : "active"),
                        (e) => failureText(e, "Couldn't change that — it's unchanged."),
                      )
                    }
                  >
                    {active ? "Pause" : "Resume"}
                  </PanelButton>
                  <PanelButton small ariaLabel="Send a test message" onClick={() => void test(b.id)}>
                    <Icon name="send" size={11} /> Test
                  </PanelButton>
                  <PanelButton
                    small
                    ariaLabel="Replace the key"
                    onClick={() => {
                      setRotating((r) => (r === b.id ? null : b.id));
                      setNewKey("");
                    }}
                  >
                    <Icon name="refresh" size={11} /> Key
                  </PanelButton>
                  <PanelButton
                    small
                    tone="danger"
                    ariaLabel={`Remove ${name}'s Telegram connection`}
                    onClick={() =>
                      void act(
                        () => telegram.remove(b.id),
                        (e) => failureText(e, "Couldn't remove that connection — it's unchanged."),
                      )
                    }
                  >
                    <Icon name="bin" size={11} />
                  </PanelButton>
                </div>
              </div>
              {rotating === b.id && (
                <div className="settings-grow" style={{ display: "flex", flexDirection: "column", gap: 8 }}>
                  <Hairline />
                  <span style={label}>New key from @BotFather</span>
                  <div style={{ display: "flex", gap: 8 }}>
                    <TextField
                      value={newKey}
                      onChange={setNewKey}
                      type="password"
                      mono
                      placeholder="Paste the new key…"
                      ariaLabel="New Telegram key"
                    />
                    <PanelButton
                      disabled={newKey === ""}
                      onClick={() =>
                        void act(
                          () => telegram.rotateToken(b.id, newKey),
                          (e) => failureText(e, "Couldn't replace the key — the old one still stands."),
                          () => {
                            setRotating(null);
                            setNewKey("");
                          },
                        )
                      }
                    >
                      Replace
                    </PanelButton>
                  </div>
                </div>
              )}
            </div>
          );
        })
      )}
      {formOpen && (
        <div
          className="settings-grow"
          style={{
            border: "1px solid rgba(255,140,66,0.35)",
            borderRadius: 10,
            padding: 14,
            display: "flex",
            flexDirection: "column",
            gap: 10,
          }}
        >
          <span style={label}>Connect Corvu to Telegram</span>
          <SettingRow label="Who">
            <SelectField ariaLabel="Who" value={chosen} onChange={setChosen}>
              {unconnected.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name}
                </option>
              ))}
            </SelectField>
          </SettingRow>
          <span style={label}>Key from @BotFather</span>
          <TextField value={key} onChange={setKey} type="password" mono ariaLabel="Telegram key" placeholder="123456789:AAH…" />
          <span style={label}>
            Your Telegram chat ID{" "}
            <span style={{ textTransform: "none", letterSpacing: 0, fontWeight: 400 }}>(optional — found from your first message)</span>
          </span>
          <TextField value={chatId} onChange={setChatId} mono ariaLabel="Telegram chat ID" placeholder="e.g. 5551234567" />
          <div style={{ display: "flex", gap: 8 }}>
            <PanelButton tone="primary" disabled={key === ""} busy={connecting} onClick={() => void connect()}>
              {connecting ? "Connecting…" : "Connect"}
            </PanelButton>
            <PanelButton disabled={connecting} onClick={() => setFormOpen(false)}>
              Cancel
            </PanelButton>
          </div>
          <Hairline />
          <span style={label}>How to get a key</span>
          <ol style={{ margin: 0, paddingLeft: 18, fontFamily: fonts.sans, fontSize: 12, color: textTones.body, lineHeight: 1.6 }}>
            <li>Open Telegram and search for @BotFather.</li>
            <li>Send /newbot and follow the prompts.</li>
            <li>Copy the key it gives you and paste it above.</li>
            <li>Send any message to your new connection to link it.</li>
          </ol>
        </div>
      )}
      {!loading && unconnected.length === 0 && bots.length > 0 && (
        <span
          style={{ display: "inline-flex", alignItems: "center", gap: 8, fontFamily: fonts.sans, fontSize: 12.5, color: palette.accent }}
        >
          <StatusDot on /> Corvu is reachable from your phone
        </span>
      )}
    </SettingsFrame>
  );
}
