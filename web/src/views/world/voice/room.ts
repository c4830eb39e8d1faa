// The small room interface the voice session speaks to: connect, connection events, the voice
// agent's published state, who is speaking, reliable data messages, the agent's audio elements,
// devices and the microphone. The real room service sits behind it (livekitRoom.ts); tests give
// a scripted one.

export type AgentPublishedState = "initializing" | "connecting" | "listening" | "thinking" | "speaking" | string;

export interface RoomEvents {
  /** The room connection is up. */
  connected: () => void;
  /** The connection ended (by the server, the network or a failed reconnect). */
  disconnected: () => void;
  /** One reliable data message, decoded as UTF-8. */
  data: (text: string) => void;
  /** The voice agent's published state changed; null when no agent is in the room. */
  agentState: (state: AgentPublishedState | null) => void;
  /** The local participant started or stopped speaking. */
  localSpeaking: (speaking: boolean) => void;
  /** The set of agent audio elements changed. */
  audioElements: (elements: HTMLMediaElement[]) => void;
}

export interface VoiceRoom {
  readonly name: string | null;
  connect: (url: string, token: string) => Promise<void>;
  disconnect: () => Promise<void>;
  on: <E extends keyof RoomEvents>(event: E, handler: RoomEvents[E]) => () => void;
  sendText: (text: string) => Promise<void>;
  setMicrophoneEnabled: (on: boolean) => Promise<void>;
  switchDevice: (kind: "audioinput" | "audiooutput", deviceId: string) => Promise<void>;
  /** The agent's audio elements, attached to the remote participants' audio tracks. */
  audioElements: () => HTMLMediaElement[];
}

/** A minimal event hub for room implementations. */
export class RoomEmitter {
  private handlers = new Map<string, Set<(...a: unknown[]) => void>>();

  on<E extends keyof RoomEvents>(event: E, handler: RoomEvents[E]): () => void {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler as (...a: unknown[]) => void);
    this.handlers.set(event, set);
    return () => set.delete(handler as (...a: unknown[]) => void);
  }

  emit<E extends keyof RoomEvents>(event: E, ...args: Parameters<RoomEvents[E]>): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(...args);
  }

  count(): number {
    let n = 0;
    for (const s of this.handlers.values()) n += s.size;
    return n;
  }

  clear(): void {
    this.handlers.clear();
  }
}
