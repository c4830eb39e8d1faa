// The shared state of voice: awake or asleep, what the voice agent is doing, the companion it
// speaks as, a companion switch under way, the media pause and the chosen audio devices. The
// agent's live level and spectrum are plain module variables written every frame by the audio
// tap, so meters and orbs read them in their own animation loops without re-rendering views.
import { create } from "zustand";
import { user as userApi } from "../api/catalogue/account";

export type AgentState = "sleeping" | "connecting" | "listening" | "thinking" | "speaking" | "disconnected";
export type VoiceError = "api_unreachable" | "dropped";

export const AUDIO_INPUT_KEY = "corvu_audio_input";
export const AUDIO_OUTPUT_KEY = "corvu_audio_output";

export interface VoiceState {
  agentState: AgentState;
  voiceAmplitude: number;
  awake: boolean;
  watching: boolean;
  watchingTitle: string | null;
  talkOverMedia: boolean;
  userSpeaking: boolean;
  toolExecuting: boolean;
  swapping: boolean;
  pushToTalk: boolean;
  voiceCompanionId: string | null;
  pendingCompanionId: string | null;
  swapAcked: boolean;
  audioInputDeviceId: string | null;
  audioOutputDeviceId: string | null;
  sendData: ((text: string) => Promise<void>) | null;
  voiceError: VoiceError | null;
  wake: (companionId: string) => void;
  sleep: () => void;
  startSwap: (id: string) => void;
  ackSwap: () => void;
  completeSwap: (id?: string | null) => void;
  abortSwap: (id?: string | null) => void;
  setWatching: (on: boolean, title?: string | null) => void;
  setTalkOverMedia: (on: boolean) => void;
  setAgentState: (s: AgentState) => void;
  setVoiceAmplitude: (v: number) => void;
  setUserSpeaking: (on: boolean) => void;
  setToolExecuting: (on: boolean) => void;
  setVoiceError: (e: VoiceError | null) => void;
  setSendData: (fn: ((text: string) => Promise<void>) | null) => void;
  setPushToTalk: (on: boolean) => void;
  /** Takes the account's stored choice after sign-in without writing it back. */
  applyPushToTalkPreference: (on: boolean) => void;
  setAudioInputDeviceId: (id: string | null) => void;
  setAudioOutputDeviceId: (id: string | null) => void;
}

function readKey(key: string): string | null {
  try {
    const v = localStorage.getItem(key);
    return v === null || v === "" ? null : v;
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    /* private mode or a full quota: the choice lasts for this page */
  }
}

export const useVoiceStore = create<VoiceState>((set) => ({
  agentState: "sleeping",
  voiceAmplitude: 0,
  awake: false,
  watching: false,
  watchingTitle: null,
  talkOverMedia: false,
  userSpeaking: false,
  toolExecuting: false,
  swapping: false,
  pushToTalk: false,
  voiceCompanionId: null,
  pendingCompanionId: null,
  swapAcked: false,
  audioInputDeviceId: readKey(AUDIO_INPUT_KEY),
  audioOutputDeviceId: readKey(AUDIO_OUTPUT_KEY),
  sendData: null,
  voiceError: null,
  wake: (companionId) => set({ awake: true, agentState: "connecting", voiceCompanionId: companionId, voiceError: null }),
  sleep: () =>
    set({
      awake: false,
      agentState: "sleeping",
      voiceAmplitude: 0,
      voiceCompanionId: null,
      pendingCompanionId: null,
      swapping: false,
      swapAcked: false,
      toolExecuting: false,
      watching: false,
      talkOverMedia: false,
      watchingTitle: null,
    }),
  startSwap: (id) => set({ pendingCompanionId: id, swapping: true, swapAcked: false, agentState: "connecting" }),
  ackSwap: () => set({ swapAcked: true }),
  completeSwap: (id) =>
    set((s) => {
      if (id && s.pendingCompanionId && id !== s.pendingCompanionId) return { voiceCompanionId: id };
      return {
        voiceCompanionId: id ?? s.pendingCompanionId ?? s.voiceCompanionId,
        pendingCompanionId: null,
        swapping: false,
        swapAcked: false,
      };
    }),
  abortSwap: (id) =>
    set((s) => ({ voiceCompanionId: id ?? s.voiceCompanionId, pendingCompanionId: null, swapping: false, swapAcked: false })),
  setWatching: (on, title) =>
    set((s) =>
      on ? { watching: true, watchingTitle: title ?? s.watchingTitle } : { watching: false, watchingTitle: null, talkOverMedia: false },
    ),
  setTalkOverMedia: (on) => set({ talkOverMedia: on }),
  setAgentState: (agentState) => set({ agentState }),
  setVoiceAmplitude: (voiceAmplitude) => set({ voiceAmplitude }),
  setUserSpeaking: (userSpeaking) => set({ userSpeaking }),
  setToolExecuting: (toolExecuting) => set({ toolExecuting }),
  setVoiceError: (voiceError) => set({ voiceError }),
  setSendData: (sendData) => set({ sendData }),
  setPushToTalk: (on) => {
    set({ pushToTalk: on });
    userApi.updatePreferences({ voice_mode: on ? "push_to_talk" : "vad" }).catch(() => undefined);
  },
  applyPushToTalkPreference: (on) => set({ pushToTalk: on }),
  setAudioInputDeviceId: (id) => {
    writeKey(AUDIO_INPUT_KEY, id);
    set({ audioInputDeviceId: id });
  },
  setAudioOutputDeviceId: (id) => {
    writeKey(AUDIO_OUTPUT_KEY, id);
    set({ audioOutputDeviceId: id });
  },
}));

/** The agent's voice level, 0..1, written by the audio tap every frame. */
export let voiceAmplitudeRaw = 0;
/** 64 frequency magnitudes of the agent's voice. */
export const voiceSpectrumRaw = new Uint8Array(64);
/** True while `voiceSpectrumRaw` holds live data. */
export let voiceSpectrumLive = false;

export function setVoiceAmplitudeRaw(v: number): void {
  voiceAmplitudeRaw = Number.isFinite(v) ? Math.max(0, Math.min(1, v)) : 0;
}

export function setVoiceSpectrumLive(on: boolean): void {
  voiceSpectrumLive = on;
}
