// The automations view: recurring tasks with search, run now, pause and resume, delete after a
// typed confirmation, and the editor for a new or an existing task.
import { useEffect, useMemo, useRef, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import {
  helpersListQuery,
  inboundWebhooksQuery,
  pauseTask,
  recurringTasksQuery,
  removeTask,
  resumeTask,
  runTaskNow,
  webhookAddress,
  type RecurringTask,
} from "../../queries/automations";
import { reportViewFocus } from "../../queries/integrations";
import { timeZoneName } from "./timeZone";
import { Button, Chip, Empty, Glyph, IconButton, Modal, ViewPage, tones, useClickOutside } from "../../ui/viewKit";
import { AutomationEditorModal } from "./AutomationEditorModal";
import { cronProblem } from "./schedule";
import "./automations.css";

export function matchesSearch(
  t: RecurringTask,
  search: string,
  companions: ReadonlyMap<string, string>,
  webhooks: ReadonlyMap<string, string>,
): boolean {
  if (search.trim() === "") return true;
  const q = search.toLowerCase();
  const companion = (t.target_companion_id && companions.get(t.target_companion_id)) || "corvu";
  const schedule = t.schedule_human_readable || t.schedule_cron || "";
  const hook = (t.trigger_webhook_id && webhooks.get(t.trigger_webhook_id)) || "";
  const kind = t.trigger_type === "webhook" ? "webhook" : "schedule";
  return [t.name, companion, schedule, hook, kind].some((s) => s.toLowerCase().includes(q));
}

export default function AutomationsView() {
  const qc = useQueryClient();
  const tz = useMemo(timeZoneName, []);
  const [editorOpen, setEditorOpen] = useState(false);
  const [editing, setEditing] = useState<RecurringTask | null>(null);
  const [confirm, setConfirm] = useState<{ id: string; name: string } | null>(null);
  const [typed, setTyped] = useState("");
  const [helpOpen, setHelpOpen] = useState(false);
  const [search, setSearch] = useState("");
  const helpRef = useClickOutside<HTMLDivElement>(helpOpen, () => setHelpOpen(false));
  const running = useRef(false);

  const tasks = recurringTasksQuery.use([], { staleTime: 15_000 });
  const helpers = helpersListQuery.use([], { staleTime: 60_000 });
  const hooks = inboundWebhooksQuery.use([], { staleTime: 30_000 });
  const companions = useMemo(() => new Map((helpers.data ?? []).map((h) => [h.id, h.name])), [helpers.data]);
  const webhookNames = useMemo(() => new Map((hooks.data ?? []).map((w) => [w.id, w.name ?? ""])), [hooks.data]);

  useEffect(() => {
    const path = editorOpen
      ? editing
        ? `editing automation: ${editing.name || "unnamed"}`
        : "creating new automation"
      : "browsing automations";
    reportViewFocus({ focus_type: "conversation", focus_path: `Automations — ${path}` }).catch(() => undefined);
  }, [editorOpen, editing]);

  useEffect(() => {
    const open = () => {
      setEditing(null);
      setEditorOpen(true);
    };
    window.addEventListener("corvu-open-automation-editor", open);
    return () => window.removeEventListener("corvu-open-automation-editor", open);
  }, []);

  const refresh = () => void qc.invalidateQueries({ queryKey: ["recurring-tasks"] });
  const pause = useMutation({ meta: { action: "pause the automation" }, mutationFn: pauseTask, onSuccess: refresh });
  const resume = useMutation({ meta: { action: "resume the automation" }, mutationFn: resumeTask, onSuccess: refresh });
  const runNow = useMutation({
    meta: { action: "start the automation" },
    mutationFn: runTaskNow,
    onSuccess: refresh,
    onSettled: () => {
      running.current = false;
    },
  });
  const remove = useMutation({ meta: { action: "delete the automation" }, mutationFn: removeTask, onSuccess: refresh });

  const list = tasks.data ?? [];
  const shown = list.filter((t) => matchesSearch(t, search, companions, webhookNames));
  const openEditor = (t: RecurringTask | null) => {
    setEditing(t);
    setEditorOpen(true);
  };
  const confirmOk = confirm !== null && typed.trim().toLowerCase() === confirm.name.trim().toLowerCase();
  const doDelete = () => {
    if (!confirm || !confirmOk) return;
    const id = confirm.id;
    setConfirm(null);
    remove.mutate(id);
  };

  const startRun = (t: RecurringTask) => {
    if (running.current || runNow.isPending) return;
    running.current = true;
    console.info("[automation] Run Now clicked:", t.id, t.name);
    runNow.mutate(t.id);
  };

  const help = (
    <div ref={helpRef} style={{ position: "relative" }}>
      <IconButton glyph="help" label="How Automations Work" onClick={() => setHelpOpen(!helpOpen)} />
      {helpOpen && (
        <div className="wv-popover" role="dialog" aria-label="How Automations Work" style={{ right: 0, top: 34, width: 340 }}>
          <div style={{ fontWeight: 600, color: tones.heading, marginBottom: 8 }}>How Automations Work</div>
          <p style={{ margin: "0 0 8px" }}>
            Automations run tasks on a schedule or when triggered by a webhook. Your companions execute the prompt automatically.
          </p>
          <p style={{ margin: "0 0 4px" }}>
            <b>Schedule:</b> Set a time and repeat interval — daily, weekly, monthly
          </p>
          <p style={{ margin: "0 0 4px" }}>
            <b>Webhook:</b> Triggered when external services send data to your unique URL
          </p>
          <p style={{ margin: "0 0 8px" }}>
            <b>Assign:</b> Choose which companion runs the task — Corvu or any specialist
          </p>
          <p style={{ margin: 0, color: tones.muted }}>
            Tip: Use webhooks to connect external services like Stripe, GitHub, or your own apps.
          </p>
        </div>
      )}
    </div>
  );

  return (
    <ViewPage
      label="Automations"
      title="Automations"
      line={`Schedule recurring tasks for your agents. Timezone: ${tz}`}
      right={
        <>
          {help}
          {list.length > 0 && (
            <Button tone="accent" onClick={() => openEditor(null)}>
              <Glyph name="plus" size={12} /> Create Automation
            </Button>
          )}
        </>
      }
    >
      {list.length > 0 && (
        <div className="auto-search">
          <Glyph name="search" size={13} color={tones.muted} />
          <input
            className="wv-input"
            aria-label="Search automations"
            placeholder="Search by name, companion, schedule, or webhook..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
      )}
      {list.length === 0 && !editorOpen && (
        <Empty
          title="No automations yet"
          line="Schedule recurring tasks for your companions to run automatically."
          action={
            <Button tone="accent" onClick={() => openEditor(null)}>
              <Glyph name="plus" size={12} /> Create Automation
            </Button>
          }
        />
      )}
      {list.length > 0 && shown.length === 0 && <Empty title={`No automations match "${search}"`} />}
      <div className="auto-list">
        {shown.map((t) => {
          const active = t.status === "active";
          const webhook = t.trigger_type === "webhook";
          const badCron = !webhook && t.schedule_cron ? cronProblem(t.schedule_cron) : null;
          return (
            <div
              key={t.id}
              className="auto-card"
              role="button"
              tabIndex={0}
              aria-label={`Edit ${t.name}`}
              onClick={() => openEditor(t)}
              onKeyDown={(e) => e.key === "Enter" && openEditor(t)}
            >
              <div className="auto-card-top">
                <Chip color={active ? tones.green : tones.amber}>
                  <Glyph name={active ? "check" : "pause"} size={10} /> {t.status ?? ""}
                </Chip>
                <Glyph name={webhook ? "webhook" : "clock"} size={14} color={tones.secondary} />
                <span style={{ flex: 1 }} />
                <span className="auto-actions" onClick={(e) => e.stopPropagation()}>
                  <IconButton glyph="play" label="Run now" onClick={() => startRun(t)} />
                  <IconButton
                    glyph={active ? "pause" : "play"}
                    label={active ? "Pause" : "Resume"}
                    onClick={() => (active ? pause.mutate(t.id) : resume.mutate(t.id))}
                  />
                  <IconButton
                    glyph="trash"
                    label="Delete"
                    onClick={() => {
                      setTyped("");
                      setConfirm({ id: t.id, name: t.name });
                    }}
                  />
                </span>
              </div>
              <div className="auto-name">{t.name}</div>
              <div className="wv-muted">
                {webhook ? "Webhook" : t.schedule_human_readable || t.schedule_cron}
                {typeof t.run_count === "number" && ` · ${t.run_count} runs`}
              </div>
              {badCron && (
                <div role="alert" style={{ color: tones.red, fontSize: 12, marginTop: 6 }}>
                  {badCron}
                </div>
              )}
              {webhook && t.trigger_webhook_id && (
                <div
                  className="wv-muted wv-mono"
                  style={{ display: "flex", alignItems: "center", gap: 6, marginTop: 6 }}
                  onClick={(e) => e.stopPropagation()}
                >
                  .../incoming/{t.trigger_webhook_id.slice(0, 8)}...
                  <IconButton
                    glyph="copy"
                    label="Copy webhook URL"
                    onClick={() => void navigator.clipboard?.writeText(webhookAddress(t.trigger_webhook_id!)).catch(() => undefined)}
                  />
                </div>
              )}
            </div>
          );
        })}
      </div>
      {confirm && (
        <Modal label="Delete Automation" title="Delete Automation" onClose={() => setConfirm(null)} width={420}>
          <p className="wv-line" style={{ margin: "0 0 12px" }}>
            This will permanently delete <b>{confirm.name}</b> and its linked webhook. This cannot be undone.
          </p>
          <div className="wv-muted" style={{ marginBottom: 6 }}>
            Type &quot;{confirm.name}&quot; to confirm
          </div>
          <input
            className="wv-input"
            autoFocus
            placeholder={confirm.name}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && doDelete()}
          />
          <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, marginTop: 14 }}>
            <Button onClick={() => setConfirm(null)}>Cancel</Button>
            <Button tone="danger" disabled={!confirmOk} onClick={doDelete}>
              Delete
            </Button>
          </div>
        </Modal>
      )}
      <AutomationEditorModal
        open={editorOpen}
        task={editing}
        onClose={() => {
          setEditorOpen(false);
          setEditing(null);
        }}
      />
    </ViewPage>
  );
}
