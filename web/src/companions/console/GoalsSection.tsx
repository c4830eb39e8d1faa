// The Console's Goals: what the user is working toward, with a hand-set progress and where the
// main companion would start.
import { useEffect, useRef, useState } from "react";
import { progressForKey, progressFromFraction, progressWord, useGoalsStore, type Goal } from "../../state/goals";

export function AddGoalToggle() {
  const adding = useGoalsStore((s) => s.adding);
  const setAdding = useGoalsStore((s) => s.setAdding);
  return (
    <button
      type="button"
      className="fh-add"
      aria-label={adding ? "Close the add-goal field" : "Add a goal"}
      aria-expanded={adding}
      onClick={() => setAdding(!adding)}
    >
      <span style={{ transform: adding ? "rotate(45deg)" : undefined }}>+</span>
    </button>
  );
}

export function GoalsSection() {
  const { goals, status, adding, setAdding, load, add } = useGoalsStore();
  const [text, setText] = useState("");
  const [unsaved, setUnsaved] = useState(false);
  const submit = async () => {
    const typed = text;
    setText("");
    setAdding(false);
    setUnsaved(false);
    if (!typed.trim() || (await add(typed))) return;
    // Not saved: the goal as typed, back in its field to send again with Enter.
    setText(typed);
    setAdding(true);
    setUnsaved(true);
  };
  useEffect(() => {
    void useGoalsStore.getState().load();
    const on = () => void useGoalsStore.getState().load();
    window.addEventListener("corvu-goals-changed", on);
    return () => window.removeEventListener("corvu-goals-changed", on);
  }, []);

  return (
    <div className="fh-goals">
      {adding && (
        <input
          autoFocus
          className="cc-field"
          placeholder="What are you working toward?"
          aria-label="Add a goal"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
            if (e.key === "Escape") setAdding(false);
          }}
          onBlur={() => !text.trim() && setAdding(false)}
        />
      )}
      {adding && unsaved && (
        <p className="cc-error" role="alert">
          That goal didn't save — it's still in the field. Press Enter to try again.
        </p>
      )}
      {status === "loading" && goals.length === 0 ? (
        <div className="fx-loading" aria-hidden="true">
          <span />
          <span />
        </div>
      ) : status === "error" && goals.length === 0 ? (
        <p className="cc-muted">
          Couldn't reach your goals just now.{" "}
          <button type="button" className="cc-link-btn" onClick={() => void load()}>
            Try again
          </button>
        </p>
      ) : goals.length === 0 && !adding ? (
        <p className="cc-muted">◎ No goals yet — press + to add the first.</p>
      ) : (
        <ul className="fh-goal-list" aria-label="Goals">
          {goals.map((g) => (
            <GoalRow key={g.id} goal={g} />
          ))}
        </ul>
      )}
    </div>
  );
}

function GoalRow({ goal }: { goal: Goal }) {
  const { setProgress, remove, suggestAgain, startSuggestion, startRec } = useGoalsStore();
  const track = useRef<HTMLDivElement>(null);
  const word = progressWord(goal.progress);
  const fromPointer = (x: number) => {
    const r = track.current!.getBoundingClientRect();
    setProgress(goal.id, progressFromFraction((x - r.left) / r.width));
  };
  const firstAbove = [0, 25, 50, 75, 100].find((m) => (m === 0 ? goal.progress <= 0 : m > goal.progress));
  return (
    <li className="fh-goal">
      <div className="cc-row cc-row-between">
        <span className="fh-goal-title" title={goal.title}>
          {goal.title}
        </span>
        <span
          className="fh-word"
          title={`${goal.progress}%`}
          style={
            goal.progress === 100
              ? { color: "var(--corvu-accent, #FF6D00)", textShadow: "0 0 8px var(--corvu-accent, #FF6D00)" }
              : undefined
          }
        >
          {word}
        </span>
        <button
          type="button"
          className="cc-icon-btn fh-remove"
          aria-label={`Remove goal: ${goal.title}`}
          onClick={() => void remove(goal.id)}
        >
          ×
        </button>
      </div>
      <div
        ref={track}
        className="fh-track"
        role="slider"
        tabIndex={0}
        aria-label={`${goal.title} progress`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={goal.progress}
        aria-valuetext={`${goal.progress}% — ${word}`}
        onPointerDown={(e) => {
          fromPointer(e.clientX);
          const mv = (ev: PointerEvent) => fromPointer(ev.clientX);
          const up = () => {
            window.removeEventListener("pointermove", mv);
            window.removeEventListener("pointerup", up);
          };
          window.addEventListener("pointermove", mv);
          window.addEventListener("pointerup", up);
        }}
        onKeyDown={(e) => {
          const v = progressForKey(goal.progress, e.key, e.shiftKey);
          if (v === null) return;
          e.preventDefault();
          setProgress(goal.id, v);
        }}
      >
        <span className="fh-fill" style={{ width: `${goal.progress}%` }} />
        {[0, 25, 50, 75, 100].map((m) => {
          const lit = m === 0 ? goal.progress > 0 : goal.progress >= m;
          return (
            <span
              key={m}
              className={`fh-diamond${lit ? " fh-lit" : ""}${m === firstAbove && goal.progress < 100 ? " fh-pulse" : ""}`}
              style={{ left: `${m}%` }}
            />
          );
        })}
      </div>
      {goal.fromOnboarding ? (
        goal.setupRecsAt === null ? (
          <p className="cc-muted">
            <span className="bg-pulse" /> Setting up what you'll need…
          </p>
        ) : goal.setupRecs.length > 0 ? (
          <div className="fh-block">
            <div className="bh-caption">What this goal needs</div>
            {goal.setupRecs.map((r, i) => (
              <div key={i} className="fh-line">
                <span>{r.kind === "composio" ? "⌘" : r.kind === "machine" ? "▭" : "▰"}</span>
                <span className="fh-line-text">{r.label}</span>
                {r.done_at ? (
                  <span aria-label={`Done: ${r.label}`}>✓ Done</span>
                ) : (
                  <button type="button" className="cc-link-btn" aria-label={r.label} onClick={() => void startRec(goal.id, i)}>
                    {r.kind === "composio" ? "Connect" : "Set up"}
                  </button>
                )}
              </div>
            ))}
          </div>
        ) : null
      ) : goal.pending || goal.suggesting ? (
        <p className="cc-muted">
          <span className="bg-pulse" /> Looking at where I'd start…
        </p>
      ) : goal.suggestedAt === null ? null : goal.suggestions.length === 0 ? (
        <p className="cc-muted">
          Nothing I can start on yet.{" "}
          <button type="button" className="cc-link-btn" onClick={() => void suggestAgain(goal.id)}>
            Ask again
          </button>
        </p>
      ) : (
        <div className="fh-block">
          <div className="bh-caption">Where I'd start</div>
          {goal.suggestions.map((s, i) => (
            <div key={i} className="fh-line">
              <span className="fh-line-text" title={s.why ? `${s.task} — ${s.why}` : s.task}>
                {s.task}
              </span>
              {s.started_at ? (
                <span aria-label={`Started: ${s.task}`}>✓ Started</span>
              ) : (
                <button
                  type="button"
                  className="cc-link-btn"
                  aria-label={`Start: ${s.task}`}
                  onClick={() => void startSuggestion(goal.id, i)}
                >
                  Start
                </button>
              )}
            </div>
          ))}
        </div>
      )}
    </li>
  );
}
