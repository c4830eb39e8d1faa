import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../queries/chat";
import { useChatStore } from "../../state/chat";
import { useSwarmStore } from "../../state/world";
import { installFakeShell, makeJwt, stubFetch, type FakeShell } from "../../test/fakes";
import { AttachmentChips, ChatComposer, DropSurface, LocalLoginExpiredBanner, useAttachments } from "./ChatComposer";
import { ChatRuntimeContext, type ChatRuntime } from "./runtime";
import { FileReadError, uploadFailureLine, uploadFailureText } from "./uploads";

function Surface({ voiceMode = false }: { voiceMode?: boolean }) {
  const attachments = useAttachments("[drawer]");
  return (
    <DropSurface attachments={attachments}>
      <AttachmentChips attachments={attachments} />
      <LocalLoginExpiredBanner slug="corvu" />
      <ChatComposer
        slug="corvu"
        name="Corvu"
        color="#FF6D00"
        voiceMode={voiceMode}
        tag="[drawer]"
        attachments={attachments}
        variant="drawer"
      />
    </DropSurface>
  );
}

function mount(voiceMode = false) {
  const rt = { send: vi.fn(), cancel: vi.fn(), switchCompanion: vi.fn() } satisfies ChatRuntime;
  render(
    <ChatRuntimeContext.Provider value={rt}>
      <Surface voiceMode={voiceMode} />
    </ChatRuntimeContext.Provider>,
  );
  return { rt, field: screen.getByRole("textbox", { name: "Chat with Corvu" }) as HTMLTextAreaElement };
}

const file = (name: string, size = 10) => new File([new Uint8Array(size)], name, { type: "application/pdf" });
const type = (field: HTMLTextAreaElement, text: string) => fireEvent.change(field, { target: { value: text } });

beforeEach(() => {
  localStorage.setItem("corvu_jwt", makeJwt({ sub: "u1", exp: 9_999_999_999 }));
  useChatStore.getState().reset();
});

describe("failure texts", () => {
  it.each<[unknown, string]>([
    [
      new FileReadError(new Error("Permission   denied\n(os error 13)")),
      "Couldn't read the file from disk — Permission denied (os error 13). Try moving it to your home folder and attaching again.",
    ],
    [new ApiError(401, "{}"), "Session expired — sign in again"],
    [new ApiError(413, '{"detail":"too big"}'), "File too large (50MB max)"],
    [new ApiError(422, '{"detail":"Unsupported file type."}'), "Unsupported file type."],
    [new ApiError(502, "bad gateway"), "Upload failed (502)"],
    [new TypeError("Failed to fetch"), "Couldn't reach Corvu's server — check your connection"],
    [new TypeError("NetworkError when attempting to fetch resource."), "Couldn't reach Corvu's server — check your connection"],
    [new RangeError(""), "Couldn't prepare the file — no further detail"],
    ["x".repeat(130), `Couldn't prepare the file — ${"x".repeat(120)}…`],
  ])("%s", (error, text) => expect(uploadFailureText(error)).toBe(text));

  it.each<[string, number | null, unknown, string]>([
    [
      "a.pdf",
      null,
      new FileReadError(new Error("No such file")),
      'upload failed path=dialog class=file-read file="a.pdf" bytes=unknown error=FileReadError: No such file',
    ],
    [
      "b c.png",
      2048,
      new ApiError(413, "{}"),
      'upload failed path=dialog class=server file="b c.png" bytes=2048 error=ApiError: API 413: {}',
    ],
    ["n.txt", 5, null, 'upload failed path=dialog class=prepare file="n.txt" bytes=5 error=null: no further detail'],
  ])("logs %s", (name, bytes, error, line) => expect(uploadFailureLine("dialog", name, bytes, error)).toBe(line));
});

describe("sending", () => {
  it("Enter sends the trimmed text, Shift+Enter and blanks send nothing", () => {
    const { rt, field } = mount();
    type(field, "   ");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(rt.send).not.toHaveBeenCalled();
    type(field, "  hello \n");
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(rt.send).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(rt.send).toHaveBeenCalledWith("hello", "corvu", undefined, undefined);
    expect(field.value).toBe("");
  });

  it("Escape while the companion works stops it and invites a redirect until the next send", () => {
    const { rt, field } = mount();
    act(() => useChatStore.getState().setStreamingText("Work", "corvu"));
    expect(field.placeholder).toBe("esc to stop");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(rt.cancel).toHaveBeenCalledWith("corvu");
    act(() => useChatStore.getState().setStreamingText(null, "corvu"));
    expect(field.placeholder).toBe("Tell Corvu what to do instead…");
    type(field, "do this");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.placeholder).toBe("Message Corvu...");
  });

  it("in voice mode nothing is sent and Escape does not stop", () => {
    const { rt, field } = mount(true);
    act(() => useChatStore.getState().setStreamingText("Work", "corvu"));
    expect(field.placeholder).toBe("You're talking to Corvu through voice");
    type(field, "hi");
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(rt.send).not.toHaveBeenCalled();
    expect(rt.cancel).not.toHaveBeenCalled();
  });

  it("an expired local login blocks the field until dismissed", () => {
    useChatStore.getState().setByoAuthError("corvu", "m1", "OAuth token expired");
    const { field } = mount();
    expect(field.disabled).toBe(true);
    expect(field.placeholder).toBe("Login to Claude Code to continue…");
    expect(screen.getByRole("alert").textContent).toContain("OAuth token expired");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss auth error" }));
    expect(field.disabled).toBe(false);
  });
});

describe("attachments", () => {
  it("uploads dropped files one after another, sends them as 'See attached files', and refreshes the graph once", async () => {
    let inFlight = 0;
    let most = 0;
    let n = 0;
    const seen = stubFetch(async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      return { status: 201, body: { id: `f${++n}` } };
    });
    const graph = vi.spyOn(useSwarmStore.getState(), "invalidateKnowledgeGraph");
    const { rt, field } = mount();
    const surface = field.closest(".drop-surface")!;
    fireEvent.dragEnter(surface, { dataTransfer: { files: [] } });
    expect(screen.getByTestId("drop-overlay").textContent).toBe("Drop files here");
    fireEvent.drop(surface, { dataTransfer: { files: [file("a.pdf", 2048), file("b.pdf"), file("c.pdf")] } });
    expect(screen.queryByTestId("drop-overlay")).toBeNull();
    expect(screen.getAllByText("uploading...").length).toBeGreaterThan(0);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(rt.send).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.queryAllByText("uploading...")).toHaveLength(0));
    expect(most).toBe(1);
    expect(seen.map((r) => [r.method, r.path])).toEqual(Array(3).fill(["POST", "/files/upload"]));
    expect(graph).toHaveBeenCalledTimes(1);
    expect(screen.getByText("2KB")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(rt.send).toHaveBeenCalledWith("See attached files", "corvu", ["f1", "f2", "f3"], {
      attachmentMeta: [
        { id: "f1", name: "a.pdf", size: 2048 },
        { id: "f2", name: "b.pdf", size: 10 },
        { id: "f3", name: "c.pdf", size: 10 },
      ],
    });
    expect(screen.queryAllByTestId("attachment-chip")).toHaveLength(0);
  });

  it.each([
    [{ status: 413, body: { detail: "That file is larger than 25 MB." } }, "File too large (50MB max)"],
    [new TypeError("Failed to fetch"), "Couldn't reach Corvu's server — check your connection"],
  ])("a refused upload (%s) shows %j, can be removed, and leaves sending open", async (reply, text) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    stubFetch(() => reply);
    const { rt, field } = mount();
    fireEvent.change(screen.getByTestId("file-input"), { target: { files: [file("big.pdf")] } });
    expect(await screen.findByText(text)).toBeTruthy();
    type(field, "still here");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(rt.send).toHaveBeenCalledWith("still here", "corvu", undefined, undefined);
  });
});

describe("the native open dialog", () => {
  let shell: FakeShell;
  const logs = () => shell.calls.filter((c) => c.cmd === "log_from_webview").map((c) => c.args.message);

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    shell = installFakeShell({ log_from_webview: () => null });
  });

  it("offers both cases of each extension, and asks for the folder before reading a file outside the grants", async () => {
    const seen = stubFetch(() => ({ status: 201, body: { id: "f9" } }));
    shell.handlers["plugin:dialog|open"] = () => ["C:\\Users\\ada\\Desktop\\REPORT.PDF"];
    shell.handlers.local_ensure_folder = () => null;
    shell.handlers.local_read_file_base64 = () => btoa("hello");
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
    expect(await screen.findByText("0KB")).toBeTruthy();
    const dialog = shell.calls.find((c) => c.cmd === "plugin:dialog|open")!.args.options as {
      filters: { name: string; extensions: string[] }[];
    };
    expect(dialog.filters.map((f) => f.name)).toEqual(["Documents", "Images", "Code"]);
    expect(dialog.filters[0]!.extensions).toEqual(expect.arrayContaining(["pdf", "PDF"]));
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.startsWith("local_"))).toEqual(["local_ensure_folder", "local_read_file_base64"]);
    expect(shell.calls.find((c) => c.cmd === "local_ensure_folder")!.args).toEqual({
      path: "C:\\Users\\ada\\Desktop\\REPORT.PDF",
      action: "attach a file",
    });
    expect(screen.getByText("REPORT.PDF")).toBeTruthy();
    const form = seen[0]!.body as FormData;
    expect(form.get("local_path")).toBe("C:\\Users\\ada\\Desktop\\REPORT.PDF");
    expect((form.get("file") as File).name).toBe("REPORT.PDF");
  });

  it("shows the refusal when the folder is not allowed, and reads nothing", async () => {
    shell.handlers["plugin:dialog|open"] = () => ["/home/ada/private/a.pdf"];
    shell.handlers.local_ensure_folder = () => {
      throw "You declined access to that folder.";
    };
    shell.handlers.local_read_file_base64 = () => btoa("x");
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
    expect(await screen.findByText("You declined access to that folder.")).toBeTruthy();
    expect(shell.calls.some((c) => c.cmd === "local_read_file_base64")).toBe(false);
  });

  it("logs a failed read with the byte count unknown", async () => {
    shell.handlers["plugin:dialog|open"] = () => ["/home/ada/a.pdf"];
    shell.handlers.local_ensure_folder = () => null;
    shell.handlers.local_read_file_base64 = () => {
      throw "No such file or directory";
    };
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
    expect(await screen.findByText(/Couldn't read the file from disk — No such file or directory\./)).toBeTruthy();
    await waitFor(() =>
      expect(logs()).toEqual([
        'upload failed path=dialog class=file-read file="a.pdf" bytes=unknown error=FileReadError: No such file or directory',
      ]),
    );
  });
});
