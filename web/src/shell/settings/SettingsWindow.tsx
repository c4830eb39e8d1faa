// Settings for a personal account: a floating window over the companion world. The world stays
// visible and usable around it; the window can be dragged by its title bar and closes when the
// user turns to another companion.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ComponentType, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useSettingsStore } from "../../state/settings";
import { useStageAreaStore } from "../../state/stageArea";
import { useToastsBelow } from "../../state/toasts";
import { useSwarmStore } from "../../state/world";
import { Icon } from "../../ui/icons";
import { floatingPanelStyle, SectionHeader, SETTINGS_CSS, titleBarStyle } from "../../ui/kit";
import { fonts, palette, textTones } from "../../ui/tokens";
import { clampWindowPosition, railWidthFor, windowGeometry, type WindowGeometry } from "./geometry";
import { SCROLLING_PANES, sectionInfo } from "./sections";
import { SETTINGS_CLOSE_EVENT } from "./settingsOpen";
import { SettingsRail } from "./SettingsRail";
import { useReducedMotion } from "./useReducedMotion";
import "../../ui/settings.css";

export { windowGeometry };

const PANES: Readonly<Record<string, ComponentType>> = {
  account: lazy(() => import("./AccountSection")),
  corvu: lazy(() => import("../../companions/topology/CorvuPane")),
  preferences: lazy(() => import("./PreferencesPane")),
  machine: lazy(() => import("./MachinePane")),
  channels: lazy(() => import("./ChannelsPane")),
  key: lazy(() => import("./KeyPane")),
};

export function PaneSkeleton() {
  return (
    <div aria-busy="true" aria-label="Loading" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      <div className="settings-skeleton-bar" style={{ height: 12, width: 140 }} />
      <div className="settings-skeleton-bar" style={{ height: 10, width: 300 }} />
      <div className="settings-skeleton-bar" style={{ height: 120, width: "100%" }} />
    </div>
  );
}

/** The pane of a section, loaded the first time it is shown; nothing for an id without a pane. */
export function SettingsPane({ section }: { section: string }) {
  const Pane = Object.prototype.hasOwnProperty.call(PANES, section) ? PANES[section] : undefined;
  if (!Pane) return null;
  return (
    <Suspense fallback={<PaneSkeleton />}>
      <Pane />
    </Suspense>
  );
}

/** The old pane slides out left, the new one in from the right; under reduced motion both only fade. */
function PaneSwap({ section, reduce, render }: { section: string; reduce: boolean; render: (section: string) => ReactNode }) {
  const [shown, setShown] = useState(section);
  const [phase, setPhase] = useState<"in" | "out">("in");
  useEffect(() => {
    if (section === shown) return;
    setPhase("out");
    const t = setTimeout(() => {
      setShown(section);
      setPhase("in");
    }, 120);
    return () => clearTimeout(t);
  }, [section, shown]);
  return (
    <div
      key={`${shown}-${phase}`}
      className={`settings-pane-${phase}${reduce ? " settings-still" : ""}`}
      data-testid="settings-pane"
      data-section={shown}
      style={{ display: "flex", flexDirection: "column", minHeight: 0, flex: 1 }}
    >
      {render(shown)}
    </div>
  );
}

export function SettingsWindowShell(props: {
  section: string;
  onSection: (id: string) => void;
  onClose: () => void;
  children?: ReactNode;
  width: number;
  height: number;
  x: number;
  y: number;
  onDragStart?: (e: MouseEvent) => void;
  reduce?: boolean;
  leaving?: boolean;
}) {
  const { section, onSection, onClose, children, width, height, x, y, onDragStart, leaving } = props;
  const preferred = useReducedMotion();
  const reduce = props.reduce ?? preferred;
  const info = sectionInfo(section);
  const scrolls = SCROLLING_PANES.has(section);
  // Notices keep below the section's title and line.
  const head = useRef<HTMLDivElement>(null);
  useToastsBelow(head, !leaving, `${x},${y},${section}`);
  return (
    <div
      role="dialog"
      aria-label="Settings"
      data-testid="settings-window"
      className={`settings-window ${leaving ? "settings-window-leave" : "settings-window-enter"}${reduce ? " settings-still" : ""}`}
      style={{ ...floatingPanelStyle, left: x, top: y, width, height }}
    >
      <style>{SETTINGS_CSS}</style>
      <div className="settings-grip" onMouseDown={onDragStart} aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
      <div className="settings-titlebar" style={titleBarStyle} onMouseDown={onDragStart} data-testid="settings-titlebar">
        <span
          style={{ width: 8, height: 8, borderRadius: "50%", background: palette.accent, boxShadow: `0 0 10px ${palette.accentGlow}` }}
        />
        <span
          style={{
            fontFamily: fonts.mono,
            fontSize: 10,
            fontWeight: 700,
            letterSpacing: "0.14em",
            textTransform: "uppercase",
            color: textTones.heading,
          }}
        >
          Settings
        </span>
        <button type="button" className="settings-close" aria-label="Close settings" onClick={onClose}>
          <Icon name="cross" size={14} />
        </button>
      </div>
      <div style={{ display: "flex", flex: 1, minHeight: 0 }}>
        <SettingsRail section={section} onSection={onSection} reduce={reduce} width={railWidthFor(width)} />
        <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", padding: "16px 20px 18px" }}>
          <div ref={head}>
            <SectionHeader title={info.label} line={info.line} />
          </div>
          <div
            className={scrolls ? "settings-scroll" : undefined}
            style={{
              marginTop: 16,
              flex: 1,
              minHeight: 0,
              display: "flex",
              flexDirection: "column",
              overflowY: scrolls ? "auto" : "hidden",
            }}
          >
            {children}
          </div>
        </div>
      </div>
    </div>
  );
}

function isTyping(el: Element | null): boolean {
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;
}

function currentGeometry(): WindowGeometry {
  return windowGeometry(window.innerWidth, window.innerHeight);
}

/** The window; open while the shell's view is "settings" for a personal account. */
export default function SettingsWindow({ open, onClose }: { open: boolean; onClose: () => void }) {
  const section = useSettingsStore((s) => s.section);
  const setSection = useSettingsStore((s) => s.setSection);
  const reduce = useReducedMotion();
  const [geometry, setGeometry] = useState<WindowGeometry>(currentGeometry);
  const [mounted, setMounted] = useState(open);
  const drag = useRef<{ px: number; py: number; x: number; y: number } | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  // Closing the world's panel announces the close again; the second arrival is the same close.
  const closing = useRef(false);
  const close = useCallback(() => {
    if (closing.current) return;
    closing.current = true;
    try {
      useSwarmStore.getState().closePanel();
      onCloseRef.current();
    } finally {
      closing.current = false;
    }
  }, []);

  // Opening: geometry, the one-shot request, and the listeners that close or re-centre it.
  useEffect(() => {
    if (!open) return;
    setMounted(true);
    setGeometry(currentGeometry());
    useSettingsStore.getState().arrive();
    const focusAtOpen = useSwarmStore.getState().focusIndex;
    const onResize = () => setGeometry(currentGeometry());
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || isTyping(document.activeElement)) return;
      close();
    };
    window.addEventListener("resize", onResize);
    window.addEventListener(SETTINGS_CLOSE_EVENT, close);
    window.addEventListener("keydown", onKey);
    // A docked panel changing width moves the stage, so the window centres again.
    const stopInset = useStageAreaStore.subscribe((s, prev) => {
      if (s.rightInset !== prev.rightInset) setGeometry(currentGeometry());
    });
    const stopFocus = useSwarmStore.subscribe((s, prev) => {
      if (s.focusIndex !== prev.focusIndex && s.focusIndex !== focusAtOpen) close();
    });
    return () => {
      window.removeEventListener("resize", onResize);
      window.removeEventListener(SETTINGS_CLOSE_EVENT, close);
      window.removeEventListener("keydown", onKey);
      stopFocus();
      stopInset();
    };
  }, [open, close]);

  // Leaving: stay on screen for the exit animation.
  useEffect(() => {
    if (open || !mounted) return;
    const t = setTimeout(() => setMounted(false), reduce ? 120 : 160);
    return () => clearTimeout(t);
  }, [open, mounted, reduce]);

  const onDragStart = useCallback(
    (e: MouseEvent) => {
      if (e.button !== 0 || (e.target as Element).closest("button")) return;
      (document.activeElement as HTMLElement | null)?.blur?.();
      drag.current = { px: e.clientX, py: e.clientY, x: geometry.x, y: geometry.y };
      e.preventDefault();
      const move = (ev: globalThis.MouseEvent) => {
        const d = drag.current;
        if (!d) return;
        setGeometry((g) => ({
          ...g,
          ...clampWindowPosition(d.x + ev.clientX - d.px, d.y + ev.clientY - d.py, g.width, window.innerWidth, window.innerHeight),
        }));
      };
      const up = () => {
        drag.current = null;
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    },
    [geometry.x, geometry.y],
  );

  if (!open && !mounted) return null;
  // At the document's top level, so its layer compares with the toasts' and the getting-started
  // card's.
  return createPortal(
    <div className="settings-window-layer">
      <SettingsWindowShell
        section={section}
        onSection={setSection}
        onClose={close}
        width={geometry.width}
        height={geometry.height}
        x={geometry.x}
        y={geometry.y}
        onDragStart={onDragStart}
        reduce={reduce}
        leaving={!open}
      >
        <PaneSwap section={section} reduce={reduce} render={(s) => <SettingsPane section={s} />} />
      </SettingsWindowShell>
    </div>,
    document.body,
  );
}
