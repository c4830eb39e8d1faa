// Placeholder of the voice store: voice sessions are not built yet; only the push-to-talk choice
// restored from the account's preferences is kept.
import { create } from "zustand";

interface VoiceState {
  pushToTalk: boolean;
  /** The companion the user is talking to by voice, if any. */
  voiceCompanionId: string | null;
  applyPushToTalkPreference: (value: boolean) => void;
}

export const useVoiceStore = create<VoiceState>((set) => ({
  pushToTalk: false,
  voiceCompanionId: null,
  applyPushToTalkPreference: (value) => set({ pushToTalk: value }),
}));
