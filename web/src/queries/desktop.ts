// The views' door to the desktop shell: the checked native wrappers a view may call. Views do not
// import the native layer itself, so every native record they see has passed its shape.
import { windowQuery } from "../native/ipc";

export {
  isDesktopApp,
  currentWindowLabel,
  shellOpen,
  appVersion,
  emitEvent,
  emitTo,
  listenEvent,
  windowChange,
  windowQuery,
  createWebviewWindow,
  setWebviewZoom,
  openDialog,
} from "../native/ipc";
export { openFileNatively } from "../native/commands";
export { browserMediaPlaying, browserDefault } from "../native/commands";
export { logFromWebview } from "./diagnostics";
export {
  getHostPlatform,
  osFromUserAgent,
  currentOs,
  useHostOs,
  usePlatformCapabilities,
  platformWords,
  platformWordsFor,
  platformLabel,
  type HostOs,
} from "../native/platform";
export { readDir, readFile, readTextFile } from "../native/local-fs";
export {
  MAIN_WINDOW,
  isMainWindow,
  emitToMain,
  listenCrossWindow,
  announceDetached,
  requestDock,
  onPanelDetached,
  onDockRequest,
  detachedLabel,
  type PanelRef,
} from "../native/relay";
export {
  microphoneStatus,
  microphoneRequest,
  openMicrophoneSettings,
  chromiumPairingCode,
  chromiumStatus,
  listenForBrowserExtension,
  skivWatchNotes,
  listenForSkivWatching,
  type WatchNote,
  type ChromiumStatus,
} from "../native/commands";
export { knowledgeDisk, skillDisk, exportDisk, listenForKnowledgeFiles } from "../native/knowledge";
export type { KeDiskEntry, KeDiskState, KeDiskWrite, KeFileChange, KeFrontMatter, SkillDiskRecord } from "../native/knowledge";
export {
  respondToGrantRequest,
  accessibilityRequest,
  accessibilityStatus,
  screenRecordingRequest,
  screenRecordingStatus,
  openAccessibilitySettings,
  openScreenRecordingSettings,
  skivPanicStop,
  skivDrivingResume,
  skivWatchStop,
  listenForSkivDriving,
  type DrivingEvent,
  type WatchingEvent,
} from "../native/commands";

// Options every window the page opens carries. The browser arguments are those of the main
// window; the Linux web view takes no such arguments and ignores them.
export const WEBVIEW_WINDOW_OPTIONS = {
  additionalBrowserArgs:
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --ignore-gpu-blocklist --enable-unsafe-swiftshader",
} as const;

/** Whether a window with this label is open now. */
export async function windowExists(label: string): Promise<boolean> {
  try {
    await windowQuery("is_visible", label);
    return true;
  } catch {
    return false;
  }
}
