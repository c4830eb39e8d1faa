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
  communications: { name: "Comms", missing: "The communications view (phone call logs and SMS threads)" },
  calendar: { name: "Calendar", missing: "The calendar view (Google Calendar and rental bookings)" },
  "org-data": { name: "Organization Data", missing: "The organisation data view" },
  contacts: { name: "Contacts", missing: "The contacts view (contact directory)" },
  "pm-properties": { name: "Properties", missing: "The properties view" },
  "pm-leases": { name: "Leases", missing: "The leases view" },
  "pm-work-orders": { name: "Work Orders", missing: "The work orders view" },
  "pm-financials": { name: "Financials", missing: "The financials view" },
};
