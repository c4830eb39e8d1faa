// What the page knows of the user's machine: its operating system, the native capabilities and
// the words the interface uses for the machine and its tools.
import { useEffect, useState } from "react";
import { isDesktopApp, rawInvoke } from "./ipc";
import { nativeRecord, platformCapabilities } from "./records";

export type HostOs = "windows" | "macos" | "linux" | "unknown";

export interface HostPlatform {
  os: HostOs;
  arch: string;
}

export interface PlatformCapabilities {
  os: HostOs;
  os_permissions: boolean;
  see: boolean;
  act: boolean;
  vision: boolean;
  watch: boolean;
  browser_safari: boolean;
  browser_chromium: boolean;
}

export interface PlatformWords {
  machine: string;
  thisMachine: string;
  thisMachineTitle: string;
  settingsApp: string;
  fileManager: string;
  microphonePrivacyPath: string;
  modKey: string;
  claudeCodeInstall: string;
}

export function normaliseOs(os: unknown): HostOs {
  return os === "windows" || os === "macos" || os === "linux" ? os : "unknown";
}

export function osFromUserAgent(ua: string = typeof navigator !== "undefined" ? navigator.userAgent : ""): HostOs {
  const s = ua.toLowerCase();
  if (s.includes("windows")) return "windows";
  if (s.includes("mac os") || s.includes("macintosh")) return "macos";
  if (s.includes("linux") || s.includes("x11")) return "linux";
  return "unknown";
}

let hostAnswer: Promise<HostPlatform> | null = null;
let knownOs: HostOs | null = null;

export function getHostPlatform(): Promise<HostPlatform> {
  if (!hostAnswer) {
    hostAnswer = (async (): Promise<HostPlatform> => {
      let answer: HostPlatform = { os: osFromUserAgent(), arch: "" };
      if (isDesktopApp()) {
        try {
          const r = await rawInvoke<{ os?: unknown; arch?: unknown }>("host_platform");
          answer = { os: normaliseOs(r?.os), arch: typeof r?.arch === "string" ? r.arch : "" };
        } catch {
          /* the user agent's answer stands */
        }
      }
      knownOs = answer.os;
      return answer;
    })();
  }
  return hostAnswer;
}

export function currentOs(): HostOs {
  return knownOs ?? osFromUserAgent();
}

export function useHostOs(): HostOs {
  const [os, setOs] = useState<HostOs>(currentOs);
  useEffect(() => {
    let live = true;
    void getHostPlatform().then((p) => live && setOs(p.os));
    return () => {
      live = false;
    };
  }, []);
  return os;
}

let capsAnswer: Promise<PlatformCapabilities | null> | null = null;

export function getPlatformCapabilities(): Promise<PlatformCapabilities | null> {
  if (!capsAnswer) {
    capsAnswer = (async () => {
      if (!isDesktopApp()) return null;
      try {
        const r = nativeRecord(
          "local_platform_capabilities",
          platformCapabilities,
          await rawInvoke<unknown>("local_platform_capabilities"),
        );
        return { ...r, os: normaliseOs(r.os) } as PlatformCapabilities;
      } catch {
        return null;
      }
    })();
  }
  return capsAnswer;
}

/** `undefined` until the answer is in, then the record or null. */
export function usePlatformCapabilities(): PlatformCapabilities | null | undefined {
  const [caps, setCaps] = useState<PlatformCapabilities | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void getPlatformCapabilities().then((c) => live && setCaps(c));
    return () => {
      live = false;
    };
  }, []);
  return caps;
}

const WINDOWS_WORDS: PlatformWords = {
  machine: "PC",
  thisMachine: "this PC",
  thisMachineTitle: "This PC",
  settingsApp: "Windows Settings",
  fileManager: "File Explorer",
  microphonePrivacyPath: "Windows Settings → Privacy & security → Microphone",
  modKey: "Ctrl",
  claudeCodeInstall: "npm install -g @anthropic-ai/claude-code",
};

const LINUX_WORDS: PlatformWords = {
  machine: "computer",
  thisMachine: "this computer",
  thisMachineTitle: "This computer",
  settingsApp: "Settings",
  fileManager: "Files",
  microphonePrivacyPath: "Settings → Privacy → Microphone",
  modKey: "Ctrl",
  claudeCodeInstall: "npm install -g @anthropic-ai/claude-code",
};

const MAC_WORDS: PlatformWords = {
  machine: "Mac",
  thisMachine: "this Mac",
  thisMachineTitle: "This Mac",
  settingsApp: "System Settings",
  fileManager: "Finder",
  microphonePrivacyPath: "System Settings → Privacy & Security → Microphone",
  modKey: "⌘",
  claudeCodeInstall: "brew install claude-code",
};

export function platformWordsFor(os: HostOs): PlatformWords {
  if (os === "windows") return WINDOWS_WORDS;
  if (os === "linux") return LINUX_WORDS;
  return MAC_WORDS;
}

export function platformWords(): PlatformWords {
  return platformWordsFor(currentOs());
}

export function platformLabel(os: HostOs): string {
  return os === "unknown" ? "desktop" : os;
}

export function resetPlatformForTests(): void {
  hostAnswer = null;
  knownOs = null;
  capsAnswer = null;
}
