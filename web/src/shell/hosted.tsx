// The views of the content area, by view id, and the card dashboard: each loaded when first shown.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";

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
