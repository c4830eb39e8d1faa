// The floating editor of one automation: name, prompt, who runs it, and its trigger (a first run
// with a repeat choice, or an inbound webhook with its own authentication).
import { useEffect, useMemo, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import {
  createTask,
  createWebhook,
  helpersListQuery,
  inboundWebhooksQuery,
  updateTask,
  updateWebhook,
  webhookAddress,
  type InboundWebhook,
  type RecurringTask,
} from "../../queries/automations";
import { Button, Glyph, IconButton, Tabs, tones, useClickOutside } from "../../ui/viewKit";
import { useDraggableModal } from "../../ui/useDraggableModal";
import {
  REPEAT_CHOICES,
  commitHour,
  commitMinute,
  cronProblem,
  isPast,
  newSchedule,
  scheduleFromChoice,
  scheduleFromTask,
  type Repeat,
  type ScheduleForm,
} from "./schedule";
import { timeZoneName } from "./timeZone";

type Trigger = "cron" | "webhook";
type HookAuth = "none" | "header" | "basic" | "jwt";

interface HookForm {
  name: string;
  description: string;
  method: string;
  auth: HookAuth;
  username: string;
  password: string;
  headerName: string;
  headerValue: string;
  secret: string;
  responseMode: string;
  id: string | null;
}

const NEW_HOOK: HookForm = {
  name: "",
  description: "",
  method: "POST",
  auth: "none",
  username: "",
  password: "",
  headerName: "",
  headerValue: "",
  secret: "",
  responseMode: "immediate",
  id: null,
};

function authConfig(raw: unknown): Record<string, unknown> {
  let v = raw;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return {};
    }
  }
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

export function hookFromRecord(w: InboundWebhook): HookForm {
  const cfg = authConfig(w.auth_config);
  const s = (k: string) => (typeof cfg[k] === "string" ? (cfg[k] as string) : "");
  const base: HookForm = {
    ...NEW_HOOK,
    name: w.name ?? "",
    description: w.description ?? "",
    method: w.http_method || "POST",
    responseMode: w.response_mode || "immediate",
    id: w.id,
  };
  if ("username" in cfg) return { ...base, auth: "basic", username: s("username"), password: s("password") };
  if ("header_name" in cfg) return { ...base, auth: "header", headerName: s("header_name"), headerValue: s("header_value") };
  if ("secret" in cfg) return { ...base, auth: "jwt", secret: s("secret") };
  return base;
}

export function webhookBody(h: HookForm): Record<string, unknown> {
  const body: Record<string, unknown> = {
    name: h.name,
    description: h.description,
    direction: "inbound",
    http_method: h.method,
    webhook_auth_type: h.auth,
    response_mode: h.responseMode,
  };
  if (h.auth === "basic") body.webhook_auth_config = JSON.stringify({ username: h.username, password: h.password });
  else if (h.auth === "header") body.webhook_auth_config = JSON.stringify({ header_name: h.headerName, header_value: h.headerValue });
  else if (h.auth === "jwt") body.webhook_auth_config = JSON.stringify({ secret: h.secret });
  return body;
}

const longMonth = (d: Date) => d.toLocaleDateString("en-US", { month: "long", year: "numeric" });
const shortDate = (d: Date) => d.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric" });
const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function MonthPicker({ value, onPick }: { value: Date; onPick: (d: Date) => void }) {
  const [month, setMonth] = useState(() => new Date(value.getFullYear(), value.getMonth(), 1));
  const today = new Date();
  const startOfToday = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const lead = month.getDay();
  const days = new Date(month.getFullYear(), month.getMonth() + 1, 0).getDate();
  const cells = Array.from({ length: 42 }, (_, i) =>
    i < lead || i - lead >= days ? null : new Date(month.getFullYear(), month.getMonth(), i - lead + 1),
  );
  return (
    <div className="wv-popover auto-month" role="dialog" aria-label="Pick a date">
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between" }}>
        <IconButton
          glyph="chevronLeft"
          label="Previous month"
          onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() - 1, 1))}
        />
        <span style={{ color: tones.heading, fontWeight: 600 }}>{longMonth(month)}</span>
        <IconButton
          glyph="chevronRight"
          label="Next month"
          onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() + 1, 1))}
        />
      </div>
      <div className="auto-month-grid">
        {["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"].map((h) => (
          <span key={h} className="auto-head-cell">
            {h}
          </span>
        ))}
        {cells.map((d, i) =>
          d ? (
            <button
              key={i}
              type="button"
              disabled={d < startOfToday}
              className={`auto-day${sameDay(d, today) ? " auto-day-today" : ""}${sameDay(d, value) ? " auto-day-on" : ""}`}
              onClick={() => onPick(d)}
            >
              {d.getDate()}
            </button>
          ) : (
            <span key={i} />
          ),
        )}
      </div>
    </div>
  );
}

export function AutomationEditorModal({
  open,
  task,
  onClose,
  onSaved,
}: {
  open: boolean;
  task: RecurringTask | null;
  onClose: () => void;
  onSaved?: (t: RecurringTask) => void;
}) {
  const qc = useQueryClient();
  const { modalRef, pos, onDragStart } = useDraggableModal("corvu_automation_modal_pos", 560);
  const helpers = helpersListQuery.use([], { staleTime: 60_000 });
  const hooks = inboundWebhooksQuery.use([], { staleTime: 30_000 });
  const [name, setName] = useState("");
  const [prompt, setPrompt] = useState("");
  const [trigger, setTrigger] = useState<Trigger>("cron");
  const [assignee, setAssignee] = useState<{ kind: string; id: string }>({ kind: "corvu", id: "" });
  const [sched, setSched] = useState<ScheduleForm>(() => newSchedule(new Date()));
  const [hook, setHook] = useState<HookForm>(NEW_HOOK);
  const [hourText, setHourText] = useState<string | null>(null);
  const [minuteText, setMinuteText] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [repeatOpen, setRepeatOpen] = useState(false);
  const [hookHelp, setHookHelp] = useState(false);
  const [savingHook, setSavingHook] = useState(false);
  const [showSecret, setShowSecret] = useState(false);
  const [now, setNow] = useState(() => new Date());
  const pickerRef = useClickOutside<HTMLDivElement>(pickerOpen, () => setPickerOpen(false));
  const repeatRef = useClickOutside<HTMLDivElement>(repeatOpen, () => setRepeatOpen(false));
  const helpRef = useClickOutside<HTMLDivElement>(hookHelp, () => setHookHelp(false));

  // Loading the form when the dialog opens or the task changes.
  useEffect(() => {
    if (!open) return;
    const at = new Date();
    setNow(at);
    if (!task) {
      setName("");
      setPrompt("");
      setTrigger("cron");
      setAssignee({ kind: "corvu", id: "" });
      setSched(newSchedule(at));
      setHook(NEW_HOOK);
      return;
    }
    setName(task.name ?? "");
    setPrompt(task.prompt ?? "");
    setTrigger(task.trigger_type === "webhook" ? "webhook" : "cron");
    let h: HookForm = { ...NEW_HOOK, id: task.trigger_webhook_id ?? null };
    if (task.trigger_type === "webhook") {
      const found = (hooks.data ?? []).find((w) => w.id === task.trigger_webhook_id);
      h = found ? hookFromRecord(found) : { ...NEW_HOOK, id: task.trigger_webhook_id ?? null };
    }
    setHook(h);
    setAssignee(
      task.target_companion_id
        ? { kind: "specific_companion", id: task.target_companion_id }
        : { kind: task.target_agent_type || "corvu", id: "" },
    );
    setSched(scheduleFromTask(task, at));
  }, [open, task, hooks.data]);

  // The past check follows the clock while the dialog is open.
  useEffect(() => {
    if (!open) return;
    const t = setInterval(() => setNow(new Date()), 15_000);
    return () => clearInterval(t);
  }, [open]);

  const assignees = useMemo(
    () => [
      { id: "corvu", name: "Corvu" },
      ...(helpers.data ?? []).filter((h) => h.agent_type === "companion" && !h.is_orchestrator).map((h) => ({ id: h.id, name: h.name })),
    ],
    [helpers.data],
  );
  const schedule = scheduleFromChoice(sched.date, sched.hour, sched.minute, sched.repeat);
  const past = trigger === "cron" && isPast(sched, now);
  const problem = !name.trim()
    ? "Name is required"
    : !prompt.trim()
      ? "Prompt is required"
      : trigger === "webhook" && !hook.name.trim()
        ? "Webhook name is required"
        : past
          ? "Schedule must be in the future"
          : null;
  const storedCronProblem = task?.trigger_type !== "webhook" && task?.schedule_cron ? cronProblem(task.schedule_cron) : null;

  const save = useMutation({
    meta: task ? { action: "save the automation" } : undefined,
    mutationFn: async (body: Record<string, unknown>) => (task ? updateTask(task.id, body) : createTask(body)),
    onSuccess: (saved) => {
      void qc.invalidateQueries({ queryKey: ["recurring-tasks"] });
      onSaved?.(saved);
      if (!task) {
        setName("");
        setPrompt("");
        setSched(newSchedule(new Date()));
        setTrigger("cron");
        setHook(NEW_HOOK);
      }
      onClose();
    },
  });

  const submit = async () => {
    if (problem || savingHook || save.isPending) return;
    let webhookId = hook.id;
    if (trigger === "webhook" && hook.name.trim()) {
      setSavingHook(true);
      try {
        if (webhookId) await updateWebhook(webhookId, webhookBody(hook));
        else webhookId = (await createWebhook(webhookBody(hook))).id;
        setHook((h) => ({ ...h, id: webhookId }));
        void qc.invalidateQueries({ queryKey: ["webhooks-inbound"] });
      } catch (e) {
        console.error("Failed to save webhook:", e);
        setSavingHook(false);
        return;
      }
      setSavingHook(false);
    }
    const body: Record<string, unknown> = {
      name,
      prompt,
      trigger_type: trigger,
      target_agent_type: assignee.kind,
      target_companion_id: assignee.kind === "specific_companion" ? assignee.id : null,
      timezone: timeZoneName(),
    };
    if (trigger === "webhook") body.trigger_webhook_id = webhookId;
    else {
      body.schedule_cron = schedule.cron;
      body.schedule_human_readable = schedule.description;
    }
    save.mutate(body);
  };

  if (!open) return null;
  const afternoon = sched.hour >= 12;
  const h12 = sched.hour % 12 === 0 ? 12 : sched.hour % 12;
  const setHalf = (pm: boolean) => {
    if (pm !== afternoon) setSched((s) => ({ ...s, hour: pm ? s.hour + 12 : s.hour - 12 }));
  };
  const runLabel = task ? "Next run" : "First run";
  const secretInput = (value: string, onChange: (v: string) => void, placeholder: string, label: string) => (
    <span style={{ position: "relative", display: "block", flex: 1 }}>
      <input
        className="wv-input"
        aria-label={label}
        type={showSecret ? "text" : "password"}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        style={{ paddingRight: 40 }}
      />
      <span style={{ position: "absolute", right: 4, top: 3 }}>
        <IconButton glyph={showSecret ? "eyeOff" : "eye"} label={showSecret ? "Hide" : "Show"} onClick={() => setShowSecret(!showSecret)} />
      </span>
    </span>
  );

  return (
    <div
      ref={modalRef}
      className="auto-editor"
      role="dialog"
      aria-label={task ? "Edit Automation" : "New Automation"}
      style={{ left: pos.x, top: pos.y }}
    >
      <div className="auto-editor-head" onMouseDown={onDragStart}>
        <span className="wv-modal-title">{task ? "Edit Automation" : "New Automation"}</span>
        <IconButton glyph="cross" label="Close" onClick={onClose} />
      </div>
      <div className="auto-editor-body">
        <input
          className="wv-input"
          aria-label="Automation name"
          placeholder="Automation name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          style={{ marginBottom: 10 }}
        />
        <textarea
          className="wv-input"
          aria-label="Prompt"
          rows={3}
          style={{ resize: "vertical", marginBottom: 14 }}
          placeholder="What should the agent do? (e.g., 'Pull this week's metrics and summarize trends')"
          value={prompt}
          onChange={(e) => setPrompt(e.target.value)}
        />
        <div className="wv-field">
          <span className="wv-field-label">Assign to</span>
          <Tabs
            label="Assign to"
            value={assignee.kind === "specific_companion" ? assignee.id : "corvu"}
            onChange={(id) => setAssignee(id === "corvu" ? { kind: "corvu", id: "" } : { kind: "specific_companion", id })}
            options={assignees.map((a) => ({ value: a.id, label: a.name }))}
          />
        </div>
        <div className="wv-field">
          <span className="wv-field-label">Trigger</span>
          <div style={{ display: "flex", alignItems: "center", gap: 6, position: "relative" }} ref={helpRef}>
            <Tabs
              label="Trigger"
              value={trigger}
              onChange={setTrigger}
              options={[
                { value: "cron", label: "Schedule" },
                { value: "webhook", label: "Webhook" },
              ]}
            />
            <IconButton glyph="help" label="How Webhooks Work" onClick={() => setHookHelp(!hookHelp)} />
            {hookHelp && (
              <div className="wv-popover" style={{ top: 36, left: 0, width: 360 }}>
                <div style={{ fontWeight: 600, color: tones.heading, marginBottom: 6 }}>How Webhooks Work</div>
                <p style={{ margin: "0 0 6px" }}>
                  When an external service sends data to your webhook URL, the assigned companion receives the data and executes your prompt
                  automatically.
                </p>
                <p style={{ margin: "0 0 6px" }}>
                  Responses are processed in the background — the external service gets an instant 200 OK, and your companion works on the
                  task asynchronously.
                </p>
                <p style={{ margin: 0 }}>
                  Copy the webhook URL after saving and paste it into the external service&apos;s webhook settings.
                </p>
              </div>
            )}
          </div>
        </div>
        {trigger === "webhook" ? (
          <div>
            <input
              className="wv-input"
              aria-label="Webhook name"
              placeholder="Webhook name"
              value={hook.name}
              onChange={(e) => setHook({ ...hook, name: e.target.value })}
              style={{ marginBottom: 8 }}
            />
            <input
              className="wv-input"
              aria-label="Description"
              placeholder="Description (optional)"
              value={hook.description}
              onChange={(e) => setHook({ ...hook, description: e.target.value })}
              style={{ marginBottom: 10 }}
            />
            <div className="wv-field">
              <span className="wv-field-label">Auth</span>
              <Tabs
                label="Webhook auth"
                value={hook.auth === "jwt" ? null : hook.auth}
                onChange={(a) => setHook({ ...hook, auth: a })}
                options={[
                  { value: "none" as const, label: "None" },
                  { value: "header" as const, label: "Header" },
                  { value: "basic" as const, label: "Basic" },
                ]}
              />
            </div>
            {hook.auth === "basic" && (
              <div style={{ display: "flex", gap: 8, marginBottom: 10 }}>
                <input
                  className="wv-input"
                  aria-label="Username"
                  placeholder="Username"
                  value={hook.username}
                  onChange={(e) => setHook({ ...hook, username: e.target.value })}
                />
                {secretInput(hook.password, (v) => setHook({ ...hook, password: v }), "Password", "Password")}
              </div>
            )}
            {hook.auth === "header" && (
              <div style={{ display: "flex", gap: 8, marginBottom: 10 }}>
                <input
                  className="wv-input"
                  aria-label="Header name"
                  placeholder="KEY_NAME"
                  value={hook.headerName}
                  onChange={(e) => setHook({ ...hook, headerName: e.target.value })}
                />
                {secretInput(hook.headerValue, (v) => setHook({ ...hook, headerValue: v }), "Paste your key here", "Header value")}
              </div>
            )}
            <div className="wv-muted wv-mono" style={{ display: "flex", alignItems: "center", gap: 8 }}>
              <span style={{ color: tones.warm }}>{hook.method}</span> ...incoming/{hook.id ? hook.id.slice(0, 8) : "on-save"}
              {hook.id && (
                <IconButton
                  glyph="copy"
                  label="Copy webhook URL"
                  onClick={() => void navigator.clipboard?.writeText(webhookAddress(hook.id!)).catch(() => undefined)}
                />
              )}
            </div>
          </div>
        ) : (
          <div>
            {storedCronProblem && (
              <div role="alert" style={{ color: tones.red, fontSize: 12.5, marginBottom: 10 }}>
                {storedCronProblem}
              </div>
            )}
            <div className="auto-time">
              <div ref={pickerRef} style={{ position: "relative" }}>
                <Button small onClick={() => setPickerOpen(!pickerOpen)} ariaLabel={`${runLabel}: ${shortDate(sched.date)}`}>
                  {runLabel}: {shortDate(sched.date)}
                </Button>
                {pickerOpen && <MonthPicker value={sched.date} onPick={(d) => setSched((s) => ({ ...s, date: d }))} />}
              </div>
              <input
                className="wv-input"
                aria-label="Hour"
                inputMode="numeric"
                maxLength={2}
                value={hourText ?? String(h12)}
                onFocus={() => setHourText(String(h12))}
                onChange={(e) => setHourText(e.target.value.replace(/\D/g, "").slice(0, 2))}
                onBlur={() => {
                  setSched((s) => ({ ...s, hour: commitHour(hourText ?? "", s.hour >= 12) }));
                  setHourText(null);
                }}
                onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
              />
              <span>:</span>
              <input
                className="wv-input"
                aria-label="Minute"
                inputMode="numeric"
                maxLength={2}
                value={minuteText ?? String(sched.minute).padStart(2, "0")}
                onFocus={() => setMinuteText(String(sched.minute).padStart(2, "0"))}
                onChange={(e) => setMinuteText(e.target.value.replace(/\D/g, "").slice(0, 2))}
                onBlur={() => {
                  setSched((s) => ({ ...s, minute: commitMinute(minuteText ?? "") }));
                  setMinuteText(null);
                }}
                onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
              />
              <Tabs
                label="Half of the day"
                value={afternoon ? "PM" : "AM"}
                onChange={(v) => setHalf(v === "PM")}
                options={[
                  { value: "AM", label: "AM" },
                  { value: "PM", label: "PM" },
                ]}
              />
              <div ref={repeatRef} style={{ position: "relative" }}>
                <Button small onClick={() => setRepeatOpen(!repeatOpen)} ariaLabel="Repeat">
                  Repeat: {REPEAT_CHOICES.find((c) => c.value === sched.repeat)?.label} <Glyph name="chevronDown" size={11} />
                </Button>
                {repeatOpen && (
                  <div className="wv-popover auto-menu" role="listbox" aria-label="Repeat">
                    {REPEAT_CHOICES.map((c) => (
                      <button
                        key={c.value}
                        type="button"
                        role="option"
                        aria-selected={c.value === sched.repeat}
                        onClick={() => {
                          setSched((s) => ({ ...s, repeat: c.value as Repeat }));
                          setRepeatOpen(false);
                        }}
                      >
                        {c.label}
                      </button>
                    ))}
                  </div>
                )}
              </div>
            </div>
            <div
              style={{
                marginTop: 12,
                fontSize: 12.5,
                display: "flex",
                alignItems: "center",
                gap: 6,
                color: past ? tones.amber : tones.secondary,
              }}
            >
              {past ? (
                <>
                  <Glyph name="alert" size={13} /> {runLabel} must be in the future
                </>
              ) : (
                schedule.description
              )}
              <span className="wv-muted">· {timeZoneName()}</span>
            </div>
          </div>
        )}
      </div>
      <div className="auto-editor-foot">
        <span role="status" style={{ flex: 1, fontSize: 12, color: tones.red }}>
          {problem}
        </span>
        <Button onClick={onClose}>Cancel</Button>
        <Button tone="accent" disabled={!!problem || savingHook || save.isPending} onClick={() => void submit()}>
          {task ? "Save Changes" : "Create Automation"}
        </Button>
      </div>
    </div>
  );
}
