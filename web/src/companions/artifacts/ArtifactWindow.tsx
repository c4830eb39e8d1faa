// The floating artifact window over the main view: opened by "corvu-artifact-open", dragged by
// its header, minimised to a chip, popped out into its own window, and shared by link or with
// people of the same account.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { artifactSharingKey, artifactSharingQuery, sharingActions } from "../../queries/artifacts";
import { useCornerPlace } from "../../state/cornerStack";
import { panelKey, useDetachedPanelStore } from "../../state/detachedPanels";
import { ARTIFACT_WINDOW_OPEN_EVENT, openRequestOf, type OpenRequest } from "../../state/panels";
import { fonts } from "../../ui/tokens";
import { detachPanel } from "../../ui/useDetachable";
import { useLibraryArtifact } from "../../queries/useLibraryArtifact";
import { useDraggableModal } from "../../ui/useDraggableModal";
import { ChatIcon, SpinIcon, type ChatIconName } from "../chat/icons";
import { ArtifactWindowContent, artifactMetaLine } from "./ArtifactWindowContent";
import "./artifacts.css";

export const ARTIFACT_POS_KEY = "corvu_artifact_window_pos";
const WIDTH = 560;

/** "just now", "5m ago", "3h ago", "2d ago"; nothing for an unreadable time. */
export function ageText(iso: string | null | undefined, now = Date.now()): string {
  if (!iso) return "";
  const t = new Date(iso).getTime();
  if (Number.isNaN(t)) return "";
  const s = Math.max(0, (now - t) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

function HeaderButton({ icon, label, onClick, active }: { icon: ChatIconName; label: string; onClick: () => void; active?: boolean }) {
  return (
    <button type="button" className={`aw-icon${active ? " aw-icon-on" : ""}`} aria-label={label} title={label} onClick={onClick}>
      <ChatIcon name={icon} size={13} />
    </button>
  );
}

type Busy = "create" | "copy" | "revoke" | `person:${string}` | null;

function SharePopover({ artifactId, onClose }: { artifactId: string; onClose: () => void }) {
  const client = useQueryClient();
  const q = artifactSharingQuery.use([artifactId], { staleTime: 10_000, retry: false });
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<"create" | "copy" | null>(null);
  const ref = useRef<HTMLDivElement | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose]);

  const run = async (which: Exclude<Busy, null>, action: () => Promise<unknown>, failure: string) => {
    setError(null);
    setBusy(which);
    try {
      await action();
      await client.invalidateQueries({ queryKey: artifactSharingKey(artifactId) });
    } catch {
      setError(failure);
    } finally {
      setBusy(null);
    }
  };
  const link = (which: "create" | "copy") =>
    run(
      which,
      async () => {
        const url = await sharingActions.createLink(artifactId);
        await navigator.clipboard?.writeText(url).catch(() => undefined);
        setCopied(which);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(null), 2000);
      },
      "Couldn't create a link — try again.",
    );

  const data = q.data;
  const people = data?.people ?? [];
  const addable = data?.addable_people ?? [];
  const active = data?.link?.active === true;
  const created = ageText(data?.link?.created_at);
  const label = (which: "create" | "copy", text: string): ReactNode =>
    busy === which ? (
      <SpinIcon size={11} />
    ) : copied === which ? (
      <>
        <ChatIcon name="check" size={11} /> Copied
      </>
    ) : (
      text
    );

  return (
    <div ref={ref} role="dialog" aria-label="Share this artifact" className="aw-share">
      <div className="aw-share-head">
        <span>Share</span>
        <button type="button" className="aw-icon" aria-label="Close" title="Close" onClick={onClose}>
          <ChatIcon name="x" size={12} />
        </button>
      </div>
      {q.isPending ? (
        <div className="aw-share-line">
          <SpinIcon size={14} />
        </div>
      ) : q.isError ? (
        <div className="aw-share-line">Couldn't load sharing for this artifact.</div>
      ) : (
        <>
          <div className="aw-share-section">Link</div>
          {active ? (
            <>
              <div className="aw-share-line">{`Anyone with the link can view this${created ? ` — created ${created}` : ""}.`}</div>
              <div className="aw-share-row">
                <button type="button" className="aw-button aw-primary" disabled={busy !== null} onClick={() => void link("copy")}>
                  {label("copy", "Copy link")}
                </button>
                <button
                  type="button"
                  className="aw-button"
                  disabled={busy !== null}
                  onClick={() => void run("revoke", () => sharingActions.revokeLink(artifactId), "Couldn't revoke the link — try again.")}
                >
                  {busy === "revoke" ? <SpinIcon size={11} /> : "Revoke"}
                </button>
              </div>
            </>
          ) : (
            <>
              <div className="aw-share-line">Not shared by link yet.</div>
              <div className="aw-share-row">
                <button type="button" className="aw-button aw-primary" disabled={busy !== null} onClick={() => void link("create")}>
                  {label("create", "Create link")}
                </button>
              </div>
            </>
          )}
          <div className="aw-share-section">People</div>
          {people.length === 0 && <div className="aw-share-line">Not shared with anyone yet.</div>}
          {people.map((p) => (
            <div key={p.user_id} className="aw-person">
              <span className="aw-person-name">{p.name ?? p.user_id}</span>
              <span className="aw-person-age">{`added ${ageText(p.granted_at)}`}</span>
              <button
                type="button"
                className="aw-icon"
                aria-label={`Remove ${p.name ?? p.user_id}`}
                disabled={busy !== null}
                onClick={() =>
                  void run(
                    `person:${p.user_id}`,
                    () => sharingActions.removePerson(artifactId, p.user_id),
                    "Couldn't remove that person — try again.",
                  )
                }
              >
                {busy === `person:${p.user_id}` ? <SpinIcon size={11} /> : <ChatIcon name="userMinus" size={12} />}
              </button>
            </div>
          ))}
          {addable.map((p) => (
            <div key={p.user_id} className="aw-person">
              <span className="aw-person-name">{p.name ?? p.user_id}</span>
              <button
                type="button"
                className="aw-icon"
                aria-label={`Add ${p.name ?? p.user_id}`}
                disabled={busy !== null}
                onClick={() =>
                  void run(
                    `person:${p.user_id}`,
                    () => sharingActions.addPerson(artifactId, p.user_id),
                    "Couldn't add that person — try again.",
                  )
                }
              >
                {busy === `person:${p.user_id}` ? <SpinIcon size={11} /> : <ChatIcon name="userPlus" size={12} />}
              </button>
            </div>
          ))}
          {people.length === 0 && addable.length === 0 && <div className="aw-share-line">No one else in your account yet.</div>}
        </>
      )}
      {error && <div className="aw-share-error">{error}</div>}
    </div>
  );
}

export function ArtifactWindow({ initialRequest = null }: { initialRequest?: OpenRequest | null }) {
  const [request, setRequest] = useState<OpenRequest | null>(initialRequest);
  const [minimised, setMinimised] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const { modalRef, pos, onDragStart } = useDraggableModal(ARTIFACT_POS_KEY, WIDTH);
  const artifactId = request?.artifactId ?? null;
  const detached = useDetachedPanelStore((s) => (artifactId ? s.panels.has(panelKey("artifact", artifactId)) : false));
  const q = useLibraryArtifact(artifactId);

  useEffect(() => {
    const onOpen = (e: Event) => {
      const next = openRequestOf(e);
      if (!next) return;
      setRequest(next);
      setMinimised(false);
      setShareOpen(false);
    };
    window.addEventListener(ARTIFACT_WINDOW_OPEN_EVENT, onOpen);
    return () => window.removeEventListener(ARTIFACT_WINDOW_OPEN_EVENT, onOpen);
  }, []);

  const close = useCallback(() => {
    setRequest(null);
    setShareOpen(false);
  }, []);

  const visible = request !== null && !detached;
  useEffect(() => {
    if (!visible || minimised) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [visible, minimised, close]);

  const chipRef = useRef<HTMLButtonElement | null>(null);
  const chipPlace = useCornerPlace("artifact-chip", chipRef, visible && !!request && minimised);

  if (!visible || !request) return null;
  const artifact = q.data;
  const title = artifact?.title || (request.companionName ? `${request.companionName}'s update` : "Loading…");
  const meta = artifact ? artifactMetaLine(artifact) : "";
  const isImage = (artifact?.mime_type ?? "").startsWith("image/");

  if (minimised)
    return (
      <button
        ref={chipRef}
        type="button"
        className="aw-chip"
        title="Restore artifact window"
        style={{ bottom: chipPlace.bottom, visibility: chipPlace.waiting ? "hidden" : undefined }}
        onClick={() => setMinimised(false)}
      >
        <span className="aw-chip-dot" />
        <span className="aw-chip-title">{title}</span>
      </button>
    );

  const popOut = () =>
    void detachPanel({
      panelType: "artifact",
      panelId: request.artifactId || "none",
      defaultTitle: artifact?.title ? `Artifact — ${artifact.title}` : "Artifact — Corvu OS",
      defaultWidth: 560,
      defaultHeight: 620,
    });

  return (
    <div
      ref={modalRef}
      role="dialog"
      aria-label={`Artifact — ${title}`}
      className="aw-window chat-motion"
      style={{ left: pos.x, top: pos.y, width: WIDTH }}
      data-testid="artifact-window"
    >
      <div className="aw-header" onMouseDown={onDragStart}>
        <div style={{ minWidth: 0, flex: 1 }}>
          <div className="aw-eyebrow">Artifact</div>
          <div className="aw-title">{title}</div>
        </div>
        {meta && <div className="aw-meta">{meta}</div>}
        <div className="aw-actions">
          {!isImage && <HeaderButton icon="share" label="Share" active={shareOpen} onClick={() => setShareOpen((v) => !v)} />}
          <HeaderButton icon="popout" label="Pop out to a separate window" onClick={popOut} />
          <HeaderButton icon="minimize" label="Minimize" onClick={() => setMinimised(true)} />
          <HeaderButton icon="x" label="Close" onClick={close} />
        </div>
        {shareOpen && <SharePopover artifactId={request.artifactId} onClose={() => setShareOpen(false)} />}
      </div>
      <div className="aw-body" style={{ fontFamily: fonts.sans }}>
        <ArtifactWindowContent key={request.artifactId} artifactId={request.artifactId} />
      </div>
    </div>
  );
}

export default ArtifactWindow;
