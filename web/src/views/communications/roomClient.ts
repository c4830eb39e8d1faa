// The real-time audio room behind the agent test call: join with the microphone on, follow the
// connection and the voice agent's state, leave. The real client loads on first use; tests put a
// scripted one in its place.

export type AgentVoiceState = "speaking" | "thinking" | "listening" | "other";

export interface RoomHandlers {
  onConnected(connected: boolean): void;
  onAgentState(state: AgentVoiceState): void;
  onDisconnected(): void;
}

export interface AudioRoom {
  /** Turns the published microphone track on or off. */
  setMicrophone(on: boolean): Promise<void>;
  leave(): void;
}

export type RoomJoiner = (url: string, token: string, handlers: RoomHandlers) => Promise<AudioRoom>;

export function agentStateOf(value: unknown): AgentVoiceState {
  return value === "speaking" || value === "thinking" || value === "listening" ? value : "other";
}

const realJoin: RoomJoiner = async (url, token, handlers) => {
  const { Room, RoomEvent, ConnectionState, Track } = await import("livekit-client");
  const room = new Room();
  const players: HTMLMediaElement[] = [];
  room.on(RoomEvent.ConnectionStateChanged, (s) => handlers.onConnected(s === ConnectionState.Connected));
  room.on(RoomEvent.ParticipantAttributesChanged, (changed, participant) => {
    if (participant.isAgent && "lk.agent.state" in changed) handlers.onAgentState(agentStateOf(changed["lk.agent.state"]));
  });
  // The room's audio is played: each subscribed audio track gets an element of its own.
  room.on(RoomEvent.TrackSubscribed, (track) => {
    if (track.kind !== Track.Kind.Audio) return;
    const el = track.attach();
    el.hidden = true;
    document.body.appendChild(el);
    players.push(el);
  });
  room.on(RoomEvent.Disconnected, () => {
    for (const el of players.splice(0)) el.remove();
    handlers.onDisconnected();
  });
  await room.connect(url, token);
  await room.localParticipant.setMicrophoneEnabled(true);
  return {
    setMicrophone: async (on) => {
      await room.localParticipant.setMicrophoneEnabled(on);
    },
    leave: () => void room.disconnect(),
  };
};

let joiner: RoomJoiner = realJoin;

export function joinAudioRoom(url: string, token: string, handlers: RoomHandlers): Promise<AudioRoom> {
  return joiner(url, token, handlers);
}

export function setRoomClientForTests(j: RoomJoiner | null): void {
  joiner = j ?? realJoin;
}
