// The header the numbered first-run steps share.
export function StepHeader({
  step,
  counter,
  heading,
  body,
}: {
  step: 1 | 2 | 3;
  counter?: { text: string; lit: boolean };
  heading: string;
  body: string;
}) {
  return (
    <header className="fr-header">
      <div className="fr-kicker">
        <span className="fr-line" aria-hidden="true" />
        <span className="fr-step-no">Setup · {String(step).padStart(2, "0")} / 03</span>
        {counter ? (
          <span className={`fr-counter ${counter.lit ? "lit" : ""}`} aria-live="polite">
            {counter.text}
          </span>
        ) : null}
      </div>
      <h2 className="fr-heading">{heading}</h2>
      <p className="fr-body">{body}</p>
    </header>
  );
}
