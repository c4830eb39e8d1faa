// The workspace commands over knowledge files, skill folders and exports, and the file-change
// event of the knowledge folder. Every reply is checked; failures are the native sentences.
import { boolean, dictionary, list, nullable, number, optional, record, text, type ShapeOf } from "../validation/shape";
import { invokeChecked, invokeCommand } from "./commands";
import { listenEvent } from "./ipc";
import { nativeRecord } from "./records";

export const keDiskRecord = record({ path: text, rel_path: text, mtime: number });
export const keDiskState = dictionary(keDiskRecord);
export const keDiskEntry = record({
  id: nullable(text),
  title: text,
  content: text,
  folder_path: text,
  tags: list(text),
  pinned: boolean,
  created_by: text,
  content_hash: text,
});
export const keFileChange = record({ path: text, abs_path: text, action: text });
export const pickedPath = nullable(record({ path: text, token: text }));
export type KeDiskState = ShapeOf<typeof keDiskState>;
export type KeDiskEntry = ShapeOf<typeof keDiskEntry>;
export type KeFileChange = ShapeOf<typeof keFileChange>;

/** `frontmatterJson` of an entry file: keys in the order the file shows them. */
export interface KeFrontMatter {
  id: string;
  tags: string[];
  pinned: boolean;
  created_by: string;
  wikilinks: string[];
}

/** One element of `sync_all_kes_to_disk`'s list. */
export interface KeDiskWrite {
  id: string;
  title: string;
  content: string;
  folder_path: string;
  tags: string[];
  pinned: boolean;
  created_by: string;
  wikilinks: string[];
}

export interface SkillDiskRecord {
  slug: string;
  name: string;
  description: string;
  instructions: string;
  documents: Array<{ title: string; content: string; is_endpoint_doc: boolean }>;
  tools: Array<{ name: string; description: string; http_method: string; url_template: string }>;
}

const anyReply = optional(nullable(text));

export const knowledgeDisk = {
  write: (title: string, content: string, folderPath: string, front: KeFrontMatter) =>
    invokeChecked("write_ke_to_disk", anyReply, { title, content, folderPath, frontmatterJson: JSON.stringify(front) }),
  read: (absPath: string) => invokeChecked("read_ke_from_disk", nullable(keDiskEntry), { absPath }),
  state: () => invokeChecked("get_ke_disk_state", keDiskState),
  syncAll: (entries: readonly KeDiskWrite[]) => invokeChecked("sync_all_kes_to_disk", number, { entriesJson: JSON.stringify(entries) }),
  deleteById: (keId: string) => invokeCommand<unknown>("delete_ke_by_id", { keId }),
  deleteRel: (relPath: string) => invokeCommand<unknown>("delete_ke_from_disk", { relPath }),
  idByPath: (absPath: string) => invokeChecked("get_ke_id_by_path", nullable(text), { absPath }),
  ensureFolder: (folderPath: string) => invokeCommand<unknown>("ensure_ke_folder", { folderPath }),
  renameFolder: (oldPath: string, newPath: string) => invokeCommand<unknown>("rename_ke_folder", { oldPath, newPath }),
  deleteFolder: (folderPath: string) => invokeCommand<unknown>("delete_ke_folder", { folderPath }),
};

export const skillDisk = {
  sync: (skill: SkillDiskRecord) => invokeCommand<unknown>("sync_skill_to_disk", { skillJson: JSON.stringify(skill) }),
  syncAll: (skills: readonly SkillDiskRecord[]) =>
    invokeCommand<unknown>("sync_all_skills_to_disk", { skillsJson: JSON.stringify(skills) }),
  remove: (slug: string) => invokeCommand<unknown>("delete_skill_from_disk", { slug }),
};

export const exportDisk = {
  pickSavePath: (defaultName: string) => invokeChecked("pick_save_path", pickedPath, { defaultName }),
  pickFolderPath: () => invokeChecked("pick_folder_path", pickedPath),
  exportText: (content: string, filename: string, targetPath: string, token: string) =>
    invokeCommand<unknown>("export_to_path", { content, filename, targetPath, token }),
  exportBytes: (bytes: Uint8Array, targetPath: string, token: string) =>
    invokeCommand<unknown>("export_bytes_to_path", { bytes: Array.from(bytes), targetPath, token }),
  ensureFolder: (path: string, token: string) => invokeCommand<unknown>("ensure_folder_at_path", { path, token }),
};

/** Subscribes to the knowledge folder's file changes; malformed payloads are dropped. */
export function listenForKnowledgeFiles(handler: (change: KeFileChange) => void): Promise<() => void> {
  return listenEvent<unknown>("ke_file_changed", (payload) => {
    let change: KeFileChange;
    try {
      change = nativeRecord("ke_file_changed", keFileChange, payload);
    } catch {
      return;
    }
    handler(change);
  });
}
