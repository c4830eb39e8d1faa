// The four tabs of a custom companion (integrations, rules, governance, depth), all editing its
// custom configuration. Each change is one save whose reply replaces the cached record; a failed
// save leaves the controls as they were and raises the shell's notice.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { connectionsQuery, customConfigQuery, updateCustomConfig, type CustomConfig } from "../../queries/companionViews";
import { Spinner } from "../../ui/kit";
import { Glyph } from "../../ui/viewKit";
import { addRule, MAX_RULE_LENGTH, MAX_RULES, MODEL_PRESETS, scopeOf, toggleToolkit } from "./tabLogic";

const LOAD_FAILED = "Couldn't load this companion's setup — try again in a moment.";

function ChoiceCard({
  title,
  line,
  selected,
  accent,
  disabled,
  onPick,
}: {
  title: string;
  line: string;
  selected: boolean;
  accent: string;
  disabled: boolean;
  onPick: () => void;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      disabled={disabled}
      className="cc-choice"
      style={selected ? { borderColor: accent } : undefined}
      onClick={onPick}
    >
      <span className="cc-list-main">
        <span className="cc-list-title">{title}</span>
        <span className="cc-muted">{line}</span>
      </span>
      <span className="cc-mark" style={selected ? { borderColor: accent, background: accent } : undefined}>
        {selected && <Glyph name="check" size={11} color="#000" />}
      </span>
    </button>
  );
}

function Head({ title, line, accent, children }: { title: string; line: string; accent: string; children: ReactNode }) {
  return (
    <div className="cc-tab-body">
      <h4 className="cc-h" style={{ color: accent }}>
        {title}
      </h4>
      <p className="cc-muted">{line}</p>
      {children}
    </div>
  );
}

export default function CustomCompanionTabs({ helperId, tab, accent }: { helperId: string; tab: string; accent: string }) {
  const qc = useQueryClient();
  const key = customConfigQuery.key(helperId);
  const cfg = useQuery({ queryKey: key, queryFn: () => customConfigQuery.fetch(helperId), staleTime: 30_000 });
  const conns = useQuery({
    queryKey: connectionsQuery.key(),
    queryFn: () => connectionsQuery.fetch(),
    staleTime: 60_000,
    enabled: tab === "integrations",
  });
  const save = useMutation({
    mutationFn: (fields: Partial<CustomConfig>) => updateCustomConfig(helperId, fields as Record<string, unknown>),
    onSuccess: (reply) => qc.setQueryData(key, reply),
    meta: { action: "save the companion settings" },
  });
  const busy = save.isPending;
  const state = (title: string, line: string, needsConnections: boolean, body: (c: CustomConfig) => ReactNode) => {
    const loading = cfg.isLoading || (needsConnections && conns.isLoading);
    const failed = cfg.isError || (needsConnections && conns.isError);
    return (
      <Head title={title} line={line} accent={accent}>
        {failed ? (
          <p className="cc-error" role="alert">
            {LOAD_FAILED}
          </p>
        ) : loading || !cfg.data ? (
          <p className="cc-muted">
            <Spinner /> Loading…
          </p>
        ) : (
          body(cfg.data)
        )}
      </Head>
    );
  };

  if (tab === "model")
    return state("Intelligence", "How deeply this companion thinks.", false, (c) => (
      <div role="radiogroup" aria-label="Intelligence" className="cc-list">
        {MODEL_PRESETS.map((p) => (
          <ChoiceCard
            key={p.id}
            title={p.title}
            line={p.description}
            accent={accent}
            disabled={busy}
            selected={(c.model_preset ?? "system") === p.id}
            onPick={() => save.mutate({ model_preset: p.id })}
          />
        ))}
      </div>
    ));

  if (tab === "rules")
    return state(
      "Standing rules",
      "Rules this companion follows in everything it does — plain language, one rule per line. It follows them even when a request points the other way, and says so.",
      false,
      (c) => (
        <Rules
          rules={c.rules ?? []}
          accent={accent}
          busy={busy}
          onChange={(rules) =>
            save.mutateAsync({ rules }).then(
              () => true,
              () => false,
            )
          }
        />
      ),
    );

  if (tab === "integrations")
    return state(
      "Integrations",
      "Which of your connected integrations this companion may work with. Connecting new integrations happens in your world's Integrations tab — this only scopes what this companion can reach.",
      true,
      (c) => {
        const scope = scopeOf(c.integrations);
        const connected = (conns.data ?? []).filter((r) => r.status === "connected" && r.composio_toolkit);
        return (
          <>
            <div role="radiogroup" aria-label="Integrations" className="cc-list">
              <ChoiceCard
                title="All connected integrations"
                line="This companion can use everything your world has connected — the standard setup."
                accent={accent}
                disabled={busy}
                selected={scope.mode === "all"}
                onPick={() => save.mutate({ integrations: { mode: "all", enabled: scope.enabled } })}
              />
              <ChoiceCard
                title="Only the ones I pick"
                line="This companion is limited to the integrations toggled below."
                accent={accent}
                disabled={busy}
                selected={scope.mode === "selected"}
                onPick={() => save.mutate({ integrations: { mode: "selected", enabled: scope.enabled } })}
              />
            </div>
            {scope.mode === "selected" &&
              (connected.length === 0 ? (
                <p className="cc-muted">Nothing is connected yet — connect integrations from your world's Integrations tab first.</p>
              ) : (
                <div className="cc-list">
                  {connected.map((r) => {
                    const tk = r.composio_toolkit!.toLowerCase();
                    const on = scope.enabled.includes(tk);
                    return (
                      <button
                        key={r.id}
                        type="button"
                        role="switch"
                        aria-checked={on}
                        disabled={busy}
                        className={`cc-list-row${on ? " cc-list-on" : ""}`}
                        onClick={() => save.mutate({ integrations: toggleToolkit(scope, tk) })}
                      >
                        <span className="cc-list-title">{r.provider || r.composio_toolkit}</span>
                        <span className={`cc-switch${on ? " cc-switch-on" : ""}`} aria-hidden="true" />
                      </button>
                    );
                  })}
                </div>
              ))}
          </>
        );
      },
    );

  return state("Governance", "How much this companion may do on its own.", false, (c) => {
    const gov = (c.governance ?? {}) as Record<string, unknown>;
    const on = gov.always_ask === true;
    return (
      <div role="radiogroup" aria-label="Governance" className="cc-list">
        <ChoiceCard
          title="Always ask before acting"
          line="Every action beyond plain reading waits for your approval, even ones the workspace normally auto-approves."
          accent={accent}
          disabled={busy}
          selected={on}
          onPick={() => save.mutate({ governance: { ...gov, always_ask: !on } })}
        />
      </div>
    );
  });
}

function Rules({
  rules,
  accent,
  busy,
  onChange,
}: {
  rules: string[];
  accent: string;
  busy: boolean;
  onChange: (r: string[]) => Promise<boolean>;
}) {
  const [text, setText] = useState("");
  const [unsaved, setUnsaved] = useState(false);
  const full = rules.length >= MAX_RULES;
  const add = async () => {
    const next = addRule(rules, text);
    if (!next) return;
    const typed = text;
    setText("");
    setUnsaved(false);
    if (await onChange(next)) return;
    // Not saved: the rule as typed, back in its field to send again.
    setText(typed);
    setUnsaved(true);
  };
  return (
    <>
      {rules.length === 0 ? (
        <p className="cc-muted">No rules yet — add the first one below.</p>
      ) : (
        <ol className="cc-rules">
          {rules.map((r, i) => (
            <li key={`${i}-${r}`} className="cc-rule">
              <span className="cc-rule-n" style={{ color: accent }}>
                {String(i + 1).padStart(2, "0")}
              </span>
              <span className="cc-rule-text">{r}</span>
              <button
                type="button"
                className="cc-icon-btn"
                aria-label={`Remove rule ${i + 1}`}
                disabled={busy}
                onClick={() => void onChange(rules.filter((_, j) => j !== i))}
              >
                <Glyph name="cross" size={12} />
              </button>
            </li>
          ))}
        </ol>
      )}
      <div className="cc-row">
        <input
          className="cc-field"
          maxLength={MAX_RULE_LENGTH}
          value={text}
          disabled={busy || full}
          aria-label="New rule"
          placeholder={full ? `Limit of ${MAX_RULES} rules reached` : "Never email clients directly…"}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void add()}
        />
        <button type="button" className="cc-pill" disabled={busy || full} onClick={() => void add()}>
          Add
        </button>
      </div>
      {unsaved && (
        <p className="cc-error" role="alert">
          That rule didn't save — it's still in the field. Press Enter to try again.
        </p>
      )}
      <p className="cc-muted">{`${rules.length}/${MAX_RULES} · ${MAX_RULE_LENGTH} characters each`}</p>
    </>
  );
}
