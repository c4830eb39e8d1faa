// Placeholder of the chat store: conversations are not built yet. Sign-out empties it.
import { create } from "zustand";

interface ChatState {
  messages: Record<string, unknown[]>;
  /** Answers to approvals by approval id, for the approval steps of the transcript. */
  approvalAnswers: Record<string, "approved" | "denied">;
  resolveApprovalAck: (approvalId: string, result: "approved" | "denied") => void;
  clearAll: () => void;
}

export const useChatStore = create<ChatState>((set) => ({
  messages: {},
  approvalAnswers: {},
  resolveApprovalAck: (approvalId, result) => set((s) => ({ approvalAnswers: { ...s.approvalAnswers, [approvalId]: result } })),
  clearAll: () => set({ messages: {}, approvalAnswers: {} }),
}));
