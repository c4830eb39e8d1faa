// Starts the page's services in their fixed order, then renders.
import { createRoot, type Root } from "react-dom/client";
import { installAuthExpiredListener } from "../../state/auth";
import { exposeChatStoreForDevelopment } from "../../state/chat";
import { exposeNotificationStoreForDevelopment, useNotificationStore } from "../../state/notifications";
import { openSettingsAt, sectionForPetal } from "../settings/settingsOpen";
import { Page } from "./App";
import { createQueryClient } from "./queryClient";
import { setupErrorReporting } from "./reporting";
import { fillNavigation } from "../../state/navigation";
import { probeWebgl } from "../../state/webgl";
import { paceEndlessAnimations } from "../../ui/framePacing";

// Returns the page's React root so a host (or a test) can unmount it.
export function startPage(root: HTMLElement): Root {
  useNotificationStore.getState();
  exposeNotificationStoreForDevelopment();
  exposeChatStoreForDevelopment();
  installAuthExpiredListener();
  fillNavigation({
    openSettingsAt,
    openSettingsForPetal: (petal) => {
      const { section, corvuTab } = sectionForPetal(petal);
      openSettingsAt(section, corvuTab);
    },
  });
  probeWebgl();
  paceEndlessAnimations();
  setupErrorReporting();
  const reactRoot = createRoot(root);
  reactRoot.render(<Page queryClient={createQueryClient()} />);
  return reactRoot;
}
