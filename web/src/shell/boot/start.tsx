// Starts the page's services in their fixed order, then renders.
import { createRoot } from "react-dom/client";
import { installAuthExpiredListener } from "../auth/authStore";
import { useNotificationStore } from "../notifications/notificationStore";
import { Page } from "./App";
import { createQueryClient } from "./queryClient";
import { setupErrorReporting } from "./reporting";
import { probeWebgl } from "./webgl";

export function startPage(root: HTMLElement): void {
  useNotificationStore.getState();
  installAuthExpiredListener();
  probeWebgl();
  setupErrorReporting();
  createRoot(root).render(<Page queryClient={createQueryClient()} />);
}
