// The 48 px bar across the top of the main window: the brand, and at the right the jump-to
// palette, the notifications, the way back to the world and the profile menu.
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { signOutAtServer } from "../../queries/shell";
import { useAuthStore } from "../../state/auth";
import { useNotificationStore } from "../../state/notifications";
import { useSwarmStore } from "../../state/world";
import type { NavItem } from "../navigation";
import { agentAccentHex } from "../../state/orbTheme";
import { Icon, type IconName } from "../../ui/icons";
import { ageOf, dotColour, goHomeToCorvu, hasUnread, isCurrentView, paletteRows, RECENT_ROWS } from "./topbar";

export interface TopAppBarProps {
  activeNav: string;
  onNavigate: (view: string) => void;
  onOpenHelp: () => void;
  views: readonly NavItem[];
  showCompanions: boolean;
}

type Popover = "search" | "notifications" | "profile" | null;

interface Branding {
  org_name?: string | null;
  accent_color?: string | null;
  powered_by?: boolean;
}

function brandingOf(user: Record<string, unknown> | null): Branding | null {
  const b = user?.org_branding;
  return b && typeof b === "object" && !Array.isArray(b) ? (b as Branding) : null;
}

/** Signs out: the server sign-out first (it needs the refresh token), then locally, then the sign-in page. */
export async function logOut(): Promise<void> {
  await signOutAtServer();
  useAuthStore.getState().logout({ skipServer: true });
  window.location.assign("/login");
}

function BarButton(props: {
  icon: IconName;
  label: string;
  open?: boolean;
  onClick: () => void;
  children?: React.ReactNode;
  anchor?: [string, string];
}) {
  const { icon, label, open, onClick, children, anchor } = props;
  return (
    <button
      type="button"
      className={`bar-button${open ? " bar-open" : ""}`}
      aria-label={label}
      title={label}
      aria-expanded={open}
      onClick={onClick}
      {...(anchor ? { "data-walkthrough-id": anchor[0], "data-walkthrough-tooltip": anchor[1] } : {})}
    >
      <Icon name={icon} size={14} />
      {children}
    </button>
  );
}

function NotificationsPopover() {
  const list = useNotificationStore((s) => s.notifications);
  return (
    <div className="popover popover-notifications" role="dialog" aria-label="Notifications" onClick={(e) => e.stopPropagation()}>
      <div className="popover-header">
        <span className="popover-title">Notifications</span>
        {list.length > 0 && <span className="popover-count">{`${list.length} recent`}</span>}
      </div>
      {list.length === 0 ? (
        <p className="popover-empty">Nothing here yet — Corvu surfaces activity, results, and requests as they happen.</p>
      ) : (
        <ul className="notif-rows" data-testid="notification-rows">
          {list.slice(0, RECENT_ROWS).map((n) => {
            const c = dotColour(n.type);
            return (
              <li key={n.id} className="notif-row">
                <div className="notif-row-top">
                  <span className="notif-dot" style={{ background: c, boxShadow: `0 0 6px ${c.startsWith("#") ? `${c}40` : c}` }} />
                  <span className="notif-row-name">{n.agentName}</span>
                  <span className="notif-row-age">{ageOf(n.timestamp)}</span>
                </div>
                <div className="notif-row-summary">{n.summary}</div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function ProfileMenu({ close, onNavigate, onOpenHelp }: { close: () => void; onNavigate: (v: string) => void; onOpenHelp: () => void }) {
  const user = useAuthStore((s) => s.user);
  const name = typeof user?.name === "string" && user.name !== "" ? user.name : "Your account";
  const items: Array<{ label: string; icon: IconName; run: () => void; danger?: boolean }> = [
    { label: "Settings", icon: "settings", run: () => onNavigate("settings") },
    { label: "Getting started", icon: "flag", run: () => window.dispatchEvent(new Event("corvu-open-getting-started")) },
    { label: "Help & tour", icon: "help", run: onOpenHelp },
    { label: "Log out", icon: "logout", run: () => void logOut(), danger: true },
  ];
  return (
    <div className="popover popover-profile" role="menu" aria-label="Profile" onClick={(e) => e.stopPropagation()}>
      <div className="profile-header">
        <div className="profile-name">{name}</div>
        {user?.email && <div className="profile-email">{user.email}</div>}
      </div>
      {items.map((it) => (
        <button
          key={it.label}
          type="button"
          role="menuitem"
          className={`profile-item${it.danger ? " profile-danger" : ""}`}
          onClick={() => {
            close();
            it.run();
          }}
        >
          <Icon name={it.icon} size={13} />
          {it.label}
        </button>
      ))}
    </div>
  );
}

function Palette({
  views,
  activeNav,
  showCompanions,
  onNavigate,
  close,
}: {
  views: readonly NavItem[];
  activeNav: string;
  showCompanions: boolean;
  onNavigate: (v: string) => void;
  close: () => void;
}) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const orchestrators = useSwarmStore((s) => s.orchestrators);
  const marketplaceFocused = useSwarmStore((s) => s.orchestrators[s.focusIndex]?.kind === "marketplace");
  const rows = useMemo(() => paletteRows(query, views, orchestrators, showCompanions), [query, views, orchestrators, showCompanions]);
  const at = rows.length === 0 ? 0 : Math.min(highlight, rows.length - 1);

  const pick = (i: number) => {
    const row = rows[i];
    if (!row) return;
    close();
    if (row.kind === "companion") {
      const w = useSwarmStore.getState();
      if (w.cameraMode !== "orbs") w.setCameraMode("orbs");
      useSwarmStore.getState().setFocusIndex(row.index);
      onNavigate("world");
    } else {
      onNavigate(row.item.id);
    }
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown" && rows.length > 0) {
      e.preventDefault();
      setHighlight((at + 1) % rows.length);
    } else if (e.key === "ArrowUp" && rows.length > 0) {
      e.preventDefault();
      setHighlight((at - 1 + rows.length) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      pick(at);
    }
  };

  const firstView = rows.findIndex((r) => r.kind === "view");
  return (
    <div className="palette-layer" onClick={close} data-testid="palette-layer">
      <div className="palette" role="dialog" aria-label="Jump to" onClick={(e) => e.stopPropagation()}>
        <div className="palette-field">
          <Icon name="search" size={14} />
          <input
            autoFocus
            value={query}
            aria-label="Jump to a companion or view"
            placeholder={showCompanions ? "Jump to a companion or view..." : "Jump to a view..."}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={onKey}
          />
          <span className="palette-esc">esc</span>
        </div>
        {rows.length === 0 ? (
          <p className="palette-empty">No matches — try a companion name or a destination.</p>
        ) : (
          <ul className="palette-rows" role="listbox" aria-label="Destinations">
            {rows.map((row, i) => {
              const lit = i === at;
              const heading = i === 0 && row.kind === "companion" ? "Companions" : i === firstView ? "Views" : null;
              const current = row.kind === "view" && isCurrentView(row.item.id, activeNav, marketplaceFocused);
              const colour = row.kind === "companion" ? agentAccentHex(row.entry.id) : current ? "#FF6D00" : "rgba(255,255,255,0.15)";
              const label = row.kind === "companion" ? row.entry.label : row.item.label;
              return (
                <li key={row.kind === "companion" ? `c:${row.entry.id}` : `v:${row.item.id}`} role="presentation">
                  {heading && <div className="palette-heading">{heading}</div>}
                  <div
                    role="option"
                    aria-selected={lit}
                    className={`palette-row${lit ? " palette-lit" : ""}`}
                    onMouseEnter={() => setHighlight(i)}
                    onClick={() => pick(i)}
                  >
                    <span
                      className="palette-dot"
                      style={{ background: colour, boxShadow: lit && row.kind === "companion" ? `0 0 8px ${colour}` : undefined }}
                    />
                    <span className="palette-label">{label}</span>
                    {current && <span className="palette-current">current</span>}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}

export default function TopAppBar({ activeNav, onNavigate, onOpenHelp, views, showCompanions }: TopAppBarProps) {
  const [open, setOpen] = useState<Popover>(null);
  const [seenId, setSeenId] = useState<string | null>(null);
  const list = useNotificationStore((s) => s.notifications);
  const user = useAuthStore((s) => s.user);
  const branding = brandingOf(user);
  const accent = branding?.accent_color || "#FF6D00";
  const unread = hasUnread(list, seenId);
  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && openRef.current) setOpen(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const toggle = (p: Exclude<Popover, null>) => {
    setOpen((cur) => (cur === p ? null : p));
    if (p === "notifications" && open !== "notifications") setSeenId(useNotificationStore.getState().notifications[0]?.id ?? null);
  };
  const close = () => setOpen(null);
  const name = typeof user?.name === "string" ? user.name : "";
  const avatar = typeof user?.avatar_url === "string" && user.avatar_url !== "" ? user.avatar_url : null;

  return (
    <header className="top-bar" data-testid="top-bar" onClick={(e) => e.stopPropagation()}>
      <div className="brand" style={{ color: accent }}>
        {branding?.org_name ? (
          <>
            <span className="brand-name">{branding.org_name}</span>
            {branding.powered_by !== false && (
              <span className="brand-powered">
                Powered by CORVU_OS<sup>TM</sup>
              </span>
            )}
          </>
        ) : (
          <span className="brand-name">
            CORVU_OS<sup>TM</sup>
          </span>
        )}
      </div>
      <nav className="bar-controls" aria-label="Top bar">
        <BarButton icon="search" label="Jump to a companion or view" open={open === "search"} onClick={() => toggle("search")} />
        <BarButton icon="bell" label="Notifications" open={open === "notifications"} onClick={() => toggle("notifications")}>
          {unread && <span className="unread-dot" data-testid="unread-dot" />}
        </BarButton>
        <button
          type="button"
          className="bar-button bar-world"
          onClick={() => {
            close();
            goHomeToCorvu();
          }}
          data-walkthrough-id="world"
          data-walkthrough-tooltip="Your world — Corvu, your companions, and everything they make."
        >
          <Icon name="globe" size={14} />
          WORLD
        </button>
        <button
          type="button"
          className={`profile-button${open === "profile" ? " bar-open" : ""}`}
          aria-label="Profile"
          aria-expanded={open === "profile"}
          onClick={() => toggle("profile")}
          data-walkthrough-id="profile"
          data-walkthrough-tooltip="Settings, help, and this tour live under your profile."
        >
          {avatar ? <img src={avatar} alt="" /> : <span>{name ? name[0]!.toUpperCase() : "?"}</span>}
        </button>
      </nav>
      {/* On the page's root, so they open over the docked conversation too. */}
      {(open === "notifications" || open === "profile") &&
        createPortal(
          <>
            <div className="popover-shade" onClick={close} data-testid="popover-shade" />
            {open === "notifications" && <NotificationsPopover />}
            {open === "profile" && <ProfileMenu close={close} onNavigate={onNavigate} onOpenHelp={onOpenHelp} />}
          </>,
          document.body,
        )}
      {open === "search" &&
        // At the document's top level, above the world-off notice and the open dialogs' layer.
        createPortal(
          <Palette views={views} activeNav={activeNav} showCompanions={showCompanions} onNavigate={onNavigate} close={close} />,
          document.body,
        )}
    </header>
  );
}
