// Above the activity log in the desktop app: what the screen watch noticed, while a companion
// follows along and after it stopped. Notes stay on this machine; the strip only reads them.
import { useEffect, useState } from "react";
import { isDesktopApp, listenForSkivWatching, platformWords, skivWatchNotes, type WatchNote } from "../../../queries/desktop";
import { tones } from "../../../ui/viewKit";

export const WATCH_POLL_MS = 4_000;

export function WatchStrip() {
  const [active, setActive] = useState(false);
  const [actor, setActor] = useState<string | null>(null);
  const [notes, setNotes] = useState<WatchNote[]>([]);
  const desktop = isDesktopApp();

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    const off = listenForSkivWatching((p) => {
      if (!live) return;
      setActive(p.active);
      if (p.actor) setActor(p.actor);
    });
    skivWatchNotes().then(
      (list) => {
        if (!live || list.length === 0) return;
        setNotes(list);
        setActive(true);
      },
      () => undefined,
    );
    return () => {
      live = false;
      void off.then((unlisten) => unlisten());
    };
  }, [desktop]);

  useEffect(() => {
    if (!desktop || !active) return;
    let live = true;
    const poll = () =>
      skivWatchNotes().then(
        (list) => live && setNotes(list),
        () => undefined,
      );
    void poll();
    const t = setInterval(() => void poll(), WATCH_POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [desktop, active]);

  if (!desktop || (!active && notes.length === 0)) return null;
  const newest = [...notes].sort((a, b) => b.at_ms - a.at_ms).slice(0, 6);
  return (
    <div
      data-testid="watch-strip"
      style={{
        padding: "8px 10px",
        marginBottom: 8,
        borderRadius: 9,
        background: "rgba(255,109,0,0.06)",
        border: "1px solid rgba(255,140,66,0.2)",
      }}
    >
      <div style={{ fontSize: 11.5, color: tones.heading, marginBottom: 4 }}>
        {active ? `${actor ?? "A companion"} is following along` : "Last session"}{" "}
        <span className="wv-muted">· on {platformWords().thisMachine} only</span>
      </div>
      {newest.length === 0 ? (
        <div className="wv-muted">Nothing noticed yet.</div>
      ) : (
        newest.map((n) => (
          <div key={`${n.at_ms}-${n.monitor}`} className="wv-muted" style={{ fontSize: 11.5 }}>
            <span className="wv-mono">{new Date(n.at_ms).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" })}</span>{" "}
            {n.app ?? "an app it could not name"}
          </div>
        ))
      )}
    </div>
  );
}
