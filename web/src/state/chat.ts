// Placeholder of the chat store: conversations are not built yet. Sign-out empties it.
import { create } from "zustand";

interface ChatState {
  messages: Record<string, unknown[]>;
  clearAll: () => void;
}

export const useChatStore = create<ChatState>((set) => ({
  messages: {},
  clearAll: () => set({ messages: {} }),
}));
