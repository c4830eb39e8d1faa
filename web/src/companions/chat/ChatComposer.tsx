// The input block at the foot of both chat surfaces: a growing field, send that turns into stop
// while the companion works, attachments uploaded before the message goes, and the notice that
// blocks sending while the local assistant's login has expired.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from "react";
import { askFolderForFile, uploadChatFile } from "../../queries/chat";
import { isDesktopApp, openDialog, readFile } from "../../queries/desktop";
import { useChatStore } from "../../state/chat";
import { hexToRgba } from "../../state/stages";
import { useSwarmStore } from "../../state/world";
import { readStored } from "../../state/stored";
import { ChatIcon } from "./icons";
import { ArrowIcon, useLaunch } from "../../ui/launch";
import { requestScrollToBottom, useChatRuntime } from "./runtime";
import { FileReadError, FolderRefusedError, logUploadFailure, uploadFailureText, type UploadPathKind } from "./uploads";
import "./chat.css";

export interface PendingAttachment {
  id: string;
  name: string;
  size: number;
  uploading: boolean;
  error?: string;
}

export const ACCEPTED_FILES =
  ".pdf,.doc,.docx,.txt,.md,.csv,.xlsx,.json,.yaml,.yml,.xml,.png,.jpg,.jpeg,.gif,.webp,.svg,.py,.js,.ts,.jsx,.tsx,.html,.css,.sql,.sh";

// GTK matches file-filter patterns by case, so each extension is offered in both cases.
const bothCases = (exts: string[]) => [...exts, ...exts.map((e) => e.toUpperCase())];
export const DIALOG_FILTERS = [
  { name: "Documents", extensions: bothCases(["pdf", "doc", "docx", "txt", "md", "csv", "xlsx", "json", "yaml", "yml", "xml"]) },
  { name: "Images", extensions: bothCases(["png", "jpg", "jpeg", "gif", "webp", "svg"]) },
  { name: "Code", extensions: bothCases(["py", "js", "ts", "jsx", "tsx", "html", "css", "sql", "sh", "rb", "go", "rs", "java"]) },
];

export const MAX_FIELD_PX = 56;
export const baseName = (path: string) => path.split(/[\\/]/).pop() || path;
const uploadingId = (name: string) => `uploading-${Date.now()}-${name}`;

/** The attachment list of a surface and the three ways files come into it. */
export function useAttachments(tag: string) {
  const [list, setList] = useState<PendingAttachment[]>([]);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const update = useCallback((id: string, next: PendingAttachment | null) => {
    if (!live.current) return;
    setList((l) => (next ? l.map((a) => (a.id === id ? next : a)) : l.filter((a) => a.id !== id)));
  }, []);

  const fail = (chip: PendingAttachment, kind: UploadPathKind, bytes: number | null, e: unknown) => {
    console.error(`${tag} Upload error:`, e);
    logUploadFailure(kind, chip.name, bytes, e);
    update(chip.id, { ...chip, uploading: false, error: uploadFailureText(e) });
  };

  const addFiles = useCallback(
    async (files: readonly File[], kind: "browser-input" | "drag-drop") => {
      if (!readStored("corvu_jwt") || files.length === 0) return;
      for (const file of files) {
        const chip: PendingAttachment = { id: uploadingId(file.name), name: file.name, size: file.size, uploading: true };
        if (!live.current) return;
        setList((l) => [...l, chip]);
        try {
          const form = new FormData();
          form.append("file", file, file.name);
          const id = await uploadChatFile(form);
          update(chip.id, { id, name: file.name, size: file.size, uploading: false });
        } catch (e) {
          fail(chip, kind, file.size, e);
        }
      }
      useSwarmStore.getState().invalidateKnowledgeGraph();
    },
    [tag, update],
  );

  const pickWithDialog = useCallback(
    async (input: HTMLInputElement | null) => {
      if (!readStored("corvu_jwt")) {
        console.warn(`${tag} No JWT — can't upload files`);
        return;
      }
      if (!isDesktopApp()) {
        input?.click();
        return;
      }
      let picked: string | string[] | null;
      try {
        picked = await openDialog({ multiple: true, filters: DIALOG_FILTERS });
      } catch (e) {
        console.error(`${tag} Upload error:`, e);
        return;
      }
      if (!picked) return;
      for (const path of Array.isArray(picked) ? picked : [picked]) {
        const name = baseName(path);
        const chip: PendingAttachment = { id: uploadingId(name), name, size: 0, uploading: true };
        if (!live.current) return;
        setList((l) => [...l, chip]);
        let bytes: Uint8Array | null = null;
        try {
          // A file outside the granted folders is read only after the user allows its folder.
          try {
            await askFolderForFile(path);
          } catch (e) {
            throw new FolderRefusedError(e);
          }
          try {
            bytes = await readFile(path);
          } catch (e) {
            throw new FileReadError(e);
          }
          const form = new FormData();
          form.append("file", new Blob([bytes as BlobPart]), name);
          form.append("local_path", path);
          const id = await uploadChatFile(form);
          update(chip.id, { id, name, size: bytes.length, uploading: false });
          useSwarmStore.getState().invalidateKnowledgeGraph();
        } catch (e) {
          fail(chip, "dialog", bytes ? bytes.length : null, e);
        }
      }
    },
    [tag, update],
  );

  const remove = useCallback((id: string) => setList((l) => l.filter((a) => a.id !== id)), []);
  const clear = useCallback(() => setList([]), []);
  return { list, addFiles, pickWithDialog, remove, clear };
}

export type Attachments = ReturnType<typeof useAttachments>;

export function AttachmentChips({ attachments }: { attachments: Attachments }) {
  if (attachments.list.length === 0) return null;
  return (
    <div className="composer-chips">
      {attachments.list.map((a) => (
        <span
          key={a.id}
          className={`composer-chip${a.error ? " composer-chip-failed" : a.uploading ? " composer-chip-uploading" : ""}`}
          data-testid="attachment-chip"
        >
          <ChatIcon name="file" size={11} />
          <span className="composer-chip-name">{a.name}</span>
          <span className="composer-chip-state">{a.error ?? (a.uploading ? "uploading..." : `${Math.round(a.size / 1024)}KB`)}</span>
          {!a.uploading && (
            <button type="button" className="composer-chip-remove" aria-label={`Remove ${a.name}`} onClick={() => attachments.remove(a.id)}>
              <ChatIcon name="x" size={10} />
            </button>
          )}
        </span>
      ))}
    </div>
  );
}

export function LocalLoginExpiredBanner({ slug }: { slug: string }) {
  const error = useChatStore((s) => (s.byoAuthError?.agentSlug === slug ? s.byoAuthError.error : null));
  if (error === null) return null;
  return (
    <div className="login-expired" role="alert">
      <ChatIcon name="warning" size={14} color="#FF8C42" />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div className="login-expired-title">Local Claude Code login expired</div>
        <div className="login-expired-error">{error}</div>
        <div className="login-expired-how">
          Run <code>claude</code> in your terminal, type <code>/login</code>, then dismiss this and send again.
        </div>
      </div>
      <button
        type="button"
        className="composer-chip-remove"
        aria-label="Dismiss auth error"
        onClick={() => useChatStore.getState().clearByoAuthError()}
      >
        <ChatIcon name="x" size={12} />
      </button>
    </div>
  );
}

/** The whole surface as a drop target: a dashed overlay while files are dragged over it. */
export function DropSurface({ attachments, children, className }: { attachments: Attachments; children: ReactNode; className?: string }) {
  const [over, setOver] = useState(false);
  const stop = (e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <div
      className={`drop-surface ${className ?? ""}`}
      onDragEnter={(e) => (stop(e), setOver(true))}
      onDragOver={(e) => (stop(e), over || setOver(true))}
      onDragLeave={(e) => {
        stop(e);
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false);
      }}
      onDrop={(e) => {
        stop(e);
        setOver(false);
        const files = Array.from(e.dataTransfer?.files ?? []);
        if (files.length > 0) void attachments.addFiles(files, "drag-drop");
      }}
    >
      {children}
      {over && (
        <div className="drop-overlay" data-testid="drop-overlay">
          Drop files here
        </div>
      )}
    </div>
  );
}

interface ComposerProps {
  slug: string;
  name: string;
  color: string;
  voiceMode: boolean;
  tag: "[chat]" | "[drawer]";
  attachments: Attachments;
  variant: "drawer" | "popout";
  /** The pop-out's arrow takes the colour only while the stream is connected. */
  connected?: boolean;
}

export function ChatComposer({ slug, name, color, voiceMode, attachments, variant, connected = true }: ComposerProps) {
  const runtime = useChatRuntime();
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const [redirect, setRedirect] = useState(false);
  const { launching, launch } = useLaunch();
  const field = useRef<HTMLTextAreaElement | null>(null);
  const frame = useRef<HTMLDivElement | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  const busy = useChatStore(
    (s) => s.thinkingAgent === slug || (typeof s.streamingTexts[slug] === "string" && s.streamingTexts[slug] !== ""),
  );
  const loginExpired = useChatStore((s) => s.byoAuthError?.agentSlug === slug);
  const blocked = loginExpired || voiceMode;
  const list = attachments.list;
  const uploading = list.some((a) => a.uploading);
  const ready = list.filter((a) => !a.uploading && !a.error);
  const canSend = !blocked && !uploading && (text.trim() !== "" || ready.length > 0);

  const fitted = useRef("");
  const fit = useCallback((full = true) => {
    const el = field.current;
    const box = frame.current;
    if (!el) return;
    // Typing at the end can only grow the field: one read of the laid-out page, no reset to "auto"
    // that would lay out the whole surface, transcript included, twice per key.
    const grown = !full && fitted.current !== "" && el.value.startsWith(fitted.current);
    fitted.current = el.value;
    if (grown && el.style.height !== "") {
      const over = el.scrollHeight > el.clientHeight;
      if (!over || (parseFloat(el.style.height) >= MAX_FIELD_PX && el.style.overflowY === "auto")) return;
    }
    if (box) box.style.minHeight = `${box.offsetHeight}px`;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_FIELD_PX)}px`;
    el.style.overflowY = el.scrollHeight > MAX_FIELD_PX ? "auto" : "hidden";
    if (box) box.style.minHeight = "";
  }, []);
  useLayoutEffect(() => fit(false), [text, fit]);
  useEffect(() => {
    const box = frame.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => field.current?.value && fit());
    ro.observe(box);
    return () => ro.disconnect();
  }, [fit]);

  const stop = () => {
    void runtime.cancel(slug);
    setRedirect(true);
  };

  const send = () => {
    const trimmed = text.trim();
    if (blocked || uploading || (trimmed === "" && ready.length === 0)) return;
    setRedirect(false);
    launch();
    setText("");
    if (field.current) field.current.style.height = "";
    const ids = ready.map((a) => a.id);
    const meta = ready.map((a) => ({ id: a.id, name: a.name, size: a.size }));
    attachments.clear();
    void runtime.send(
      trimmed || "See attached files",
      slug,
      ids.length ? ids : undefined,
      meta.length ? { attachmentMeta: meta } : undefined,
    );
    requestScrollToBottom();
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      if (busy && !voiceMode && !loginExpired) {
        e.preventDefault();
        stop();
      }
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      if (!blocked) send();
    }
  };

  const placeholder = loginExpired
    ? "Login to Claude Code to continue…"
    : voiceMode
      ? `You're talking to ${name} through voice`
      : busy
        ? "esc to stop"
        : redirect
          ? `Tell ${name} what to do instead…`
          : `Message ${name}...`;

  const sendDisabled = loginExpired || (!busy && !canSend);
  const popout = variant === "popout";
  const arrowLit = popout ? canSend && connected : canSend;
  return (
    <div
      ref={frame}
      className={`composer composer-${variant}`}
      style={{
        borderColor: focused ? hexToRgba(color, 0.45) : undefined,
        boxShadow: focused ? `0 0 14px ${hexToRgba(color, 0.15)}` : undefined,
      }}
    >
      <input
        ref={input}
        type="file"
        multiple
        accept={ACCEPTED_FILES}
        hidden
        data-testid="file-input"
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = "";
          void attachments.addFiles(files, "browser-input");
        }}
      />
      <button
        type="button"
        className={popout ? "composer-attach composer-attach-small" : "composer-attach"}
        aria-label={popout ? "Attach file" : "Attach files"}
        title={popout ? "Attach file" : "Attach files"}
        style={popout ? { color } : undefined}
        disabled={loginExpired}
        onClick={() => void attachments.pickWithDialog(input.current)}
      >
        <ChatIcon name={popout ? "plus" : "paperclip"} size={popout ? 13 : 14} />
      </button>
      {popout && <span aria-hidden="true" style={{ width: 5, height: 5, borderRadius: 1, background: color, flex: "none" }} />}
      <textarea
        ref={field}
        rows={1}
        value={text}
        disabled={loginExpired}
        aria-label={`Chat with ${name}`}
        placeholder={placeholder}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={onKey}
        className="composer-field"
        style={{ fontSize: popout ? 10 : 13 }}
      />
      {busy ? (
        <button
          type="button"
          className="composer-send composer-stop"
          aria-label={`Stop ${name}`}
          title={`Stop ${name}`}
          disabled={loginExpired}
          onClick={stop}
        >
          <span style={{ width: 9, height: 9, borderRadius: 2, background: color, display: "block" }} />
        </button>
      ) : (
        <button
          type="button"
          className="composer-send"
          aria-label={voiceMode ? "End voice mode to send messages" : "Send message"}
          title={voiceMode ? `You're talking to ${name} through voice` : undefined}
          disabled={sendDisabled}
          onClick={send}
          data-lit={arrowLit ? "true" : "false"}
          style={
            arrowLit
              ? popout
                ? { color }
                : {
                    color,
                    background: hexToRgba(color, 0.14),
                    borderColor: hexToRgba(color, 0.45),
                    boxShadow: `0 0 12px ${hexToRgba(color, 0.3)}`,
                  }
              : { color: "rgba(255,255,255,0.3)" }
          }
        >
          <ArrowIcon launching={launching} size={popout ? 12 : 14} />
        </button>
      )}
    </div>
  );
}

export default ChatComposer;
