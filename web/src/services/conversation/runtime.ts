// The conversation runtime: the engine behind every chat surface of a window. It loads each
// companion's history into the chat store, carries a message to a reply by the cloud or by the
// user's own agent, keeps the window's tenant event stream, and runs the cloud's local orders.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef } from "react";
import { isDesktopApp } from "../../native/commands";
import {
  bootstrapConversations,
  cancel,
  firstMessageAfterOnboarding,
  onConfigRequest,
  onTopologyChat,
  resolveRoster,
  send,
  switchCompanion,
  type SendOptions,
} from "./conversations";
import { newInstance, type EventSourceLike, type Instance, type RuntimeDeps } from "./instance";
import { stopLocalRun } from "./localRuns";
import { onInferenceModeChanged, prespawnSessions } from "./sessions";
import { closeTenantStream, openTenantStream } from "./stream";

export interface ConversationRuntime {
  send: (text: string, slug: string, attachments?: readonly unknown[], options?: SendOptions) => Promise<void>;
  switchCompanion: (slug: string) => Promise<void>;
  cancel: (slug: string) => Promise<void>;
}

export interface RuntimeHandle extends ConversationRuntime {
  readonly instance: Instance;
  start: () => void;
  stop: () => void;
}

export const pageEventSource = (url: string): EventSourceLike => new EventSource(url) as unknown as EventSourceLike;

export function createConversationRuntime(deps: RuntimeDeps): RuntimeHandle {
  const inst = newInstance(deps);
  inst.ensureStream = () => {
    if (inst.stream || inst.disposed) return;
    if (inst.reconnectTimer !== null) clearTimeout(inst.reconnectTimer);
    inst.reconnectTimer = null;
    openTenantStream(inst);
  };
  const listeners: Array<[string, (e: Event) => void]> = [
    ["corvu-widget-request", (e) => onConfigRequest(inst, (e as CustomEvent).detail)],
    ["corvu-config-request", (e) => onConfigRequest(inst, (e as CustomEvent).detail)],
    ["corvu-topology-chat", (e) => onTopologyChat(inst, (e as CustomEvent).detail)],
    ["corvu-billing-mode-changed", (e) => void onInferenceModeChanged(inst, (e as CustomEvent).detail)],
  ];
  let started = false;
  return {
    instance: inst,
    send: (text, slug, attachments, options) => send(inst, text, slug, attachments, options),
    switchCompanion: (slug) => switchCompanion(inst, slug),
    cancel: (slug) => cancel(inst, slug, (s) => stopLocalRun(inst, s)),
    start() {
      if (started) return;
      started = true;
      for (const [name, fn] of listeners) window.addEventListener(name, fn);
      void (async () => {
        await resolveRoster(inst);
        if (inst.disposed) return;
        openTenantStream(inst);
        await bootstrapConversations(inst);
        if (inst.disposed) return;
        await firstMessageAfterOnboarding();
        if (isDesktopApp()) await prespawnSessions(inst);
      })();
    },
    stop() {
      inst.disposed = true;
      if (inst.configureRepeatTimer !== null) clearTimeout(inst.configureRepeatTimer);
      inst.configureRepeatTimer = null;
      for (const [name, fn] of listeners) window.removeEventListener(name, fn);
      closeTenantStream(inst);
    },
  };
}

/** The page's query cache; a window mounted without one (tests of the frame) refreshes nothing. */
function useOptionalQueryClient() {
  try {
    return useQueryClient();
  } catch {
    return null;
  }
}

/** One runtime instance for as long as the calling view is mounted. */
export function useConversationRuntime(): ConversationRuntime {
  const queries = useOptionalQueryClient();
  const handle = useRef<RuntimeHandle | null>(null);
  useEffect(() => {
    const rt = createConversationRuntime({ queries, openStream: pageEventSource });
    handle.current = rt;
    rt.start();
    return () => {
      rt.stop();
      if (handle.current === rt) handle.current = null;
    };
  }, [queries]);
  return useMemo<ConversationRuntime>(
    () => ({
      send: (text, slug, attachments, options) => handle.current?.send(text, slug, attachments, options) ?? Promise.resolve(),
      switchCompanion: (slug) => handle.current?.switchCompanion(slug) ?? Promise.resolve(),
      cancel: (slug) => handle.current?.cancel(slug) ?? Promise.resolve(),
    }),
    [],
  );
}
