// The settings pane of the lead companion: her colour and the workers' colour, her system prompt,
// her skills, her voice and what she can do.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { companionCloud, HELPERS_KEY, helpersQuery, packCloud, packsQuery, type PackRecord } from "../../queries/companionViews";
import { useSettingsStore } from "../../state/settings";
import { useWorldLookStore } from "../../state/worldLook";
import { Pager, paginate, SegmentedControl } from "../../ui/kit";
import "../companions.css";
import { hexToHue, hueToHex, LEAD_ORANGE, type TopologyNode } from "./model";
import { skillsEmptyText, skillsView, SKILLS_PER_PAGE, packInstalledFor, type SkillsFilter, type SkillsTabId } from "./tabLogic";
import { HueSlider, IdentityTab, MatchToggle, notifyColourFailure, uploadSkillFile, VoiceTab } from "./tabs";

const AbilitiesPanel = lazy(() => import("./PermissionsSection").then((m) => ({ default: m.AbilitiesPanel })));

type PaneTab = "identity" | "skills" | "voice" | "abilities";

export function CorvuPane() {
  const helpers = useQuery({ queryKey: helpersQuery.key(), queryFn: () => helpersQuery.fetch(), staleTime: 5_000 });
  // The tab is the settings window's, so a request to open settings at a tab lands on it.
  const stored = useSettingsStore((s) => s.corvuTab);
  const setTab = useSettingsStore((s) => s.setCorvuTab);
  const tab: PaneTab = (["identity", "skills", "voice", "abilities"] as const).find((t) => t === stored) ?? "identity";
  const lead = helpers.data?.find((h) => h.is_orchestrator || h.agent_type === "orchestrator");
  if (helpers.isLoading) return <p className="cc-muted cc-pad">Waking Corvu…</p>;
  if (!lead)
    return (
      <div className="cc-pad">
        <p className="cc-muted">Couldn't reach Corvu's settings.</p>
        <button type="button" className="cc-pill" onClick={() => void helpers.refetch()}>
          Try again
        </button>
      </div>
    );
  const node: TopologyNode = {
    id: lead.id,
    name: lead.name || "Corvu",
    role: lead.role ?? "orchestrator",
    status: lead.status === "working" ? "working" : "idle",
    color: lead.color || LEAD_ORANGE,
    children: [],
  };
  return (
    <div className="cc-pane">
      <SegmentedControl
        label="What to configure"
        value={tab}
        onChange={(v) => setTab(v as PaneTab)}
        options={[
          { value: "identity", label: "Identity" },
          { value: "skills", label: "Skills" },
          { value: "voice", label: "Voice" },
          { value: "abilities", label: "Abilities" },
        ]}
      />
      {tab === "identity" && (
        <>
          <ColourBlock node={node} />
          <IdentityTab node={node} />
        </>
      )}
      {tab === "skills" && <LeadSkills node={node} />}
      {tab === "voice" && <VoiceTab node={node} femaleOnly={node.name.toLowerCase() === "corvu"} />}
      {tab === "abilities" && (
        <Suspense fallback={null}>
          <AbilitiesPanel />
        </Suspense>
      )}
    </div>
  );
}
export default CorvuPane;

function ColourBlock({ node }: { node: TopologyNode }) {
  const qc = useQueryClient();
  const [subject, setSubject] = useState<"corvu" | "workers">("corvu");
  const [leadHue, setLeadHue] = useState(() => hexToHue(node.color));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const look = useWorldLookStore();
  const save = useMutation({
    mutationFn: (f: Record<string, unknown>) => companionCloud.savePreferences({ world_look: f }),
    meta: { action: "save the workers' colour" },
  });
  const savedHue = useRef(hexToHue(node.color));
  const latest = useRef(0);
  const saveLead = (color: string) => {
    const ticket = ++latest.current;
    return companionCloud
      .update(node.id, { color })
      .then(() => {
        savedHue.current = hexToHue(color);
        return qc.invalidateQueries({ queryKey: HELPERS_KEY });
      })
      .catch(() => {
        if (ticket !== latest.current) return;
        setLeadHue(savedHue.current);
        notifyColourFailure();
      });
  };
  const workerHue = look.workerSynced ? leadHue : look.workerColor ? hexToHue(look.workerColor) : leadHue;
  const applyWorkers = (f: Record<string, unknown>) => {
    const b = useWorldLookStore.getState();
    const back = { worker_color: b.workerColor, worker_synced: b.workerSynced };
    useWorldLookStore.getState().apply(f);
    save.mutate(f, { onError: () => useWorldLookStore.getState().apply(back) });
  };
  return (
    <div className="cc-section">
      <h4 className="cc-h">Colour</h4>
      <SegmentedControl
        label="Whose colour"
        value={subject}
        onChange={(v) => setSubject(v as "corvu" | "workers")}
        options={[
          { value: "corvu", label: "Corvu" },
          { value: "workers", label: "Workers" },
        ]}
      />
      {subject === "corvu" ? (
        <div className="cc-row">
          <HueSlider
            label="Corvu's colour"
            hue={leadHue}
            onChange={(h) => {
              setLeadHue(h);
              if (timer.current) clearTimeout(timer.current);
              timer.current = setTimeout(() => void saveLead(hueToHex(h)), 150);
            }}
          />
          <button
            type="button"
            className="cc-pill"
            onClick={() => {
              setLeadHue(hexToHue(LEAD_ORANGE));
              void saveLead(LEAD_ORANGE);
            }}
          >
            Reset
          </button>
        </div>
      ) : (
        <div className="cc-row">
          <HueSlider
            label="Workers color"
            hue={workerHue}
            disabled={look.workerSynced}
            onChange={(h) => applyWorkers({ worker_color: hueToHex(h), worker_synced: false })}
          />
          <MatchToggle
            label="Workers"
            on={look.workerSynced}
            onChange={(on) =>
              applyWorkers(on ? { worker_synced: true } : { worker_synced: false, worker_color: look.workerColor ?? hueToHex(leadHue) })
            }
          />
        </div>
      )}
    </div>
  );
}

function LeadSkills({ node }: { node: TopologyNode }) {
  const qc = useQueryClient();
  const packs = useQuery({ queryKey: packsQuery.key(), queryFn: () => packsQuery.fetch(), staleTime: 10_000 });
  const [tab, setTab] = useState<SkillsTabId>("installed");
  const [filter, setFilter] = useState<SkillsFilter>("all");
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  useEffect(() => setPage(0), [tab, filter, search]);

  if (packs.isLoading) return <p className="cc-muted">Reading her skills…</p>;
  if (packs.isError) return <p className="cc-error">Couldn't load skills.</p>;
  const v = skillsView(packs.data ?? [], node.id, tab, filter, search);
  const { shown, page: p } = paginate(v.list, page, SKILLS_PER_PAGE);
  const toggle = async (pack: PackRecord) => {
    setBusy(pack.id);
    try {
      if (packInstalledFor(pack, node.id)) await packCloud.unassign(pack.id, node.id);
      else await packCloud.assign(pack.id, node.id);
      setError(null);
      void qc.invalidateQueries({ queryKey: packsQuery.key() });
    } catch {
      setError("Couldn't change that skill — nothing changed. Try again.");
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="cc-tab-body">
      <div className="cc-row" role="tablist" aria-label="Skills">
        {(["installed", "browse"] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={`cc-tab${tab === t ? " cc-tab-on" : ""}`}
            onClick={() => setTab(t)}
          >
            {`${t === "installed" ? "Installed" : "Browse"} ${t === "installed" ? v.installedCount : v.browseCount}`}
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" className="cc-pill" disabled={uploading} onClick={() => file.current?.click()}>
          {uploading ? "Uploading…" : "Upload skill"}
        </button>
        <input
          ref={file}
          type="file"
          hidden
          accept=".md,.txt,.json"
          aria-label="Skill file"
          onChange={async (e) => {
            const f = e.target.files?.[0];
            if (!f) return;
            setUploading(true);
            setError(await uploadSkillFile(f, node.id));
            setUploading(false);
            void qc.invalidateQueries({ queryKey: packsQuery.key() });
            e.target.value = "";
          }}
        />
      </div>
      <div className="cc-row">
        {(["all", "preset", "yours"] as const).map((f) => (
          <button
            key={f}
            type="button"
            aria-pressed={filter === f}
            className={`cc-pill${filter === f ? " cc-pill-on" : ""}`}
            onClick={() => setFilter(f)}
          >
            {`${f === "all" ? "All" : f === "preset" ? "Presets" : "Yours"} ${v.counts[f]}`}
          </button>
        ))}
        <input
          className="cc-field"
          placeholder="Search skills…"
          aria-label="Search skills"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      {error && (
        <p className="cc-error" role="alert">
          {error}
        </p>
      )}
      {v.list.length === 0 ? (
        <p className="cc-muted">{skillsEmptyText(tab, search)}</p>
      ) : (
        <div className="cc-skill-grid">
          {shown.map((pack) => {
            const on = packInstalledFor(pack, node.id);
            return (
              <div key={pack.id} className="cc-memory">
                <div className="cc-list-title">{pack.name}</div>
                <div className="cc-muted cc-clamp2">{pack.description || "No description yet."}</div>
                <div className="cc-row cc-row-between">
                  <span className="cc-chip">{pack.is_preset ? "preset" : "yours"}</span>
                  <button
                    type="button"
                    className="cc-pill"
                    disabled={busy === pack.id}
                    aria-label={`${on ? "Remove" : "Install"} ${pack.name ?? ""}`}
                    onClick={() => void toggle(pack)}
                  >
                    {on ? "Remove" : "Install"}
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      )}
      <Pager page={p} size={SKILLS_PER_PAGE} total={v.list.length} onPage={setPage} label="skills" />
    </div>
  );
}
