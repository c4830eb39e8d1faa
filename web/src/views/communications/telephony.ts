// The browser voice client behind the operations the phone panel uses. The real client loads on
// first use; tests put a scripted one in its place.

export type CallEvent = "ringing" | "accept" | "disconnect" | "cancel" | "error";

export interface TelephonyCall {
  on(event: CallEvent, handler: (arg?: { message?: string }) => void): void;
  mute(on: boolean): void;
  sendDigits(digit: string): void;
  disconnect(): void;
}

export interface TelephonyDevice {
  register(): Promise<void>;
  connect(to: string): Promise<TelephonyCall>;
  destroy(): void;
}

export type TelephonyFactory = (token: string) => Promise<TelephonyDevice>;

const realTelephony: TelephonyFactory = async (token) => {
  const { Device, Call } = await import("@twilio/voice-sdk");
  const device = new Device(token, { logLevel: 1, codecPreferences: [Call.Codec.Opus, Call.Codec.PCMU] });
  return {
    register: () => device.register(),
    connect: async (to) => {
      const call = await device.connect({ params: { To: to } });
      return {
        on: (event, handler) =>
          void call.on(event, (arg?: unknown) => handler(arg && typeof arg === "object" ? (arg as { message?: string }) : undefined)),
        mute: (on) => call.mute(on),
        sendDigits: (d) => call.sendDigits(d),
        disconnect: () => call.disconnect(),
      };
    },
    destroy: () => device.destroy(),
  };
};

let factory: TelephonyFactory = realTelephony;

export function createTelephonyDevice(token: string): Promise<TelephonyDevice> {
  return factory(token);
}

export function setTelephonyForTests(f: TelephonyFactory | null): void {
  factory = f ?? realTelephony;
}
