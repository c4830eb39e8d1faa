import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { agentBench, communications, type AgentConfig } from "../../queries/communications";
import { ApiError } from "../../queries/auth";
import { PhoneTestTab, SmsTestTab } from "./AgentTestBench";
import { addToolEntry, clock, propertyMatches, selectedVoiceId, toolEntryOf, type ToolEntry } from "./benchModel";
import { setRoomClientForTests, type RoomHandlers } from "./roomClient";

const PROPS = [
  { property_id: "p1", name: "Oak House", address: "12 Oak St", status: "vacant" },
  { property_id: "p2", name: "Elm Court", address: "4 Elm Rd", status: "occupied" },
  { property_id: "p3", name: "Oakridge", address: "9 Ridge Ave", status: "vacant" },
];
const VOICES = [
  { id: "v1", name: "Aria", adjectives: "warm" },
  { id: "v2", name: "Maya", adjectives: "bright" },
];
const CONFIG: AgentConfig = {
  phone: {
    name: "Riley",
    persona: "Be kind.",
    config: { emergency_transfer_number: "+15125550999", phone_voice_id: "v2", marketed_property_ids: [] },
  },
  sms: null,
  all_properties: PROPS,
  marketed_property_ids: [],
};

describe("the bench's rules", () => {
  it("parses tool events, skips what doesn't parse, and keeps the newest 50", () => {
    expect(toolEntryOf('{"tool":"book","status":"success","result_preview":"ok"}', 5, () => 0.5)).toEqual({
      id: "t-5-i000",
      tool: "book",
      status: "success",
      preview: "ok",
      channel: "unknown",
      at: 5,
    });
    expect(toolEntryOf("not json")).toBeNull();
    expect(toolEntryOf('{"status":"success"}')).toBeNull();
    let list: ToolEntry[] = [];
    for (let i = 0; i < 55; i++) list = addToolEntry(list, toolEntryOf(`{"tool":"t${i}"}`, i)!);
    expect([list.length, list[0]!.tool, list[49]!.tool]).toEqual([50, "t54", "t5"]);
  });

  it.each([
    ["name or address, ignoring case", "OAK", [], ["p1", "p3"]],
    ["a chosen property is not offered", "oak", ["p1"], ["p3"]],
    ["across name and address", "court 4", [], ["p2"]],
    ["nothing matches", "zzz", [], []],
  ])("searches properties: %s", (_, text, chosen, want) => {
    expect(propertyMatches(PROPS, chosen, text).map((p) => p.property_id)).toEqual(want);
  });

  it("selects the stored voice when listed, else the first", () => {
    expect(selectedVoiceId(VOICES, "v2")).toBe("v2");
    expect(selectedVoiceId(VOICES, "v9")).toBe("v1");
    expect(selectedVoiceId([], "v2")).toBeNull();
    expect([clock(0), clock(65), clock(600)]).toEqual(["0:00", "1:05", "10:00"]);
  });
});

describe("the phone test tab", () => {
  let handlers: RoomHandlers | null;
  let mic: boolean[];
  let left: number;
  let patches: Array<[string, Record<string, unknown>]>;
  let toolFeed: ((data: string) => void) | null;
  beforeEach(() => {
    handlers = null;
    mic = [];
    left = 0;
    patches = [];
    toolFeed = null;
    vi.spyOn(agentBench, "config").mockResolvedValue(structuredClone(CONFIG));
    vi.spyOn(agentBench, "voices").mockResolvedValue(VOICES);
    vi.spyOn(agentBench, "patch").mockImplementation(async (channel, body) => void patches.push([channel, body]));
    vi.spyOn(communications, "onToolExecuted").mockImplementation((fn) => {
      toolFeed = fn;
      return () => (toolFeed = null);
    });
    setRoomClientForTests(async (_url, _token, h) => {
      handlers = h;
      return { setMicrophone: async (on) => void mic.push(on), leave: () => void (left += 1) };
    });
  });
  afterEach(() => setRoomClientForTests(null));

  it("keeps the stored voice without saving it, counts the call from the token, and mutes the microphone itself", async () => {
    vi.spyOn(agentBench, "testCallToken").mockResolvedValue({ token: "tok", url: "wss://room" });
    render(<PhoneTestTab />);
    expect(await screen.findByRole("button", { name: "Maya" })).toBeTruthy();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByRole("button", { name: /Start Test Call/ }));
    const call = await screen.findByTestId("test-call");
    expect(within(call).getByText("Connecting...")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(within(call).getByText("0:02")).toBeTruthy();
    act(() => {
      handlers!.onConnected(true);
      handlers!.onAgentState("thinking");
    });
    expect(within(call).getByText("Thinking...")).toBeTruthy();
    fireEvent.click(within(call).getByRole("button", { name: "Mute" }));
    await waitFor(() => expect(mic).toEqual([false]));
    expect(within(call).getByRole("button", { name: "Unmute" })).toBeTruthy();
    act(() => handlers!.onDisconnected());
    expect(screen.queryByTestId("test-call")).toBeNull();
    expect(screen.getByRole("button", { name: /Start Test Call/ })).toBeTruthy();
    expect(patches).toEqual([]);
  });

  it("saves the name on Enter, an empty transfer number only with Enter, and the marketed list whole", async () => {
    render(<PhoneTestTab />);
    const name = await screen.findByPlaceholderText("Agent name (used in greeting + voice preview)");
    expect((name as HTMLInputElement).value).toBe("Riley");
    fireEvent.change(name, { target: { value: "  Sam " } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.blur(name);
    await waitFor(() => expect(patches).toContainEqual(["phone", { name: "Sam" }]));

    const transfer = screen.getByPlaceholderText(/calls transfer here/);
    fireEvent.change(transfer, { target: { value: "" } });
    fireEvent.blur(transfer);
    expect(patches.some(([, b]) => "config" in b)).toBe(false);
    fireEvent.keyDown(transfer, { key: "Enter" });
    expect(patches).toContainEqual(["phone", { config: { emergency_transfer_number: "" } }]);

    const search = screen.getByPlaceholderText("Search all properties...");
    fireEvent.change(search, { target: { value: "oak" } });
    fireEvent.click(within(screen.getByRole("listbox", { name: "Matching properties" })).getByText("9 Ridge Ave"));
    expect(patches).toContainEqual(["phone", { config: { marketed_property_ids: ["p3"] } }]);
    expect(screen.getByText(/1 selected\./)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove 9 Ridge Ave" }));
    expect(patches[patches.length - 1]).toEqual(["phone", { config: { marketed_property_ids: [] } }]);
    expect(screen.getByText(/None selected — agent has no property data\./)).toBeTruthy();
  });

  it.each([
    ["a 500 reply", new ApiError(500, "boom")],
    ["a lost connection", new TypeError("Failed to fetch")],
  ])("a name or number refused by %s stays in its field and the card says it didn't save", async (_name, failure) => {
    let fail = true;
    vi.spyOn(agentBench, "patch").mockImplementation(async (channel, body) => {
      patches.push([channel, body]);
      if (fail) throw failure;
    });
    render(<PhoneTestTab />);
    const name = (await screen.findByPlaceholderText("Agent name (used in greeting + voice preview)")) as HTMLInputElement;
    fireEvent.change(name, { target: { value: "Sam" } });
    fireEvent.blur(name);
    expect((await screen.findByRole("alert")).textContent).toContain("Agent Name didn't save");
    expect(name.value).toBe("Sam");
    const transfer = screen.getByPlaceholderText(/calls transfer here/) as HTMLInputElement;
    fireEvent.change(transfer, { target: { value: "+15125550100" } });
    fireEvent.blur(transfer);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Transfer Number didn't save"));
    expect(transfer.value).toBe("+15125550100");
    fail = false;
    fireEvent.blur(transfer);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("lists every tool event of the stream, newest first, and the failures in red", async () => {
    render(<PhoneTestTab />);
    await screen.findByText("Tool calls will appear here in real-time during tests");
    act(() => {
      toolFeed!('{"tool":"lookup_contact","status":"success","result_preview":"Ada"}');
      toolFeed!("garbage");
      toolFeed!('{"tool":"book_showing","status":"error"}');
    });
    const items = within(screen.getByRole("region", { name: "Tool Activity" })).getAllByRole("listitem");
    expect(items.map((li) => li.getAttribute("data-status"))).toEqual(["failed", "success"]);
    expect(within(items[1]!).getByText("Ada")).toBeTruthy();
  });
});

describe("the SMS test tab", () => {
  it("says there is no SMS agent, then chats: the tester right, the answer after Thinking...", async () => {
    vi.spyOn(agentBench, "config").mockResolvedValue(structuredClone(CONFIG));
    vi.spyOn(communications, "onToolExecuted").mockReturnValue(() => undefined);
    let answer: (s: string) => void = () => undefined;
    vi.spyOn(agentBench, "smsTest").mockImplementation(() => new Promise((r) => (answer = r)));
    const clear = vi.spyOn(agentBench, "clearSmsTest").mockResolvedValue(undefined);
    render(<SmsTestTab />);
    expect(await screen.findByText(/No sms-enabled companion found\./)).toBeTruthy();
    const field = screen.getByPlaceholderText("Type a test message...");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(agentBench.smsTest).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: " Is Oak House free? " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(agentBench.smsTest).toHaveBeenCalledWith("Is Oak House free?");
    expect(screen.getByText("Thinking...")).toBeTruthy();
    expect((field as HTMLInputElement).disabled).toBe(true);
    await act(async () => answer("Yes, it is."));
    expect(screen.getByText("Yes, it is.").closest(".bench-message")?.className).toContain("is-outbound");
    expect(screen.getByText("Is Oak House free?").closest(".bench-message")?.className).toContain("is-inbound");
    fireEvent.click(within(screen.getByRole("region", { name: "SMS test chat" })).getByRole("button", { name: "Clear" }));
    expect(clear).toHaveBeenCalled();
    expect(screen.getByText("Type a message to test the SMS agent")).toBeTruthy();
  });
});
