// The room session component: joins the room for one token and bridges it to the voice store.
// A fresh instance is mounted for every new token; unmounting leaves the room.
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { startAudioTap } from "./audioTap";
import type { RoomHandle } from "./controller";
import { createLivekitRoom } from "./livekitRoom";
import type { VoiceRoom } from "./room";
import { startRoomSession, type RoomSession } from "./roomSession";

export interface LiveKitSessionProps {
  token: string;
  wsUrl: string;
  roomName: string | null;
  onConnected: () => void;
  onDisconnect: () => void;
  /** The room to use; the real room service when not given. */
  makeRoom?: () => VoiceRoom;
}

const LiveKitSession = forwardRef<RoomHandle, LiveKitSessionProps>(function LiveKitSession(props, ref) {
  const session = useRef<RoomSession | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useImperativeHandle(ref, () => ({
    sendData: (text: string) => (session.current ? session.current.sendData(text) : Promise.reject(new Error("Room not connected"))),
    getRoomName: () => session.current?.getRoomName() ?? props.roomName ?? "",
  }));

  useEffect(() => {
    const room = (latest.current.makeRoom ?? createLivekitRoom)();
    const s = startRoomSession(room, {
      token: props.token,
      wsUrl: props.wsUrl,
      roomName: props.roomName,
      onConnected: () => latest.current.onConnected(),
      onDisconnect: () => latest.current.onDisconnect(),
    });
    session.current = s;
    const stopTap = startAudioTap(() => s.hushed());
    return () => {
      stopTap();
      s.dispose();
      session.current = null;
    };
  }, [props.token, props.wsUrl, props.roomName]);

  return null;
});

export default LiveKitSession;
