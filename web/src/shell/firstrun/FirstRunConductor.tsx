// The first run of a personal account, over the world: the AI disclaimer, the areas, a goal per
// area, the save (which starts setting up the companions), the machine step, then the arrival.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { askFirstGreeting, provisionCompanions, saveInterests } from "../../queries/firstRun";
import { useAuthStore } from "../../state/auth";
import { useFirstRunStore } from "../../state/firstRun";
import { useGettingStartedStore } from "../../state/walkthrough";
import { useNotificationStore } from "../../state/notifications";
import { useWebglAllowed } from "../../state/webgl";
import { needsOnboarding } from "../boot/RequireAuth";
import { INTERESTS, interestById } from "../../ui/interests";
import { StaticSeaBackdrop } from "../../ui/backdrops/StaticSeaBackdrop";
import {
  AI_DISCLAIMER_BODY,
  AI_DISCLAIMER_CTA,
  AI_DISCLAIMER_LEAD,
  interestsBody,
  promptFor,
  provisionRetryDelayMs,
  type GoalEntry,
} from "./goals";
import { MachineStep, StepButtons, type MachineResult } from "./MachineStep";
import { StepHeader } from "./StepHeader";

export { AI_DISCLAIMER_BODY, AI_DISCLAIMER_CTA, AI_DISCLAIMER_LEAD };

const FlowWaveBackdrop = lazy(() => import("../../ui/backdrops/FlowWaveBackdrop"));

export type FirstRunStep = "disclaimer" | "interests" | "goal" | "provisioning" | "machine" | "arrival";

export const MACHINE_PENDING_PREFIX = "corvu_first_run_machine_pending_";
export const FIRST_MESSAGE_PREFIX = "corvu_first_message_sent_";
export const PENDING_GREETING_KEY = "corvu_pending_greeting";
export const GREETING_STARTED_KEY = "corvu_greeting_started";
const GREETING_START_WAIT_MS = 10_000;
const ARM_AT_LATEST_MS = 20_000;

const BROWSER_REMINDER = "I can't use your browser yet — finish pairing it in Settings → Machine access and I'll take it from there.";
const MACHINE_REMINDER =
  "I can't use this computer for you yet — finish Local machine access in Settings → Machine access and I'll take it from there.";

const STEP_WIDTH: Record<FirstRunStep, number> = {
  disclaimer: 560,
  interests: 830,
  goal: 980,
  machine: 680,
  provisioning: 420,
  arrival: 420,
};

function storageGet(store: Storage | undefined, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}
function storageSet(store: Storage | undefined, key: string, value: string | null): void {
  try {
    if (value === null) store?.removeItem(key);
    else store?.setItem(key, value);
  } catch {
    /* storage failures are ignored */
  }
}
const local = () => (typeof localStorage === "undefined" ? undefined : localStorage);
const session = () => (typeof sessionStorage === "undefined" ? undefined : sessionStorage);

function userIdOf(user: Record<string, unknown> | null): string | null {
  const id = user?.id;
  return typeof id === "string" && id !== "" ? id : null;
}

function StatusPill() {
  return (
    <div className="fr-pill" role="status">
      <span className="fr-pill-dot" aria-hidden="true" />
      Setting up your world
    </div>
  );
}

function InterestsStep({
  chosen,
  onToggle,
  onBack,
  onNext,
}: {
  chosen: string[];
  onToggle: (id: string) => void;
  onBack: () => void;
  onNext: () => void;
}) {
  return (
    <div className="fr-step" style={{ width: STEP_WIDTH.interests }}>
      <StepHeader
        step={1}
        counter={{ text: `${String(chosen.length).padStart(2, "0")} selected`, lit: chosen.length > 0 }}
        heading="What should your world be built around?"
        body="Pick the areas you want Corvu working in. They shape everything that comes next — the platforms she connects, the strengths she leads with, and the first work she lines up for you. Choose as many as fit; nothing here is permanent."
      />
      <div className="fr-grid">
        {INTERESTS.map((i) => {
          const on = chosen.includes(i.id);
          return (
            <button key={i.id} type="button" className={`fr-card ${on ? "chosen" : ""}`} aria-pressed={on} onClick={() => onToggle(i.id)}>
              <span className="fr-card-text">
                <span className="fr-card-label">{i.label}</span>
                <span className="fr-card-desc">{i.description}</span>
              </span>
              <span className={`fr-card-mark ${on ? "on" : ""}`} aria-hidden="true">
                {on ? "✓" : "+"}
              </span>
            </button>
          );
        })}
      </div>
      <StepButtons onBack={onBack} next={{ label: "Next", enabled: chosen.length > 0, onClick: onNext }} />
    </div>
  );
}

function GoalsStep({
  chosen,
  initial,
  error,
  onBack,
  onSubmit,
}: {
  chosen: string[];
  initial: GoalEntry[];
  error: string | null;
  onBack: () => void;
  onSubmit: (goals: GoalEntry[]) => void;
}) {
  const [goals, setGoals] = useState<Record<string, string>>(() =>
    Object.fromEntries(chosen.map((id) => [id, initial.find((g) => g.interestId === id)?.goal ?? ""])),
  );
  const filled = chosen.filter((id) => (goals[id] ?? "").trim() !== "").length;
  const complete = filled === chosen.length && chosen.length > 0;
  const submit = () => complete && onSubmit(chosen.map((id) => ({ interestId: id, goal: goals[id] ?? "" })));
  return (
    <div className="fr-step" style={{ width: STEP_WIDTH.goal }}>
      <StepHeader
        step={2}
        counter={{ text: `${String(filled).padStart(2, "0")} / ${String(chosen.length).padStart(2, "0")} goals`, lit: filled > 0 }}
        heading="Give each area a goal."
        body="For every area you picked, name the one outcome that matters most right now. Corvu records each goal in her Console, builds task recommendations around it, and lines up the platforms and access you'll need. Tap a suggestion to use it, or write your own."
      />
      <div className="fr-goals">
        {chosen.map((id, index) => {
          const prompt = promptFor(id);
          const value = goals[id] ?? "";
          return (
            <div key={id} className="fr-goal">
              <div className="fr-goal-label">{interestById(id)?.label ?? id}</div>
              <div className="fr-goal-question">{prompt.question}</div>
              <input
                className="fr-goal-input"
                aria-label={prompt.question}
                placeholder={prompt.placeholder}
                value={value}
                onChange={(e) => setGoals((g) => ({ ...g, [id]: e.target.value }))}
                onKeyDown={(e) => {
                  if (e.key !== "Enter") return;
                  e.preventDefault();
                  if (index === chosen.length - 1) submit();
                }}
              />
              <div className="fr-chips">
                {prompt.suggestions.map((s) => (
                  <button
                    key={s}
                    type="button"
                    className={`fr-chip ${value.trim() === s ? "on" : ""}`}
                    onClick={() => setGoals((g) => ({ ...g, [id]: s }))}
                  >
                    {s}
                  </button>
                ))}
              </div>
            </div>
          );
        })}
      </div>
      <StepButtons onBack={onBack} next={{ label: "Next", enabled: complete, onClick: submit }} />
      {error ? (
        <p className="fr-save-error" role="alert">
          {error} Try again.
        </p>
      ) : null}
    </div>
  );
}

export function FirstRunConductor() {
  const user = useAuthStore((s) => s.user);
  const setUser = useAuthStore((s) => s.setUser);
  const { owns, done, take, finish } = useFirstRunStore();
  const webgl = useWebglAllowed();
  const queryClient = useQueryClient();
  const [step, setStep] = useState<FirstRunStep>("disclaimer");
  const [resumed, setResumed] = useState(false);
  const [chosen, setChosen] = useState<string[]>([]);
  const [lastGoals, setLastGoals] = useState<GoalEntry[]>([]);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [provisionFailed, setProvisionFailed] = useState(false);
  const saving = useRef(false);
  const provisioned = useRef(false);
  const inFlight = useRef<Promise<void> | null>(null);
  const retries = useRef(0);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const finished = useRef(false);
  const armed = useRef(false);
  const userId = userIdOf(user);

  useEffect(() => {
    if (!user) return;
    const { owns: o, done: d } = useFirstRunStore.getState();
    if (needsOnboarding({ onboardingComplete: user.onboarding_complete }) && !o) {
      take();
      return;
    }
    if (!o && !d && userId && storageGet(local(), MACHINE_PENDING_PREFIX + userId) === "1") {
      setResumed(true);
      setStep("machine");
      take();
    }
  }, [user, userId, owns, done, take]);

  useEffect(() => () => void (retryTimer.current && clearTimeout(retryTimer.current)), []);

  const provision = useCallback((): Promise<void> => {
    if (provisioned.current) return Promise.resolve();
    if (inFlight.current) return inFlight.current;
    const run = provisionCompanions()
      .then(() => {
        provisioned.current = true;
        setProvisionFailed(false);
        void queryClient.invalidateQueries({ queryKey: ["helpers"] });
      })
      .finally(() => {
        inFlight.current = null;
      });
    inFlight.current = run;
    return run;
  }, [queryClient]);

  const provisionWithRetry = useCallback(() => {
    provision().catch(() => {
      setProvisionFailed(true);
      const wait = provisionRetryDelayMs(retries.current);
      retries.current += 1;
      if (retryTimer.current) clearTimeout(retryTimer.current);
      retryTimer.current = setTimeout(provisionWithRetry, wait);
    });
  }, [provision]);

  const save = async (goals: GoalEntry[]) => {
    if (saving.current) return;
    saving.current = true;
    setLastGoals(goals);
    setStep("provisioning");
    setSaveError(null);
    try {
      await saveInterests(interestsBody(chosen, goals));
    } catch (err) {
      saving.current = false;
      setSaveError(err instanceof Error && err.message ? err.message : "Couldn't save that just now.");
      setStep("goal");
      return;
    }
    const current = useAuthStore.getState().user;
    if (current && current.onboarding_complete !== true) setUser({ ...current, onboarding_complete: true });
    provisionWithRetry();
    if (userId) storageSet(local(), MACHINE_PENDING_PREFIX + userId, "1");
    setStep("machine");
  };

  const arrive = (r: MachineResult) => {
    setStep("arrival");
    const finishOnce = () => {
      if (finished.current) return;
      finished.current = true;
      if (userId) storageSet(local(), MACHINE_PENDING_PREFIX + userId, null);
      finish();
      window.dispatchEvent(new CustomEvent("corvu:conversation-drawer", { detail: { open: true } }));
      if (r.gaps) {
        useNotificationStore.getState().push({
          id: "machine-setup-followup",
          type: "info",
          agentName: "Corvu",
          timestamp: new Date().toISOString(),
          summary: r.browserOnly ? BROWSER_REMINDER : MACHINE_REMINDER,
        });
      }
    };
    // The getting-started card's hint points at the card once, after the first greeting.
    const arm = () => {
      if (armed.current) return;
      armed.current = true;
      useGettingStartedStore.getState().armHelper();
    };
    if (!userId || storageGet(local(), FIRST_MESSAGE_PREFIX + userId) !== null) {
      arm();
      finishOnce();
      return;
    }
    storageSet(local(), FIRST_MESSAGE_PREFIX + userId, "1");
    storageSet(session(), PENDING_GREETING_KEY, "1");
    storageSet(session(), GREETING_STARTED_KEY, null);
    const timers: ReturnType<typeof setTimeout>[] = [];
    const onStart = () => finishOnce();
    const onDone = () => {
      finishOnce();
      arm();
    };
    const stopListening = () => {
      window.removeEventListener("corvu-first-greeting-start", onStart);
      window.removeEventListener("corvu-first-greeting-done", onDone);
    };
    window.addEventListener("corvu-first-greeting-start", onStart, { once: true });
    window.addEventListener("corvu-first-greeting-done", onDone, { once: true });
    timers.push(setTimeout(finishOnce, GREETING_START_WAIT_MS), setTimeout(arm, ARM_AT_LATEST_MS));
    askFirstGreeting().catch(() => {
      storageSet(local(), FIRST_MESSAGE_PREFIX + userId, null);
      storageSet(session(), PENDING_GREETING_KEY, null);
      stopListening();
      timers.forEach(clearTimeout);
      arm();
      finishOnce();
    });
  };

  if (!user || !owns) return null;
  if (done) {
    return provisionFailed ? (
      <div className="fr-retry" role="status">
        Your world didn't finish setting up.
        <button type="button" className="fr-accent-button" onClick={provisionWithRetry}>
          Tap to retry
        </button>
      </div>
    ) : null;
  }

  let content: React.ReactNode;
  if (step === "disclaimer") {
    content = (
      <div className="fr-step" style={{ width: STEP_WIDTH.disclaimer }}>
        <h2 className="fr-disclaimer-lead">{AI_DISCLAIMER_LEAD}</h2>
        <hr className="fr-hairline" />
        <p className="fr-body">{AI_DISCLAIMER_BODY}</p>
        <StepButtons
          next={{
            label: AI_DISCLAIMER_CTA,
            enabled: true,
            onClick: () => {
              setChosen([]);
              setStep("interests");
            },
          }}
        />
      </div>
    );
  } else if (step === "interests") {
    content = (
      <InterestsStep
        chosen={chosen}
        onToggle={(id) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]))}
        onBack={() => setStep("disclaimer")}
        onNext={() => setStep("goal")}
      />
    );
  } else if (step === "goal") {
    content = (
      <GoalsStep
        chosen={chosen}
        initial={lastGoals}
        error={saveError}
        onBack={() => {
          setChosen([]);
          setStep("interests");
        }}
        onSubmit={(g) => void save(g)}
      />
    );
  } else if (step === "machine") {
    content = (
      <MachineStep
        onEnd={arrive}
        onBack={
          resumed
            ? undefined
            : () => {
                saving.current = false;
                setStep("goal");
              }
        }
      />
    );
  } else {
    content = (
      <div className="fr-step" style={{ width: STEP_WIDTH[step] }}>
        <StatusPill />
      </div>
    );
  }

  return (
    <div
      className="fr-layer"
      role="dialog"
      aria-modal="true"
      aria-label="Setting up your world"
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      {webgl ? (
        <Suspense fallback={<StaticSeaBackdrop depth="far" />}>
          <FlowWaveBackdrop depth="far" />
        </Suspense>
      ) : (
        <StaticSeaBackdrop depth="far" />
      )}
      <div key={step} className="fr-content">
        {content}
      </div>
    </div>
  );
}

export default FirstRunConductor;
