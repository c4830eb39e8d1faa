// The voice room over the real room service client: automatic subscription, the microphone not
// published at join, the agent's state read from its "lk.agent.state" attribute, and one hidden
// audio element per remote audio track.
import { ConnectionState, Participant, Room, RoomEvent, Track, type RemoteTrack } from "livekit-client";
import { RoomEmitter, type RoomEvents, type VoiceRoom } from "./room";

const AGENT_STATE_ATTRIBUTE = "lk.agent.state";

export function createLivekitRoom(): VoiceRoom {
  const room = new Room({ adaptiveStream: true, dynacast: true });
  const hub = new RoomEmitter();
  const elements = new Map<string, HTMLMediaElement>();
  const isAgent = (p: Participant) => p.isAgent || p.attributes[AGENT_STATE_ATTRIBUTE] !== undefined;

  const agentState = () => {
    for (const p of room.remoteParticipants.values()) if (isAgent(p)) return p.attributes[AGENT_STATE_ATTRIBUTE] ?? null;
    return null;
  };
  const publishElements = () => hub.emit("audioElements", [...elements.values()]);

  room
    .on(RoomEvent.Connected, () => hub.emit("connected"))
    .on(RoomEvent.Disconnected, () => hub.emit("disconnected"))
    .on(RoomEvent.DataReceived, (payload: Uint8Array) => {
      try {
        hub.emit("data", new TextDecoder().decode(payload));
      } catch {
        /* a message that is not text carries nothing for us */
      }
    })
    .on(RoomEvent.ParticipantAttributesChanged, () => hub.emit("agentState", agentState()))
    .on(RoomEvent.ParticipantConnected, () => hub.emit("agentState", agentState()))
    .on(RoomEvent.ParticipantDisconnected, () => hub.emit("agentState", agentState()))
    .on(RoomEvent.ActiveSpeakersChanged, (speakers: Participant[]) =>
      hub.emit(
        "localSpeaking",
        speakers.some((p) => p.identity === room.localParticipant.identity),
      ),
    )
    .on(RoomEvent.TrackSubscribed, (track: RemoteTrack) => {
      if (track.kind !== Track.Kind.Audio) return;
      const el = track.attach();
      el.hidden = true;
      document.body.appendChild(el);
      elements.set(track.sid ?? String(elements.size), el);
      publishElements();
    })
    .on(RoomEvent.TrackUnsubscribed, (track: RemoteTrack) => {
      const key = track.sid ?? "";
      for (const el of track.detach()) el.remove();
      elements.delete(key);
      publishElements();
    });

  const api: VoiceRoom = {
    get name() {
      return room.name || null;
    },
    connect: (url, token) => room.connect(url, token, { autoSubscribe: true }),
    disconnect: async () => {
      for (const el of elements.values()) el.remove();
      elements.clear();
      await room.disconnect();
      room.removeAllListeners();
      hub.clear();
    },
    on: <E extends keyof RoomEvents>(event: E, handler: RoomEvents[E]) => hub.on(event, handler),
    sendText: async (text) => {
      if (room.state !== ConnectionState.Connected) throw new Error("Room not connected");
      await room.localParticipant.publishData(new TextEncoder().encode(text), { reliable: true });
    },
    setMicrophoneEnabled: async (on) => {
      await room.localParticipant.setMicrophoneEnabled(on);
    },
    switchDevice: async (kind, deviceId) => {
      const ok = await room.switchActiveDevice(kind, deviceId);
      if (ok === false) throw new Error(`No ${kind} ${deviceId}`);
    },
    audioElements: () => [...elements.values()],
  };
  return api;
}
