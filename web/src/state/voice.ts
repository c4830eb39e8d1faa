// The voice choices the page keeps: push to talk (restored from the account's preferences) and
// the chosen microphone and speaker (null: the system default).
import { create } from "zustand";

interface VoiceState {
  pushToTalk: boolean;
  audioInputDeviceId: string | null;
  audioOutputDeviceId: string | null;
  applyPushToTalkPreference: (value: boolean) => void;
  setPushToTalk: (value: boolean) => void;
  setAudioInputDeviceId: (id: string | null) => void;
  setAudioOutputDeviceId: (id: string | null) => void;
}

export const useVoiceStore = create<VoiceState>((set) => ({
  pushToTalk: false,
  audioInputDeviceId: null,
  audioOutputDeviceId: null,
  applyPushToTalkPreference: (value) => set({ pushToTalk: value }),
  setPushToTalk: (value) => set({ pushToTalk: value }),
  setAudioInputDeviceId: (id) => set({ audioInputDeviceId: id }),
  setAudioOutputDeviceId: (id) => set({ audioOutputDeviceId: id }),
}));
