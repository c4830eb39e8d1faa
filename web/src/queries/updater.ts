// The shell's updater, process and version as the update watch uses them.
import { BASE_URL } from "../api/client";
import { appVersion, checkForUpdate, downloadAndInstallUpdate, isDesktopApp, rawInvoke, restartApp, type UpdateInfo } from "../native/ipc";
import { getHostPlatform } from "../native/platform";

export type UpdateHandle = UpdateInfo;
export { appVersion, checkForUpdate, downloadAndInstallUpdate, isDesktopApp, restartApp, getHostPlatform };

/** Releases the shell's record of a found update; a failure is the caller's to ignore. */
export function closeUpdate(handle: UpdateHandle): Promise<void> {
  return rawInvoke<void>("plugin:resources|close", { rid: handle.rid });
}

export const RELEASE_MANIFEST_URL = `${BASE_URL}/api/update/latest.json?src=whatsnew`;
