// The conversation runtime as the chat surfaces use it: a surface that holds the window's runtime
// provides it here, and the transcript and composer take it from the context.
import { createContext, useContext } from "react";
import type { AttachmentMeta } from "../../state/chat";

export interface ChatSendOptions {
  attachmentMeta?: AttachmentMeta[];
}

export interface ChatRuntime {
  send: (text: string, slug: string, attachmentIds?: string[], options?: ChatSendOptions) => unknown;
  cancel: (slug: string) => unknown;
  switchCompanion: (slug: string) => unknown;
}

const idle: ChatRuntime = { send: () => undefined, cancel: () => undefined, switchCompanion: () => undefined };

export const ChatRuntimeContext = createContext<ChatRuntime>(idle);

export const useChatRuntime = () => useContext(ChatRuntimeContext);

/** Asks the transcript on screen to scroll to its end. */
export const CHAT_SCROLL_BOTTOM_EVENT = "corvu-chat-scroll-bottom";
export const requestScrollToBottom = () => window.dispatchEvent(new Event(CHAT_SCROLL_BOTTOM_EVENT));
