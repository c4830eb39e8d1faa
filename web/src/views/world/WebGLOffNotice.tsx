// Tells the user once per machine why the world looks simpler: a card at the top of the stage
// until "Got it" (or Escape) dismisses it for good.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { platformWords } from "../../queries/desktop";
import { TOP_NOTICE_ATTR } from "../../state/cornerStack";
import { usePublishedBottom } from "../../state/toasts";

export const WEBGL_NOTICE_DISMISSED_KEY = "corvu_webgl_off_notice_dismissed";
export const webglNoticeCopy = {
  title: "The 3D world is off",
  text: (machine: string) =>
    `${machine} can't draw the 3D world, so you're seeing a simpler view. Chat, voice and everything else work as usual.`,
  button: "Got it",
};

export function webglNoticeDismissed(): boolean {
  try {
    return localStorage.getItem(WEBGL_NOTICE_DISMISSED_KEY) === "1";
  } catch {
    return false;
  }
}

export default function WebGLOffNotice() {
  const [shown, setShown] = useState(() => !webglNoticeDismissed());
  const card = useRef<HTMLDivElement>(null);
  const machine = platformWords().thisMachineTitle;
  const dismiss = () => {
    try {
      localStorage.setItem(WEBGL_NOTICE_DISMISSED_KEY, "1");
    } catch {
      /* shown again next time */
    }
    setShown(false);
  };
  useEffect(() => {
    if (shown) card.current?.focus();
  }, [shown]);
  // The consent cards and toasts start below the card.
  usePublishedBottom(card, shown);
  if (!shown) return null;
  const text = webglNoticeCopy.text(machine);
  // Over the page's columns (the stage sits below them), so the card can be read and clicked.
  return createPortal(
    <div className="ws-notice">
      <div
        ref={card}
        role="alertdialog"
        aria-label={`${webglNoticeCopy.title} — ${text}`}
        tabIndex={-1}
        className="ws-notice-card"
        {...{ [TOP_NOTICE_ATTR]: "" }}
        onKeyDown={(e) => {
          if (e.key === "Escape") dismiss();
        }}
      >
        <div className="ws-notice-title">{webglNoticeCopy.title}</div>
        <p className="ws-notice-text">{text}</p>
        <button type="button" className="ws-notice-button" onClick={dismiss}>
          {webglNoticeCopy.button}
        </button>
      </div>
    </div>,
    document.body,
  );
}
