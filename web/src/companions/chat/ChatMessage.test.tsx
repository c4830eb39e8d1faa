import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore, type Message, type StatusAck } from "../../state/chat";
import { useNotificationStore } from "../../state/notifications";
import { useProcessStageStore } from "../../state/stages";
import { useSwarmStore } from "../../state/world";
import { makeJwt, stubFetch, type SeenRequest } from "../../test/fakes";
import { ChatMessage } from "./ChatMessage";
import { ArtifactChips, StepTrail } from "./StepTrail";

const msg = (over: Partial<Message>): Message => ({
  id: "m1",
  role: "assistant",
  content: "",
  timestamp: new Date().toISOString(),
  agentSlug: "corvu",
  ...over,
});
const ack = (over: Partial<StatusAck>): StatusAck => ({
  id: "s1",
  agentSlug: "corvu",
  text: "Reading",
  phase: "complete",
  timestamp: 0,
  ...over,
});

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ sub: "u1", exp: 9_999_999_999 }));
  useChatStore.getState().reset();
  useNotificationStore.setState({ notifications: [] });
  useProcessStageStore.setState({ stage: null, taskId: null });
});

describe("status lines", () => {
  it.each([
    ["Scout finished", undefined, false],
    ["Scout finished", true, true],
    ["Delegated to Nova", true, false],
    ["Working through the list", undefined, true],
  ])("%j with botAck %s is drawn: %s", (content, botAck, drawn) => {
    const { container } = render(<ChatMessage message={msg({ channel: "status", content, botAck })} />);
    expect(container.querySelector('[data-testid="status-line"]') !== null).toBe(drawn);
  });

  it("a received task names its source above the content", () => {
    render(
      <ChatMessage message={msg({ channel: "status", statusPhase: "received", content: "Summarise the week", configSource: "Scout" })} />,
    );
    expect(screen.getByText("Task received from Scout")).toBeTruthy();
    expect(screen.getByText("Summarise the week")).toBeTruthy();
  });
});

describe("user messages", () => {
  it("shows the source chip, the attachments and the user's tile", () => {
    render(
      <ChatMessage
        message={msg({
          role: "user",
          content: "hello",
          configSource: "dashboard_config",
          attachments: [{ id: "f1", name: "plan.pdf", size: 2048 }],
        })}
      />,
    );
    expect(screen.getByText("Dashboard config")).toBeTruthy();
    expect(screen.getByText("2KB")).toBeTruthy();
    expect(screen.getByRole("img", { name: "You (?)" })).toBeTruthy();
  });

  it("shows an automation as a line whose instructions toggle open", () => {
    render(
      <ChatMessage
        message={msg({
          role: "user",
          content: "Send the digest",
          configSource: "automation",
          configSourceLabel: "Automation: Daily digest",
        })}
      />,
    );
    expect(screen.getByText("Daily digest")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "What she was told" }));
    expect(screen.getByText("Send the digest")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hide" })).toBeTruthy();
  });

  it("keeps the queued caption only while the message is last and nothing streams", () => {
    const m = msg({ id: "u1", role: "user", content: "also this", queuedCaption: "added to the current task" });
    useChatStore.getState().addMessage("corvu", m);
    render(<ChatMessage message={m} />);
    expect(screen.getByText("added to the current task")).toBeTruthy();
    act(() => useChatStore.getState().setStreamingText("Hel", "corvu"));
    expect(screen.queryByText("added to the current task")).toBeNull();
    act(() => {
      useChatStore.getState().setStreamingText(null, "corvu");
      useChatStore.getState().addMessage("corvu", msg({ id: "r1", content: "done" }));
    });
    expect(screen.queryByText("added to the current task")).toBeNull();
  });
});

describe("the step trail", () => {
  it("counts steps and their time, badges failures, and opens a result preview", () => {
    render(
      <StepTrail
        acks={[
          ack({ id: "a", text: "Searched the web", durationMs: 1200 }),
          ack({ id: "b", text: "Read page", detail: "example.com", durationMs: 800, resultPreview: "line one\nline two" }),
          ack({ id: "c", text: "Posted", phase: "failed", durationMs: 100 }),
        ]}
      />,
    );
    const header = screen.getByRole("button", { name: "Hide the steps" });
    expect(header.textContent).toContain("actions");
    expect(header.textContent).toContain("3 steps · 2.1s");
    expect(header.textContent).toContain("1 failed");
    fireEvent.click(screen.getByRole("button", { name: /^Read page example\.com/ }));
    expect(screen.getByText(/line one/).textContent).toBe("line one\nline two");
    fireEvent.click(header);
    expect(screen.queryByText("Searched the web")).toBeNull();
  });

  it("a live trail shows the current stage in its header", async () => {
    useProcessStageStore.setState({ stage: 2, taskId: "work-1" });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    useChatStore.getState().addStatusAck(ack({ phase: "executing", startedAt: Date.now() - 3000, text: "Comparing" }));
    const { LiveStepTrail } = await import("./StepTrail");
    render(<LiveStepTrail agentSlug="corvu" />);
    const header = screen.getByRole("button", { name: "Hide the steps" });
    expect(within(header).getByText("Analyze")).toBeTruthy();
    expect(within(header).getByRole("img", { name: "Solving…" })).toBeTruthy();
    expect(header.textContent).toMatch(/1 step · 3\.\ds/);
  });
});

describe("approvals in the trail", () => {
  const pending = ack({
    id: "ap",
    phase: "executing",
    approval: { approvalId: "a1", askText: "Delete Q3 plan.pdf", doneText: "Deleted Q3 plan.pdf", danger: true },
  });

  it("Approve posts the answer, resolves the step and the notice, and adds the done line", async () => {
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    useChatStore.getState().addStatusAck(pending);
    useNotificationStore.getState().push({ id: "n1", type: "approval", agentName: "Corvu", summary: "x", timestamp: "", approvalId: "a1" });
    render(<StepTrail acks={[pending]} />);
    expect(screen.getByText("Delete Q3 plan.pdf").style.color).toBe("rgb(239, 68, 68)");
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    await waitFor(() => expect(useChatStore.getState().statusAcks).toHaveLength(0));
    expect(seen.map((r) => [r.method, r.path, r.body])).toEqual([["POST", "/tool-approvals/a1", { approved: true }]]);
    expect(useChatStore.getState().messages.corvu!.map((m) => m.id)).toEqual(["approval-done-a1"]);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ resolved: true, resolvedResult: "approved" });
  });

  it("a failed answer keeps the row, says so, and can be answered again", async () => {
    let fail = true;
    const seen = stubFetch(() => (fail ? { status: 500, body: { detail: "down" } } : { status: 200, body: {} }));
    useChatStore.getState().addStatusAck(pending);
    render(<StepTrail acks={[pending]} />);
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Couldn't send that — try again");
    expect(useChatStore.getState().statusAcks).toHaveLength(1);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    await waitFor(() => expect(useChatStore.getState().statusAcks).toHaveLength(0));
    expect(seen.filter((r: SeenRequest) => r.method === "POST").map((r) => r.body)).toEqual([{ approved: false }, { approved: false }]);
    expect(useChatStore.getState().messages.corvu).toBeUndefined();
  });
});

describe("artifact chips", () => {
  it.each([
    ["/api/recurring-tasks/rt1/run-now", "Run now", ["/recurring-tasks/rt1/run-now"], "Done"],
    ["/api/tasks/t1/retry", "Retry task", ["/tasks/t1/retry"], "Retrying..."],
    ["https://other.example/x", "Run", [], "Done"],
    ["//x", "Run", [], "Done"],
    ["/api/../auth/logout", "Run", [], "Done"],
  ])("an api_call to %j posts %j once", async (target, label, posted, after) => {
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    render(
      <ArtifactChips
        artifacts={[{ type: "dispatch", title: "Go", action_label: label, action_type: "api_call", action_target: target }]}
      />,
    );
    const chip = screen.getByRole("button", { name: label });
    fireEvent.click(chip);
    fireEvent.click(chip);
    await waitFor(() => expect(chip.textContent).toContain(after));
    expect((chip as HTMLButtonElement).disabled).toBe(true);
    expect(seen.map((r) => `${r.method} ${r.path}`)).toEqual(posted.map((p) => `POST ${p}`));
  });

  it("opens an artifact window, a knowledge entry and an outside link", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const seen: unknown[] = [];
    window.addEventListener("corvu-artifact-open", (e) => seen.push((e as CustomEvent).detail));
    render(
      <ArtifactChips
        artifacts={[
          { type: "file", title: "Report", action_label: "Report", action_type: "artifact_window", action_target: "a9" },
          { type: "knowledge_entry", title: "Plan", action_label: "Plan", action_type: "navigate", action_target: "/knowledge/ke7" },
          { type: "preview", title: "Site", action_label: "Site", action_type: "external_link", action_target: "https://example.com" },
          { type: "preview", title: "Bad", action_label: "Bad", action_type: "external_link", action_target: "javascript:alert(1)" },
        ]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Report" }));
    fireEvent.click(screen.getByRole("button", { name: "Plan" }));
    fireEvent.click(screen.getByRole("button", { name: /Site/ }));
    fireEvent.click(screen.getByRole("button", { name: /Bad/ }));
    expect(seen).toEqual([{ artifactId: "a9" }]);
    expect(useSwarmStore.getState().pendingKnowledgeOpen).toBe("ke7");
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe("the connect card", () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));

  it("opens the sign-in window and closes it once the toolkit reports connected", async () => {
    let status = "pending";
    stubFetch((r) =>
      r.path.includes("/connect")
        ? { status: 200, body: { auth_url: "https://auth.example/connect?x=1" } }
        : { status: 200, body: [{ id: "c1", composio_toolkit: "slack", status }] },
    );
    const popup = { closed: false, close: vi.fn() };
    const open = vi.spyOn(window, "open").mockReturnValue(popup as unknown as Window);
    render(
      <ChatMessage
        message={msg({
          channel: "integration_connect",
          integrationConnect: { toolkit: "slack", displayName: "Slack", authUrl: "", logoUrl: "" },
        })}
      />,
    );
    expect(screen.getByText("Connect Slack")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(open).toHaveBeenCalledWith("https://auth.example/connect?x=1", "corvu-oauth", "width=600,height=700"));
    await act(async () => void (await vi.advanceTimersByTimeAsync(1600)));
    expect(popup.close).not.toHaveBeenCalled();
    status = "connected";
    await act(async () => void (await vi.advanceTimersByTimeAsync(1600)));
    await waitFor(() => expect(popup.close).toHaveBeenCalled());
  });

  it("opens nothing for an address that is not https", async () => {
    stubFetch(() => ({ status: 200, body: { auth_url: "http://example.com/x" } }));
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    render(
      <ChatMessage
        message={msg({
          channel: "integration_connect",
          integrationConnect: { toolkit: "slack", displayName: "Slack", authUrl: "", logoUrl: "" },
        })}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    expect(open).not.toHaveBeenCalled();
  });
});
