// The page's catalogue of cloud operations: one object per area of the cloud service, each a set
// of named operations. Views call these by name; `api` holds them all.
import {
  activeContext,
  goals,
  helpers,
  localMachine,
  memory,
  memoryGraph,
  permissions,
  search,
  tasks,
  world,
  worldSync,
} from "./catalogue/companions";
import { auth, interviews, onboarding, user } from "./catalogue/account";
import { billing, byoSub, conversations } from "./catalogue/conversations";
import {
  customFunctions,
  customIntegrations,
  integrations,
  localIndex,
  portals,
  recurringTasks,
  skillPacks,
  telegramBots,
  toolsApi,
  webhooks,
} from "./catalogue/connections";
import { catalog, creator, devTerminal, feedback, livekit, marketplace, system, viewer, voices, workers } from "./catalogue/services";
import { artifactSharing, dashboards, files, knowledge, library, uploads, workReports } from "./catalogue/workspace";

export * from "./catalogue/account";
export * from "./catalogue/companions";
export * from "./catalogue/connections";
export * from "./catalogue/conversations";
export * from "./catalogue/services";
export * from "./catalogue/workspace";
export type { BodyRecord, PathArg, QueryRecord } from "./catalogue/request";

export const api = {
  auth,
  user,
  onboarding,
  interviews,
  conversations,
  byoSub,
  billing,
  helpers,
  memory,
  memoryGraph,
  goals,
  tasks,
  search,
  localMachine,
  activeContext,
  permissions,
  world,
  worldSync,
  catalog,
  marketplace,
  voices,
  livekit,
  creator,
  workers,
  viewer,
  feedback,
  system,
  devTerminal,
  files,
  uploads,
  knowledge,
  library,
  artifactSharing,
  dashboards,
  workReports,
  portals,
  integrations,
  telegramBots,
  customFunctions,
  webhooks,
  skillPacks,
  customIntegrations,
  recurringTasks,
  toolsApi,
  localIndex,
} as const;

export type Api = typeof api;
