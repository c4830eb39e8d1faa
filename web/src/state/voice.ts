// Placeholder of the voice store: voice sessions are not built yet. It keeps the push-to-talk
// choice restored from the account's preferences, and the fields the conversation runtime reads
// to relay a delegation's result into a live voice session (none is ever live here).
import { create } from "zustand";

interface VoiceState {
  awake: boolean;
  voiceCompanionId: string | null;
  /** Sends text over the voice room's data channel while one is connected. */
  sendData: ((text: string) => Promise<void>) | null;
  pushToTalk: boolean;
  applyPushToTalkPreference: (value: boolean) => void;
}

export const useVoiceStore = create<VoiceState>((set) => ({
  awake: false,
  voiceCompanionId: null,
  sendData: null,
  pushToTalk: false,
  applyPushToTalkPreference: (value) => set({ pushToTalk: value }),
}));
