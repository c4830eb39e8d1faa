// Holds the window's conversation runtime where no chat surface holds it: while the chat is
// popped out or the communications view is showing, and until the docked drawer takes it over.
import { useConversationRuntime } from "../services/conversation/runtime";

export default function ConversationRuntimeHost() {
  useConversationRuntime();
  return null;
}
