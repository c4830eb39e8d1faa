// The tab bodies of the configuration window that every companion has: identity (colour and
// system prompt, and for the lead the world's colours), skills, learned memories and voice.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  companionCloud,
  forgetMemory,
  HELPERS_KEY,
  helperQuery,
  memoriesQuery,
  packCloud,
  packsQuery,
  previewVoice,
  voicesQuery,
  type PackRecord,
} from "../../queries/companionViews";
import { useNotificationStore } from "../../state/notifications";
import { useWorldLookStore, type WorldLookFields } from "../../state/worldLook";
import { Spinner } from "../../ui/kit";
import { Glyph } from "../../ui/viewKit";
import { hexToHue, hueToHex, isLeadNode, LEAD_ORANGE, type TopologyNode } from "./model";
import { documentCount, HIDDEN_SKILL_SLUGS, packInstalledFor, parseSkillFile, relativeAge } from "./tabLogic";

export function HueSlider({
  label,
  hue,
  onChange,
  disabled,
}: {
  label: string;
  hue: number;
  onChange: (h: number) => void;
  disabled?: boolean;
}) {
  return (
    <div className="cc-hue" style={{ opacity: disabled ? 0.45 : 1 }}>
      <input
        type="range"
        min={0}
        max={360}
        value={hue}
        aria-label={label}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <span className="cc-hue-swatch" style={{ background: hueToHex(hue) }} />
    </div>
  );
}

/** The colour slider of a helper: shows at once, saves 150 ms after the last move; a refused save
 * puts back the colour the cloud holds and says so. */
export function useHelperColour(node: TopologyNode) {
  const qc = useQueryClient();
  const [hue, setHue] = useState(() => hexToHue(node.color));
  const saved = useRef(hexToHue(node.color));
  const latest = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const save = (color: string) => {
    const ticket = ++latest.current;
    return companionCloud
      .update(node.id, { color })
      .then(() => {
        saved.current = hexToHue(color);
        return qc.invalidateQueries({ queryKey: HELPERS_KEY });
      })
      .catch(() => {
        // Only the newest save may put the slider back; an older one was already overtaken.
        if (ticket !== latest.current) return;
        setHue(saved.current);
        notifyColourFailure();
      });
  };
  return {
    hue,
    colour: hueToHex(hue),
    move: (h: number) => {
      setHue(h);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => void save(hueToHex(h)), 150);
    },
    reset: () => {
      if (timer.current) clearTimeout(timer.current);
      setHue(hexToHue(LEAD_ORANGE));
      void save(LEAD_ORANGE);
    },
  };
}

export function notifyColourFailure(what = "save the colour"): void {
  const now = Date.now();
  useNotificationStore.getState().push({
    id: `colour-failure-${now}`,
    type: "failure",
    agentName: "System",
    summary: `Couldn't ${what}. Nothing was changed — try again.`,
    timestamp: new Date(now).toISOString(),
  });
}

export function useWorldColourRow(kind: "floor" | "worker", leadHue: number, failureAction: string) {
  const qc = useQueryClient();
  const look = useWorldLookStore();
  const synced = kind === "floor" ? look.floorSynced : look.workerSynced;
  const stored = kind === "floor" ? look.floorColor : look.workerColor;
  const hue = synced ? leadHue : stored ? hexToHue(stored) : leadHue;
  const save = useMutation({
    mutationFn: (f: WorldLookFields) => companionCloud.savePreferences({ world_look: f }),
    meta: { action: failureAction },
  });
  void qc;
  const apply = (f: WorldLookFields) => {
    const b = useWorldLookStore.getState();
    const back: WorldLookFields = {
      floor_color: b.floorColor,
      floor_synced: b.floorSynced,
      worker_color: b.workerColor,
      worker_synced: b.workerSynced,
    };
    useWorldLookStore.getState().apply(f);
    // The shell's notice says it failed; the look goes back to what was saved.
    save.mutate(f, { onError: () => useWorldLookStore.getState().apply(back) });
  };
  return {
    hue,
    synced,
    move: (h: number) =>
      apply(kind === "floor" ? { floor_color: hueToHex(h), floor_synced: false } : { worker_color: hueToHex(h), worker_synced: false }),
    setSynced: (on: boolean) => {
      const colour = stored ?? hueToHex(leadHue);
      apply(
        kind === "floor"
          ? on
            ? { floor_synced: true }
            : { floor_synced: false, floor_color: colour }
          : on
            ? { worker_synced: true }
            : { worker_synced: false, worker_color: colour },
      );
    },
  };
}

export function MatchToggle({ label, on, onChange }: { label: string; on: boolean; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={`${label}: match Corvu ${on ? "on" : "off"}`}
      className={`cc-switch${on ? " cc-switch-on" : ""}`}
      onClick={() => onChange(!on)}
    >
      Match Corvu
    </button>
  );
}

function WorldColours({ leadHue }: { leadHue: number }) {
  const floor = useWorldColourRow("floor", leadHue, "save the world's colours");
  const workers = useWorldColourRow("worker", leadHue, "save the world's colours");
  return (
    <div className="cc-section">
      {[
        ["Floor", floor],
        ["Workers", workers],
      ].map(([label, row]) => {
        const r = row as typeof floor;
        return (
          <div key={label as string} className="cc-row">
            <span className="cc-row-label">{label as string}</span>
            <HueSlider label={`${label as string} colour`} hue={r.hue} onChange={r.move} disabled={r.synced} />
            <MatchToggle label={label as string} on={r.synced} onChange={r.setSynced} />
          </div>
        );
      })}
    </div>
  );
}

export function IdentityTab({ node, corvuColor = LEAD_ORANGE }: { node: TopologyNode; corvuColor?: string }) {
  const colour = useHelperColour(node);
  const lead = isLeadNode(node);
  void corvuColor;
  return (
    <div className="cc-tab-body">
      <div className="cc-section">
        <h4 className="cc-h">Colour</h4>
        <div className="cc-row">
          <HueSlider label={`${node.name}'s colour`} hue={colour.hue} onChange={colour.move} />
          <button type="button" className="cc-pill" title="Reset to Corvu's default orange" onClick={colour.reset}>
            Reset
          </button>
        </div>
      </div>
      {lead && <WorldColours leadHue={colour.hue} />}
      <SystemPrompt node={node} />
    </div>
  );
}

function SystemPrompt({ node }: { node: TopologyNode }) {
  const qc = useQueryClient();
  const helper = useQuery({ queryKey: helperQuery.key(node.id), queryFn: () => helperQuery.fetch(node.id), staleTime: 10_000 });
  const [text, setText] = useState<string | null>(null);
  const saved = useRef<string | null>(null);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (helper.data && text === null) {
      const p = helper.data.persona ?? "";
      saved.current = p;
      setText(p);
    }
  }, [helper.data, text]);

  const save = useRef((value: string) => {
    if (value === saved.current) return;
    const trimmed = value.trim();
    saved.current = value;
    companionCloud
      .update(node.id, trimmed ? { persona: trimmed } : {})
      .then(() => {
        void qc.invalidateQueries({ queryKey: HELPERS_KEY });
        void qc.invalidateQueries({ queryKey: helperQuery.key(node.id) });
      })
      .catch((err) => console.error("Auto-save failed:", err));
  });

  // A pending edit is saved at once when the tab goes away.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
      if (pending.current !== null) save.current(pending.current);
    },
    [],
  );

  return (
    <div className="cc-section">
      <div className="cc-row cc-row-between">
        <h4 className="cc-h">System Prompt</h4>
        <span className="cc-muted">Auto-saves</span>
      </div>
      {helper.isError && text === null ? (
        <p className="cc-error" role="alert">
          Couldn't load this companion's setup — try again in a moment.
        </p>
      ) : text === null ? (
        <p className="cc-muted">
          <Spinner /> Loading…
        </p>
      ) : (
        <textarea
          className="cc-textarea"
          aria-label="System Prompt"
          value={text}
          onChange={(e) => {
            const v = e.target.value;
            setText(v);
            pending.current = v;
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => {
              pending.current = null;
              save.current(v);
            }, 800);
          }}
        />
      )}
    </div>
  );
}

/** Creates a pack from an uploaded file and assigns it; the error sentence when it fails. */
export async function uploadSkillFile(file: File, helperId: string): Promise<string | null> {
  try {
    const text = await readText(file);
    const parsed = parseSkillFile(file.name, text);
    if (!parsed.ok) return parsed.error;
    const reply = await packCloud.create(parsed.pack);
    if (reply.id) await packCloud.assign(reply.id, helperId);
    return null;
  } catch (err) {
    return err instanceof Error && err.message && !err.message.startsWith("API ") ? err.message : "Couldn't upload that skill.";
  }
}

function readText(file: File): Promise<string> {
  if (typeof file.text === "function") return file.text();
  return new Promise((ok, fail) => {
    const r = new FileReader();
    r.onload = () => ok(String(r.result ?? ""));
    r.onerror = () => fail(r.error);
    r.readAsText(file);
  });
}

export function SkillsTab({ node }: { node: TopologyNode }) {
  const qc = useQueryClient();
  const packs = useQuery({ queryKey: packsQuery.key(), queryFn: () => packsQuery.fetch(), staleTime: 10_000 });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const list = (packs.data ?? []).filter((p) => !HIDDEN_SKILL_SLUGS.has(p.slug ?? ""));

  const toggle = async (p: PackRecord) => {
    try {
      if (packInstalledFor(p, node.id)) await packCloud.unassign(p.id, node.id);
      else await packCloud.assign(p.id, node.id);
      void qc.invalidateQueries({ queryKey: packsQuery.key() });
    } catch (err) {
      console.error("Failed to toggle skill pack:", err);
    }
  };

  return (
    <div className="cc-tab-body">
      <div className="cc-row cc-row-between">
        <h4 className="cc-h">Skills</h4>
        <button type="button" className="cc-pill" disabled={busy} onClick={() => fileRef.current?.click()}>
          {busy ? "Uploading…" : "Upload skill"}
        </button>
        <input
          ref={fileRef}
          type="file"
          accept=".md,.txt,.json"
          hidden
          aria-label="Skill file"
          onChange={async (e) => {
            const f = e.target.files?.[0];
            if (!f) return;
            setBusy(true);
            setError(await uploadSkillFile(f, node.id));
            setBusy(false);
            void qc.invalidateQueries({ queryKey: packsQuery.key() });
            e.target.value = "";
          }}
        />
      </div>
      {error && (
        <p className="cc-error" role="alert">
          {error}
        </p>
      )}
      {packs.isLoading && <p className="cc-muted">Loading…</p>}
      {packs.isError && (
        <p className="cc-error" role="alert">
          Couldn't load this companion's setup — try again in a moment.
        </p>
      )}
      {packs.data && list.length === 0 && <p className="cc-muted">No skills yet.</p>}
      <div className="cc-list">
        {list.map((p) => {
          const on = packInstalledFor(p, node.id);
          const n = p.integrations?.length ?? 0;
          return (
            <button
              key={p.id}
              type="button"
              className={`cc-list-row${on ? " cc-list-on" : ""}`}
              aria-pressed={on}
              onClick={() => void toggle(p)}
            >
              <span className="cc-list-main">
                <span className="cc-list-title">{p.name ?? "Skill"}</span>
                <span className="cc-muted">{p.description || "No description"}</span>
              </span>
              <span className="cc-muted">{`${documentCount(p)} docs${n > 0 ? ` · ${n} integrations` : ""}`}</span>
              {on && <Glyph name="check" size={14} color={node.color} />}
            </button>
          );
        })}
      </div>
      <p className="cc-muted">{`Click a skill to toggle it for ${node.name}.`}</p>
    </div>
  );
}

export function MemoryTab({ node }: { node: TopologyNode }) {
  const qc = useQueryClient();
  const q = useQuery({ queryKey: memoriesQuery.key(node.id), queryFn: () => memoriesQuery.fetch(node.id), staleTime: 15_000 });
  const mine = (q.data ?? []).filter((m) => m.helper_id === node.id);
  const forget = async (id: string) => {
    try {
      await forgetMemory(id);
      void qc.invalidateQueries({ queryKey: memoriesQuery.key(node.id) });
    } catch (err) {
      console.error("Forget failed:", err);
    }
  };
  return (
    <div className="cc-tab-body">
      <div className="cc-row cc-row-between">
        <h4 className="cc-h">Learned Memories</h4>
        <span className="cc-muted">{q.isLoading ? "..." : `${mine.length} memories`}</span>
      </div>
      {q.isError && (
        <p className="cc-error" role="alert">
          Couldn't load this companion's setup — try again in a moment.
        </p>
      )}
      {q.data && mine.length === 0 && <p className="cc-muted">{`No memories yet. Chat with ${node.name} and they'll start learning.`}</p>}
      <div className="cc-list">
        {mine.map((m) => {
          const c = m.confidence ?? 0.5;
          return (
            <div key={m.id} className="cc-memory">
              <div className="cc-list-title">{m.content}</div>
              <div className="cc-row">
                <span className="cc-muted">{relativeAge(m.learned_at)}</span>
                <span className="cc-bar" aria-label={`Confidence ${Math.round(c * 100)}%`}>
                  <span style={{ width: `${Math.round(c * 100)}%`, background: c > 0.9 ? "#10b981" : "#f59e0b" }} />
                </span>
                <span className="cc-muted">{`${Math.round(c * 100)}%`}</span>
                {m.user_can_forget !== false && (
                  <button type="button" className="cc-link-btn" onClick={() => void forget(m.id)}>
                    Forget
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function VoiceTab({ node, femaleOnly }: { node: TopologyNode; femaleOnly?: boolean }) {
  const qc = useQueryClient();
  const lead = femaleOnly ?? isLeadNode(node);
  const helper = useQuery({ queryKey: helperQuery.key(node.id), queryFn: () => helperQuery.fetch(node.id), staleTime: 10_000 });
  const voices = useQuery({ queryKey: voicesQuery.key(), queryFn: () => voicesQuery.fetch(), staleTime: 300_000 });
  const [gender, setGender] = useState<"All" | "female" | "male">("All");
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null | undefined>(undefined);
  const audio = useRef<HTMLAudioElement | null>(null);
  const abort = useRef<AbortController | null>(null);
  const current = chosen === undefined ? (helper.data?.voice_id ?? null) : chosen;

  const shown = useMemo(() => {
    const s = search.trim().toLowerCase();
    return (voices.data ?? []).filter((v) => {
      if (lead && v.gender !== "female") return false;
      if (!lead && gender !== "All" && v.gender !== gender) return false;
      return !s || `${v.name ?? ""} ${v.desc ?? ""}`.toLowerCase().includes(s);
    });
  }, [voices.data, lead, gender, search]);

  useEffect(
    () => () => {
      audio.current?.pause();
      abort.current?.abort();
    },
    [],
  );

  const preview = async (id: string) => {
    audio.current?.pause();
    abort.current?.abort();
    const ctl = new AbortController();
    abort.current = ctl;
    try {
      const b64 = await previewVoice(id, node.name, ctl.signal);
      if (!b64) throw new Error("no audio");
      const a = new Audio(`data:audio/mpeg;base64,${b64}`);
      audio.current = a;
      setPlaying(id);
      a.onended = () => setPlaying(null);
      await a.play();
    } catch (err) {
      if (ctl.signal.aborted) return;
      setPlaying(null);
      setError("Couldn't play the preview — try again.");
      void err;
    }
  };

  const choose = async (id: string | null) => {
    setError(null);
    const before = current;
    setChosen(id);
    try {
      await companionCloud.update(node.id, { voice_id: id });
      void qc.invalidateQueries({ queryKey: helperQuery.key(node.id) });
      void qc.invalidateQueries({ queryKey: HELPERS_KEY });
      if (id) void preview(id);
    } catch (err) {
      console.error("Voice update failed:", err);
      setChosen(before);
      setError("Couldn't save the voice choice — try again.");
    }
  };

  return (
    <div className="cc-tab-body">
      <div className="cc-row cc-row-between">
        <h4 className="cc-h">Voice</h4>
        <span className="cc-muted">{`${shown.length} voices`}</span>
      </div>
      {!lead && (
        <div className="cc-row" role="tablist" aria-label="Voices by gender">
          {(["All", "female", "male"] as const).map((g) => (
            <button
              key={g}
              type="button"
              role="tab"
              aria-selected={gender === g}
              className={`cc-tab${gender === g ? " cc-tab-on" : ""}`}
              onClick={() => setGender(g)}
            >
              {g}
            </button>
          ))}
        </div>
      )}
      <input
        className="cc-field"
        placeholder="Search voices..."
        aria-label="Search voices"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {error && (
        <p className="cc-error" role="alert">
          {error}
        </p>
      )}
      {voices.isError && (
        <p className="cc-error" role="alert">
          Couldn't load this companion's setup — try again in a moment.
        </p>
      )}
      <div className="cc-voice-grid">
        {shown.map((v) => {
          const on = current === v.id;
          const desc = v.desc ?? "";
          return (
            <button
              key={v.id}
              type="button"
              aria-pressed={on}
              className={`cc-list-row${on ? " cc-list-on" : ""}`}
              style={on ? { borderColor: node.color } : undefined}
              onClick={() => void choose(on ? null : v.id)}
            >
              <span className="cc-list-main">
                <span className="cc-list-title">
                  {v.name}
                  {playing === v.id && <span aria-label="Playing preview"> ♪</span>}
                </span>
                <span className="cc-muted">{desc.length > 80 ? `${desc.slice(0, 80)}...` : desc}</span>
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
