// The one starter of the main window's long-lived services. They start in this order once the main
// window is signed in (its frame's first start-up step) and run for the page's life:
//   1. the action bridge — registers the device and answers the cloud's local orders;
//   2. the grant-request intake — the desktop shell's app-grant requests become consent cards;
//   3. the folder watcher — sweeps the user's local folders into the local index.
// Two services keep moments of their own, named in them: the conversation runtime lives as long as
// the chat surface that holds it (services/conversation/runtime.ts), and the knowledge mirror
// listens from the tenant stream's opening and reconciles once per mounted sidebar
// (services/knowledgeMirror.ts).
import { isDesktopApp } from "../../queries/desktop";
import { actionBridge } from "../../services/actionBridge";
import { folderWatcher } from "../../services/folderWatcher";
import { grantRequestIntake } from "../../services/grantRequests";

let started = false;

/** Starts the services once per page, in the order above; outside the desktop app there is nothing to start. */
export function startMainWindowServices(): void {
  if (started || !isDesktopApp()) return;
  started = true;
  actionBridge.start({});
  grantRequestIntake.start();
  folderWatcher.start();
}
