// The one place that decides whether this window may draw with WebGL.
import { create } from "zustand";

export type WebglState = "unknown" | "available" | "unavailable" | "broken" | "forced-off";

export interface WebglStatus {
  status: WebglState;
  reason: string | null;
}

export const FORCED_OFF_REASON = "QA override (?webgl=off / corvu.webgl=off)";
export const NO_CONTEXT_REASON = "no webgl context at probe";
const REASON_LIMIT = 200;

export const webglStatus = create<WebglStatus>(() => ({ status: "unknown", reason: null }));

let probed: boolean | null = null;

function overrideSet(): boolean {
  try {
    if (localStorage.getItem("corvu.webgl") === "off") return true;
  } catch {
    /* unreadable counts as not set */
  }
  try {
    return new URLSearchParams(window.location.search).get("webgl") === "off";
  } catch {
    return false;
  }
}

function contextAvailable(): boolean {
  try {
    if (typeof document === "undefined") return false;
    const canvas = document.createElement("canvas");
    const opts = { failIfMajorPerformanceCaveat: false };
    const gl = (canvas.getContext("webgl2", opts) ?? canvas.getContext("webgl", opts)) as WebGLRenderingContext | null;
    if (!gl) return false;
    try {
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    } catch {
      /* releasing is best effort */
    }
    return true;
  } catch {
    return false;
  }
}

export function probeWebgl(): boolean {
  if (probed !== null) return probed;
  if (overrideSet()) {
    probed = false;
    webglStatus.setState({ status: "forced-off", reason: FORCED_OFF_REASON });
    return false;
  }
  probed = contextAvailable();
  if (webglStatus.getState().status !== "broken") {
    webglStatus.setState(probed ? { status: "available", reason: null } : { status: "unavailable", reason: NO_CONTEXT_REASON });
  }
  return probed;
}

export function markWebglBroken(reason: string): void {
  const { status } = webglStatus.getState();
  if (status === "broken" || status === "unavailable" || status === "forced-off") return;
  webglStatus.setState({ status: "broken", reason: String(reason).slice(0, REASON_LIMIT) });
}

export function isWebglAllowed(status: WebglState = webglStatus.getState().status): boolean {
  return status === "available" || status === "unknown";
}

export function useWebglAllowed(): boolean {
  return isWebglAllowed(webglStatus((s) => s.status));
}

export function isWebglError(error: unknown): boolean {
  const text = (error instanceof Error ? error.message : String(error)).toLowerCase();
  return ["webgl", "gl context", "rendering context", "context lost"].some((w) => text.includes(w));
}

export function resetWebglForTests(): void {
  probed = null;
  webglStatus.setState({ status: "unknown", reason: null });
}
