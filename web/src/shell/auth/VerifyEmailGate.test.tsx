import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { USER_KEY, useAuthStore } from "../../state/auth";
import { stubFetch, type Reply } from "../../test/fakes";
import VerifyEmailGate from "./VerifyEmailGate";

beforeEach(() => {
  useAuthStore.setState({ isLoading: false, isAuthenticated: true, jwt: "j", user: { email: "new@example.com", email_verified: false } });
});

const field = () => screen.getByLabelText("6-digit confirmation code") as HTMLInputElement;
const confirm = () => screen.getByRole("button", { name: "Confirm" });

describe("e-mail verification gate", () => {
  it.each<[string, Reply, string]>([
    ["1 try left", { status: 400, body: { detail: { error: "invalid_code", attempts_left: 1 } } }, "That code doesn't match — 1 try left."],
    [
      "2 tries left",
      { status: 400, body: { detail: { error: "invalid_code", attempts_left: 2 } } },
      "That code doesn't match — 2 tries left.",
    ],
    ["none left", { status: 400, body: { detail: { error: "invalid_code", attempts_left: 0 } } }, "That code doesn't match."],
    ["no count", { status: 400, body: { error: "invalid_code" } }, "That code doesn't match."],
    ["expired", { status: 400, body: { detail: { error: "code_expired" } } }, "That code has expired — send a fresh one below."],
    ["not JSON", { status: 502, body: "<html>bad gateway</html>" }, "Couldn't check that code — try again in a moment."],
    ["unknown code", { status: 400, body: { detail: { error: "nope" } } }, "Couldn't check that code — try again in a moment."],
    ["network", new TypeError("Failed to fetch"), "Couldn't check that code — try again in a moment."],
  ])("a refusal (%s) reads its sentence and keeps the code", async (_n, reply, sentence) => {
    stubFetch(() => reply);
    render(<VerifyEmailGate />);
    fireEvent.change(field(), { target: { value: "123456" } });
    fireEvent.click(confirm());
    expect((await screen.findByRole("alert")).textContent).toBe(sentence);
    expect(field().value).toBe("123456");
  });

  it.each([
    ["letters", "abc", ""],
    ["seven digits", "1234567", "123456"],
    ["mixed", "12-34 5", "12345"],
  ])("typing %s keeps %j", (_n, typed, kept) => {
    stubFetch(() => ({ status: 200, body: {} }));
    render(<VerifyEmailGate />);
    fireEvent.change(field(), { target: { value: typed } });
    expect(field().value).toBe(kept);
    expect(confirm().hasAttribute("disabled")).toBe(kept.length !== 6);
  });

  it("five digits and Enter send nothing; the accepted code marks the record verified for good", async () => {
    const seen = stubFetch(() => ({ status: 200, body: {} }));
    render(<VerifyEmailGate />);
    expect(document.activeElement).toBe(field());
    fireEvent.change(field(), { target: { value: "12345" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await act(async () => {});
    expect(seen).toHaveLength(0);
    fireEvent.change(field(), { target: { value: "123456" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await vi.waitFor(() => expect(useAuthStore.getState().user?.email_verified).toBe(true));
    expect(seen[0]).toMatchObject({ method: "POST", path: "/auth/verify-email", body: { code: "123456" } });
    expect(JSON.parse(localStorage.getItem(USER_KEY)!).email_verified).toBe(true);
  });

  it("a resend 10 s after a sent one sends nothing; at 31 s it sends; a failed one can be retried at once", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    let fail = false;
    const seen = stubFetch(() => (fail ? { status: 500, body: "" } : { status: 200, body: { sent: true } }));
    render(<VerifyEmailGate />);
    const resends = () => seen.filter((r) => r.path === "/auth/verify-email/resend").length;
    fireEvent.click(screen.getByRole("button", { name: "Resend the code" }));
    await screen.findByRole("button", { name: "Sent — check your inbox" });
    vi.advanceTimersByTime(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Sent — check your inbox" }));
    await act(async () => {});
    expect(resends()).toBe(1);
    expect(screen.getByRole("button", { name: "Sent — check your inbox" })).toBeTruthy();
    vi.advanceTimersByTime(21_000);
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Sent — check your inbox" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't send a new code — try again in a moment.");
    expect(resends()).toBe(2);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Resend the code" }));
    await screen.findByRole("button", { name: "Sent — check your inbox" });
    expect(resends()).toBe(3);
  });
});
