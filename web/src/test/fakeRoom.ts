// A scripted room for the voice tests: connects when told, records what the session did.
import { RoomEmitter, type RoomEvents, type VoiceRoom } from "../views/world/voice/room";

export class FakeRoom implements VoiceRoom {
  hub = new RoomEmitter();
  name: string | null = null;
  sent: string[] = [];
  mic: boolean[] = [];
  devices: Array<[string, string]> = [];
  failDevices = new Set<string>();
  connects = 0;
  disconnected = false;
  elements: HTMLMediaElement[] = [];
  autoConnect: boolean;

  constructor(opts: { autoConnect?: boolean; name?: string } = {}) {
    this.autoConnect = opts.autoConnect ?? true;
    this.name = opts.name ?? null;
  }

  connect = async () => {
    this.connects++;
    if (this.autoConnect) queueMicrotask(() => this.hub.emit("connected"));
  };
  disconnect = async () => {
    this.disconnected = true;
  };
  on = <E extends keyof RoomEvents>(event: E, handler: RoomEvents[E]) => this.hub.on(event, handler);
  sendText = async (text: string) => {
    this.sent.push(text);
  };
  setMicrophoneEnabled = async (on: boolean) => {
    this.mic.push(on);
  };
  switchDevice = async (kind: string, id: string) => {
    if (this.failDevices.has(id)) throw new Error("no such device");
    this.devices.push([kind, id]);
  };
  audioElements = () => this.elements;
}
