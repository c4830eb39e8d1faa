// The generic stored collections (list, get, create, update, delete, reorder), mounted from this
// one list. Hand-written routes of the families come first, so a specific path ("/api/knowledge/
// folders") is never taken by a collection's ":id". The page's catalogue walk reads this list too:
// every route mounted here must be one that a catalogue operation calls.
import type { Method, Route } from "../router.js";
import { goalsCollection, regionsCollection } from "./companions.js";
import {
  customIntegrationsCollection,
  functionsCollection,
  portalsCollection,
  recurringTasksCollection,
  skillPacksCollection,
  webhooksCollection,
} from "./connections.js";
import { conversationsCollection } from "./conversations.js";
import { collection, type CollectionSpec } from "./crud.js";
import { dashboardsCollection, filesCollection, knowledgeCollection } from "./workspace.js";

export const COLLECTIONS: readonly CollectionSpec[] = [
  conversationsCollection,
  goalsCollection,
  regionsCollection,
  filesCollection,
  knowledgeCollection,
  dashboardsCollection,
  portalsCollection,
  functionsCollection,
  webhooksCollection,
  skillPacksCollection,
  recurringTasksCollection,
  customIntegrationsCollection,
];

export interface GenericRoute {
  method: Method;
  /** The route's path with ":id" for the record id. */
  pattern: string;
  collection: string;
}

/** What `collection` mounts for each spec, without handlers: the list the walk checks against. */
export function genericRoutes(specs: readonly CollectionSpec[] = COLLECTIONS): GenericRoute[] {
  return specs.flatMap((spec) => collection(spec).map((r) => ({ method: r.method, pattern: r.pattern, collection: spec.name })));
}

export function collectionRoutes(): Route[] {
  return COLLECTIONS.flatMap((spec) => collection(spec));
}
