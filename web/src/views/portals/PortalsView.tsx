// Portals between two users' worlds. Business tenants get their team here instead; everyone else
// sees a dimmed preview behind the coming-soon notice, with nothing in it usable.
import { useEffect, useMemo, useState } from "react";
import { pendingPortalsQuery, portalAudit, portalsQuery, type AuditEvent, type Portal } from "../../queries/team";
import { isBusinessTenant } from "../../state/session";
import { Button, Chip, Glyph, Initial, Modal, ViewPage, tones } from "../../ui/viewKit";
import TeamView from "../team/TeamView";
import { AGE_GROUPS, ageGroup, relativeTime, verbOf } from "./timeline";

// The world colour of a portal, the same wherever it is drawn.
const WORLD_COLOURS = ["#4FB3FF", "#B36BFF", "#10b981", "#FFD166", "#FF6B8A", "#00b8d4"];
export function portalColor(id: string): string {
  let h = 0;
  for (const ch of id) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return WORLD_COLOURS[h % WORLD_COLOURS.length]!;
}

type Tagged = AuditEvent & { partner: string };

function PortalsPanel() {
  const portals = portalsQuery.use([], { staleTime: 15_000 });
  const pending = pendingPortalsQuery.use([], { staleTime: 10_000 });
  const [timeline, setTimeline] = useState<Tagged[]>([]);
  const [showOlder, setShowOlder] = useState(false);
  const [sentOpen, setSentOpen] = useState(false);
  const all = portals.data ?? [];
  const synced = all.filter((p) => p.status === "synced");
  const sent = all.filter((p) => p.status === "invited" && p.is_host === true);
  const waiting = pending.data ?? [];
  const count = synced.length;
  const syncedRef = useMemo(() => synced, [count]);

  useEffect(() => {
    let live = true;
    if (syncedRef.length === 0) {
      setTimeline([]);
      return;
    }
    void (async () => {
      const out: Tagged[] = [];
      for (const p of syncedRef) {
        try {
          for (const e of await portalAudit(p.id)) out.push({ ...e, partner: p.partner_user_name || "Unknown" });
        } catch {
          /* that world's events are left out */
        }
      }
      out.sort((a, b) => new Date(b.timestamp).getTime() - new Date(a.timestamp).getTime());
      if (live) setTimeline(out);
    })();
    return () => {
      live = false;
    };
  }, [syncedRef]);

  const now = Date.now();
  const groups = AGE_GROUPS.map((g) => ({ g, items: timeline.filter((e) => ageGroup(e.timestamp, now) === g) })).filter(
    (x) => x.items.length > 0,
  );
  const loaded = portals.isFetched && pending.isFetched;

  const card = (p: Portal) => {
    const color = portalColor(p.id);
    return (
      <div key={p.id} className="wv-row" style={{ borderColor: `${color}55` }}>
        <Initial name={p.partner_user_name} color={color} />
        <div style={{ flex: 1 }}>
          <div style={{ fontWeight: 600, color: tones.heading }}>{p.partner_user_name || "Collaborator"}</div>
          <div className="wv-muted">
            Connected World · {p.last_visited_at ? `Visited ${new Date(p.last_visited_at).toLocaleDateString()}` : "Never visited"}
          </div>
        </div>
        <Chip color={tones.green}>Synced</Chip>
      </div>
    );
  };

  return (
    <ViewPage
      label="Portals"
      title="Portals"
      line="Connect worlds, share knowledge, collaborate."
      right={
        <Button tone="accent">
          <Glyph name="plus" size={12} /> Invite
        </Button>
      }
    >
      {waiting.length > 0 && (
        <>
          <div className="wv-section-title">Needs Your Action</div>
          {waiting.map((p) => {
            const incoming = p.is_host === false && p.status === "invited";
            return (
              <div key={p.id} className="wv-row">
                <Initial name={p.partner_user_name} color={portalColor(p.id)} />
                <div style={{ flex: 1 }}>
                  <div style={{ fontWeight: 600, color: tones.heading }}>{p.partner_user_name || "Unknown"}</div>
                  <div className="wv-muted">{incoming ? "Invited you to connect worlds" : "Accepted your invite — confirm to sync"}</div>
                </div>
                {incoming ? (
                  <>
                    <Button small tone="accent">
                      Accept
                    </Button>
                    <Button small>Decline</Button>
                  </>
                ) : (
                  <Button small tone="accent">
                    Confirm
                  </Button>
                )}
              </div>
            );
          })}
        </>
      )}
      {synced.length > 0 && (
        <>
          <div className="wv-section-title">Connected Worlds</div>
          {synced.map(card)}
        </>
      )}
      {sent.length > 0 && (
        <>
          <button
            type="button"
            className="wv-section-title"
            style={{ background: "none", border: "none", cursor: "pointer", padding: 0 }}
            onClick={() => setSentOpen(!sentOpen)}
          >
            Sent Invites ({sent.length})
          </button>
          {sentOpen &&
            sent.map((p) => (
              <div key={p.id} className="wv-row">
                <Initial name={p.partner_email} />
                <div className="wv-muted">{p.partner_email}</div>
              </div>
            ))}
        </>
      )}
      {timeline.length > 0 && (
        <>
          <div className="wv-section-title">Recent Activity</div>
          {groups.map(({ g, items }) =>
            g === "Older" && !showOlder ? (
              <Button key={g} small onClick={() => setShowOlder(true)}>
                View older activity ({items.length} events)
              </Button>
            ) : (
              <div key={g} style={{ marginBottom: 10 }}>
                <div className="wv-muted wv-mono" style={{ margin: "8px 0 4px" }}>
                  {g}
                </div>
                {items.map((e) => (
                  <div key={`${e.partner}-${e.id}`} style={{ fontSize: 12.5, padding: "4px 0", color: tones.body }}>
                    <span className="wv-muted">{relativeTime(e.timestamp, now)}</span> <b>{e.actor_user_name}</b> {verbOf(e.event_type)}
                    {e.target_resource ? ` "${e.target_resource}"` : ""} <span className="wv-muted">via {e.partner}</span>
                  </div>
                ))}
              </div>
            ),
          )}
        </>
      )}
      {loaded && all.length === 0 && waiting.length === 0 && (
        <div className="wv-empty">
          <div className="wv-empty-title">No portals yet</div>
          <div className="wv-empty-line">Invite someone to connect your worlds and start collaborating.</div>
          <div style={{ marginTop: 14 }}>
            <Button tone="accent">
              <Glyph name="plus" size={12} /> Invite
            </Button>
          </div>
        </div>
      )}
    </ViewPage>
  );
}

export function PortalsComingSoon() {
  const [open, setOpen] = useState(false);
  return (
    <div style={{ position: "relative", height: "100%" }}>
      <div aria-hidden="true" style={{ filter: "grayscale(0.3)", opacity: 0.35, pointerEvents: "none", height: "100%" }}>
        <PortalsPanel />
      </div>
      <div
        data-testid="portals-coming-soon-layer"
        style={{ position: "absolute", inset: 0, cursor: "pointer" }}
        onClick={() => setOpen(true)}
      />
      {open && (
        <Modal label="Portals — Coming Soon" title="Portals — Coming Soon" onClose={() => setOpen(false)} width={420}>
          <p className="wv-line" style={{ margin: "0 0 16px", lineHeight: 1.6 }}>
            Connect your world with other Corvu OS users. Share knowledge, collaborate on projects, and let your companions access shared
            resources — all with mutual consent and full control.
          </p>
          <div style={{ display: "flex", justifyContent: "flex-end" }}>
            <Button tone="accent" onClick={() => setOpen(false)}>
              Got it
            </Button>
          </div>
        </Modal>
      )}
    </div>
  );
}

export default function PortalsView() {
  const business = useMemo(isBusinessTenant, []);
  return business ? <TeamView /> : <PortalsComingSoon />;
}
