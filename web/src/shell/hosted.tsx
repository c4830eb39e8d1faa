// Stand-ins for the views other parts of the page will provide. Each says what is missing and
// what it will be given, in the place the shell mounts the real view.
import type { ReactNode } from "react";

export function HostedPlaceholder({
  name,
  missing,
  inputs,
  children,
}: {
  name: string;
  missing: string;
  inputs?: string;
  children?: ReactNode;
}) {
  return (
    <section className="hosted-placeholder" data-testid="hosted-placeholder" data-view={name} aria-label={name}>
      <div className="hosted-eyebrow">Not built yet</div>
      <h2 className="hosted-title">{name}</h2>
      <p className="hosted-line">
        {missing} is not part of this build yet{inputs ? `; it will open here with ${inputs}.` : "; it will open here."}
      </p>
      {children}
    </section>
  );
}

export interface HostedSpec {
  name: string;
  missing: string;
  inputs?: string;
}

/** The views of the content area, by view id, that are not built yet. */
export const HOSTED_VIEWS: Record<string, HostedSpec> = {
  dashboard: { name: "Configure", missing: "The companion team view (cards, team structure, bots)" },
  integrations: { name: "Integrations", missing: "The integrations view (connected apps and services)" },
  automations: { name: "Automations", missing: "The automations view (recurring tasks and event triggers)" },
  portals: { name: "Portals", missing: "The portals view (cross-instance connections and team)" },
};
