// Skill packs with their documents and integration links, and the integrations a pack may link,
// as the skills view and the disk mirror read them.
import { customIntegrations, knowledge, skillPacks } from "../api/catalogue";
import { anything, boolean, either, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const optText = optional(nullable(text));

export const skillDocument = record({
  id: optText,
  title: optText,
  content: optText,
  word_count: optional(nullable(number)),
  is_endpoint_doc: optional(nullable(boolean)),
});
export const skillTool = record({ name: optText, description: optText, http_method: optText, url_template: optText });
export const integrationLink = record({
  integration_type: optText,
  composio_toolkit: optText,
  custom_integration_id: optText,
});
export const skillPack = record({
  id: text,
  slug: optText,
  name: optText,
  description: optText,
  instructions: optText,
  is_preset: optional(nullable(boolean)),
  document_count: optional(nullable(number)),
  documents: optional(nullable(list(skillDocument))),
  tools: optional(nullable(list(skillTool))),
  assignments: optional(nullable(list(record({ agent_id: optText, enabled: optional(nullable(boolean)) })))),
  integrations: optional(nullable(list(anything))),
});
export const connectedIntegration = record({ id: text, composio_toolkit: optText, provider: optText, status: optText });
export const catalogToolkit = record({ id: text, name: optText, logo: optText });
export const customIntegration = record({
  id: text,
  service_name: optText,
  base_url: optText,
  docs_url: optText,
  endpoint_documentation: optText,
});

export type SkillPack = ShapeOf<typeof skillPack>;
export type IntegrationLink = ShapeOf<typeof integrationLink>;
export type CustomIntegration = ShapeOf<typeof customIntegration>;

export const skillPacksQuery = catalogueQuery({
  key: () => ["skill-packs"],
  call: async () => {
    const reply = parse(
      either(list(anything), record({ skill_packs: optional(nullable(list(anything))) })),
      await skillPacks.list(),
      "skill packs",
    );
    return Array.isArray(reply) ? reply : (reply.skill_packs ?? []);
  },
  shape: list(skillPack),
  root: "skill packs",
});
export const skillPackQuery = catalogueQuery({
  key: (id: string) => ["skill-pack", id],
  call: (id: string) => skillPacks.get(id),
  shape: skillPack,
  root: "skill pack",
});
export const skillDocsQuery = catalogueQuery({
  key: (id: string) => ["skill-docs", id],
  call: (id: string) => skillPacks.listDocuments(id),
  shape: list(skillDocument),
  root: "skill documents",
});
export const skillIntegrationsQuery = catalogueQuery({
  key: (id: string) => ["skill-integrations", id],
  call: (id: string) => skillPacks.listIntegrations(id),
  shape: list(integrationLink),
  root: "skill integrations",
});
/** The catalog comes as {toolkits: [...]} or as the bare list. */

export const skillsCloud = {
  list: () => skillPacksQuery.fetch(),
  get: async (id: string): Promise<SkillPack | null> =>
    parse(nullable(skillPack), (await skillPacks.get<unknown>(id)) ?? null, "skill pack"),
  create: async (name: string, description: string) => parse(skillPack, await skillPacks.create({ name, description }), "skill pack"),
  update: (id: string, body: { name: string; description: string }) => skillPacks.update<unknown>(id, body),
  remove: (id: string) => skillPacks.remove<unknown>(id),
  getDocument: async (id: string, docId: string) => parse(skillDocument, await skillPacks.getDocument(id, docId), "skill document"),
  createDocument: (id: string, title: string, content: string) => skillPacks.createDocument<unknown>(id, { title, content }),
  updateDocument: (id: string, docId: string, content: string) => skillPacks.updateDocument<unknown>(id, docId, { content }),
  removeDocument: (id: string, docId: string) => skillPacks.removeDocument<unknown>(id, docId),
  updateIntegrations: (id: string, links: readonly Record<string, string>[]) => skillPacks.updateIntegrations<unknown>(id, links),
  updateEndpointDocs: (integrationId: string, text: string) =>
    customIntegrations.update<unknown>(integrationId, { endpoint_documentation: text }),
  /** Title and content of a knowledge entry, for inserting it as a document. */
  knowledgeText: async (id: string) => parse(record({ title: optText, content: optText }), await knowledge.get(id), "knowledge entry"),
};

/** Slugs that may name a folder on this computer. */
export const SAFE_SLUG = /^[a-z0-9_-]+$/;

export { catalogQuery as integrationsCatalogQuery, customIntegrationsQuery, integrationsQuery } from "./integrations";
