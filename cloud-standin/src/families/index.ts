// Routes of the catalogue's families, one module per area of the cloud service. Inside each
// module specific paths come before the ":id" paths that would also match them.
import type { Route } from "../router.js";
import { accountRoutes } from "./account.js";
import { businessRoutes } from "./business.js";
import { collectionRoutes } from "./collections.js";
import { companionRoutes } from "./companions.js";
import { connectionRoutes } from "./connections.js";
import { knowledgeViewRoutes } from "./knowledge.js";
import { mcpRoutes, mcpTestRoutes } from "./mcp.js";
import { modelRoutes, modelTestRoutes } from "./model.js";
import { dashboardFamilyRoutes } from "./dashboards.js";
import { integrationFamilyRoutes } from "./integrations.js";
import { conversationFamilyRoutes, conversationTestRoutes } from "./conversations.js";
import "./seed.js";
import { claudeCodeTestRoutes, serviceRoutes } from "./services.js";
import { shellFamilyRoutes, shellTestRoutes } from "./shell.js";
import { updateRoutes, updateTestRoutes } from "./update.js";
import { workspaceRoutes } from "./workspace.js";

export { setAccountBridge, type AccountBridge } from "./conversations.js";
export { orderLocalAction } from "./shell.js";
export { resetUpdateState, setUpdateOrigin } from "./update.js";
export { COLLECTIONS, genericRoutes, type GenericRoute } from "./collections.js";

/** Control routes of the families; mount them with the server's own, only with --test. */
export const familyTestRoutes: Route[] = [...shellTestRoutes(), ...conversationTestRoutes(), ...claudeCodeTestRoutes(), ...updateTestRoutes(), ...modelTestRoutes(), ...mcpTestRoutes()];

export const familyRoutes: Route[] = [
  ...modelRoutes(),
  ...mcpRoutes(),
  ...integrationFamilyRoutes(),
  ...dashboardFamilyRoutes(),
  ...accountRoutes(),
  ...conversationFamilyRoutes(),
  ...companionRoutes(),
  ...serviceRoutes(),
  ...shellFamilyRoutes(),
  ...knowledgeViewRoutes(),
  ...workspaceRoutes(),
  ...connectionRoutes(),
  ...businessRoutes(),
  ...collectionRoutes(),
  ...updateRoutes(),
];
