// The voice choices the page keeps: push to talk (restored from the account's preferences), the
// chosen microphone and speaker (null: the system default), and the fields the conversation
// runtime reads to relay a delegation's result into a live voice session.
import { create } from "zustand";

interface VoiceState {
  awake: boolean;
  voiceCompanionId: string | null;
  /** Sends text over the voice room's data channel while one is connected. */
  sendData: ((text: string) => Promise<void>) | null;
  pushToTalk: boolean;
  audioInputDeviceId: string | null;
  audioOutputDeviceId: string | null;
  applyPushToTalkPreference: (value: boolean) => void;
  setPushToTalk: (value: boolean) => void;
  setAudioInputDeviceId: (id: string | null) => void;
  setAudioOutputDeviceId: (id: string | null) => void;
}

export const useVoiceStore = create<VoiceState>((set) => ({
  awake: false,
  voiceCompanionId: null,
  sendData: null,
  pushToTalk: false,
  audioInputDeviceId: null,
  audioOutputDeviceId: null,
  applyPushToTalkPreference: (value) => set({ pushToTalk: value }),
  setPushToTalk: (value) => set({ pushToTalk: value }),
  setAudioInputDeviceId: (id) => set({ audioInputDeviceId: id }),
  setAudioOutputDeviceId: (id) => set({ audioOutputDeviceId: id }),
}));
