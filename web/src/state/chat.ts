// Placeholder of the chat store: conversations are not built yet. Sign-out empties it.
import { create } from "zustand";

export type WsStatus = "disconnected" | "connecting" | "connected";

interface ChatState {
  messages: Record<string, unknown[]>;
  /** Slugs of the companions working right now. */
  activeAgents: Set<string>;
  /** Acknowledgements of what a companion is doing, newest last. */
  statusAcks: Array<{ agentSlug: string; text: string }>;
  /** "{parentId}:{childId}" for hand-overs in flight. */
  activeDispatchPairs: Set<string>;
  wsStatus: WsStatus;
  /** Answers to approvals by approval id, for the approval steps of the transcript. */
  approvalAnswers: Record<string, "approved" | "denied">;
  resolveApprovalAck: (approvalId: string, result: "approved" | "denied") => void;
  clearAll: () => void;
}

export const useChatStore = create<ChatState>((set) => ({
  messages: {},
  activeAgents: new Set(),
  statusAcks: [],
  activeDispatchPairs: new Set(),
  wsStatus: "disconnected",
  approvalAnswers: {},
  resolveApprovalAck: (approvalId, result) => set((s) => ({ approvalAnswers: { ...s.approvalAnswers, [approvalId]: result } })),
  clearAll: () => set({ messages: {}, approvalAnswers: {} }),
}));
