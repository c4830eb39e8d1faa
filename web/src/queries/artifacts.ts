// What the artifact window reads and changes: who an artifact is shared with, its share link,
// the text behind a file's address, and the saved content of a knowledge entry.
import { artifactSharing, knowledge } from "../api/catalogue";
import { boolean, list, nullable, number, optional, parse, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const optText = optional(nullable(text));

export const sharingState = record({
  link: optional(nullable(record({ active: optional(nullable(boolean)), created_at: optText }))),
  people: optional(nullable(list(record({ user_id: text, name: optText, granted_at: optText })))),
  addable_people: optional(nullable(list(record({ user_id: text, name: optText })))),
});

export const artifactSharingKey = (id: string) => ["artifact-sharing", id] as const;

export const artifactSharingQuery = catalogueQuery({
  key: (id: string) => artifactSharingKey(id),
  call: (id: string) => artifactSharing.get(id),
  shape: sharingState,
  root: "sharing",
});

const linkReply = record({ url: text });

export const sharingActions = {
  createLink: async (id: string): Promise<string> => parse(linkReply, await artifactSharing.createLink(id), "link").url,
  revokeLink: (id: string) => artifactSharing.revokeLink<unknown>(id),
  addPerson: (id: string, userId: string) => artifactSharing.addPerson<unknown>(id, userId),
  removePerson: (id: string, userId: string) => artifactSharing.removePerson<unknown>(id, userId),
};

const savedEntry = record({ content: optText, word_count: optional(nullable(number)), updated_at: optText });
export type SavedEntry = ShapeOf<typeof savedEntry>;

/** Saves a knowledge entry's text; the reply carries what the cloud now holds. */
export async function saveKnowledgeContent(id: string, content: string): Promise<SavedEntry> {
  return parse(savedEntry, await knowledge.update(id, { content }), "knowledge entry");
}

/** The text behind a file's address, read without the user's token; an error status fails. */
export async function fetchPreviewText(url: string): Promise<string> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`Preview failed (${res.status}).`);
  return res.text();
}
