// Stand-ins for the views other parts of the page will provide. Each says what is missing and
// what it will be given, in the place the shell mounts the real view.
import { lazy, type ComponentType, type LazyExoticComponent, type ReactNode } from "react";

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
export const HOSTED_VIEWS: Record<string, HostedSpec> = {};

/** The views of the content area that are built, by view id, each loaded when first shown. */
export const BUILT_VIEWS: Record<string, LazyExoticComponent<ComponentType>> = {
  dashboard: lazy(() => import("../companions/topology/TopologyView")),
  integrations: lazy(() => import("../views/integrations/IntegrationsView")),
  automations: lazy(() => import("../views/automations/AutomationsView")),
  portals: lazy(() => import("../views/portals/PortalsView")),
  tools: lazy(() => import("../views/tools/ToolsView")),
  skills: lazy(() => import("../views/skills/SkillsView")),
  calendar: lazy(() => import("../views/calendar/CalendarView")),
  "org-data": lazy(() => import("../views/orgdata/OrgDataView")),
  contacts: lazy(() => import("../views/business/ContactsView")),
  communications: lazy(() => import("../views/communications/CommunicationsView")),
  "pm-properties": lazy(() => import("../views/business/PropertiesView")),
  "pm-leases": lazy(() => import("../views/business/LeasesView")),
  "pm-work-orders": lazy(() => import("../views/business/WorkOrdersView")),
  "pm-financials": lazy(() => import("../views/business/FinancialsView")),
};

/** The card dashboard view (dashboards whose view type is not "canvas"). */
export const CustomDashboardView = lazy(() => import("../views/dashboards/CustomDashboardView"));
