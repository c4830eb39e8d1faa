// The views' door to the desktop shell: the checked native wrappers a view may call. Views do not
// import the native layer itself, so every native record they see has passed its shape.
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
