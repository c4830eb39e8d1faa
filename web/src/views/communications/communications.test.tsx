import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { communications, type Rec } from "../../queries/communications";
import { durationText, isNumberLike, phoneMatches, takeHandoff, transcriptLines } from "./callText";
import { PhoneView } from "./PhoneView";
import { SmsView } from "./SmsView";
import { setTelephonyForTests, type CallEvent, type TelephonyCall } from "./telephony";

afterEach(() => setTelephonyForTests(null));

describe("call and number rules", () => {
  it.each([
    [125, "2m 5s"],
    [0, ""],
    [undefined, ""],
  ])("duration %s reads %j", (s, want) => expect(durationText(s)).toBe(want));

  it("labels transcript speakers and drops empty lines", () => {
    expect(transcriptLines("CALLER:   Hi there\n\nAGENT: Hello\nnoise")).toEqual([
      { speaker: "CALLER", text: "Hi there" },
      { speaker: "AGENT", text: "Hello" },
      { speaker: null, text: "noise" },
    ]);
  });

  it.each([
    ["brackets and dashes against a stored country code", "+15125550101", "(512) 555-0101", true],
    ["fewer than ten digits match the end", "+15125550101", "0101", true],
    ["another number", "+15125550101", "512-555-0199", false],
    ["no digits", "+15125550101", "Ada", false],
  ])("numbers: %s", (_, stored, typed, want) => expect(phoneMatches(stored, typed)).toBe(want));

  it("treats digits and phone punctuation from three characters on as a number", () => {
    expect(isNumberLike(" +1 (512) ")).toBe(true);
    expect(isNumberLike("51")).toBe(false);
    expect(isNumberLike("512a")).toBe(false);
  });

  it("takes the shell's hand-off only when it names a tab, and removes it", () => {
    sessionStorage.setItem("corvu_comms_number", "+1512");
    expect(takeHandoff()).toBeNull();
    expect(sessionStorage.getItem("corvu_comms_number")).toBe("+1512");
    sessionStorage.setItem("corvu_comms_tab", "sms");
    expect(takeHandoff()).toEqual({ tab: "sms", number: "+1512", name: "", callId: "" });
    expect(sessionStorage.length).toBe(0);
  });
});

function scriptedTelephony() {
  const handlers = new Map<CallEvent, (arg?: { message?: string }) => void>();
  const call: TelephonyCall & { digits: string[]; muted: boolean[] } = {
    digits: [],
    muted: [],
    on: (e, h) => void handlers.set(e, h),
    mute: (on) => void call.muted.push(on),
    sendDigits: (d) => void call.digits.push(d),
    disconnect: () => handlers.get("disconnect")?.(),
  };
  const connect = vi.fn(async () => call);
  setTelephonyForTests(async () => ({ register: async () => undefined, connect, destroy: () => undefined }));
  return { call, connect, fire: (e: CallEvent, arg?: { message?: string }) => act(() => handlers.get(e)?.(arg)) };
}

describe("the phone panel", () => {
  const stubCloud = () => {
    vi.spyOn(communications, "voiceToken").mockResolvedValue("tok");
    vi.spyOn(communications, "onCallLogged").mockReturnValue(() => undefined);
    return vi
      .spyOn(communications, "calls")
      .mockResolvedValue([{ id: "c1", contact_name: "Priya", direction: "inbound", duration_seconds: 0, status: "missed" }]);
  };

  it("appends digits until connected, then sends them as tones; a hang-up reloads the log", async () => {
    const calls = stubCloud();
    const t = scriptedTelephony();
    render(<PhoneView initialNumber="555" />);
    await screen.findByText("Priya");
    expect(screen.getByText(/inbound · missed/)).toBeTruthy();
    const callKey = screen.getByRole("button", { name: "Call" });
    await waitFor(() => expect(callKey).toHaveProperty("disabled", false));
    fireEvent.click(callKey);
    await screen.findByText("Connecting...");
    expect(t.connect).toHaveBeenCalledWith("555");
    fireEvent.click(screen.getByRole("button", { name: "1" }));
    expect(screen.getByLabelText("Phone number")).toHaveProperty("value", "5551");
    t.fire("accept");
    await screen.findByText("Connected");
    fireEvent.click(screen.getByRole("button", { name: "9" }));
    expect(t.call.digits).toEqual(["9"]);
    fireEvent.click(screen.getByRole("button", { name: "Mute" }));
    expect(t.call.muted).toEqual([true]);
    calls.mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Hang up" }));
    await waitFor(() => expect(calls).toHaveBeenCalledTimes(1));
    expect(screen.getByRole("button", { name: "Call" })).toBeTruthy();
  });

  it("shows a call error's message and returns to idle", async () => {
    stubCloud();
    const t = scriptedTelephony();
    render(<PhoneView initialNumber="555" />);
    const callKey = await screen.findByRole("button", { name: "Call" });
    await waitFor(() => expect(callKey).toHaveProperty("disabled", false));
    fireEvent.click(callKey);
    await screen.findByText("Connecting...");
    t.fire("error", {});
    expect((await screen.findByRole("alert")).textContent).toBe("Call failed");
    expect(screen.queryByText("Connecting...")).toBeNull();
  });
});

describe("the SMS panel", () => {
  const THREAD = { id: "t1", contact_name: "Daniel", contact_phone: "+15125550111", ai_enabled: false };

  it("sends optimistically, then marks every sending message sent", async () => {
    vi.spyOn(communications, "threads").mockResolvedValue([THREAD]);
    vi.spyOn(communications, "messages").mockResolvedValue([]);
    let finish!: () => void;
    const send = vi.spyOn(communications, "send").mockImplementation(() => new Promise((r) => (finish = () => r(undefined))));
    render(<SmsView initialNumber="(512) 555-0111" />);
    const field = await screen.findByPlaceholderText("Type a message...");
    fireEvent.change(field, { target: { value: "  See you at 5 " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("See you at 5");
    expect(screen.getByText(/Sending\.\.\./)).toBeTruthy();
    expect(send).toHaveBeenCalledWith("t1", "See you at 5", undefined);
    await act(async () => finish());
    await waitFor(() => expect(screen.queryByText(/Sending\.\.\./)).toBeNull());
  });

  it("keeps a message sent while the thread's list is still loading", async () => {
    vi.spyOn(communications, "threads").mockResolvedValue([THREAD]);
    let arrive!: (list: Rec[]) => void;
    vi.spyOn(communications, "messages").mockImplementation(() => new Promise((r) => (arrive = r)));
    vi.spyOn(communications, "send").mockResolvedValue(undefined);
    render(<SmsView initialNumber="(512) 555-0111" />);
    const field = await screen.findByPlaceholderText("Type a message...");
    fireEvent.change(field, { target: { value: "On my way" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("On my way");
    await act(async () => arrive([{ id: "m1", direction: "inbound", body: "Where are you?", sent_at: "" }]));
    const bodies = [...document.querySelectorAll(".sms-message")].map((el) => el.textContent ?? "");
    expect(bodies).toHaveLength(2);
    expect(bodies[0]).toContain("Where are you?");
    expect(bodies[1]).toContain("On my way");
  });

  it("an unknown number opens compose with it chosen; the AI switch changes only when the cloud agrees", async () => {
    vi.spyOn(communications, "threads").mockResolvedValue([THREAD]);
    vi.spyOn(communications, "messages").mockResolvedValue([
      { id: "m", direction: "inbound", body: "(media)", media_urls: ["javascript:alert(1)", "https://x.example/a.png"], sent_at: "" },
    ]);
    const { unmount } = render(<SmsView initialNumber="+19995550000" initialName="New Lead" />);
    await screen.findByText("New Lead");
    expect(screen.getByPlaceholderText("Message New Lead...")).toBeTruthy();
    unmount();

    const setAi = vi.spyOn(communications, "setAi").mockRejectedValueOnce(new Error("500")).mockResolvedValue(undefined);
    render(<SmsView initialNumber="5125550111" />);
    const toggle = await screen.findByRole("switch");
    await waitFor(() => expect(document.querySelectorAll("img.sms-image")).toHaveLength(1));
    expect(screen.queryByText("(media)")).toBeNull();
    fireEvent.click(toggle);
    await waitFor(() => expect(setAi).toHaveBeenCalledTimes(1));
    expect(toggle).toHaveProperty("checked", false);
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle).toHaveProperty("checked", true));
    expect(setAi).toHaveBeenLastCalledWith("t1", true);
  });
});
