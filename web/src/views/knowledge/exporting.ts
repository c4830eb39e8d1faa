// Exports of entries and folders to places the user picks, and the entry file written after an
// edit. Desktop app only; every failure is the caller's to ignore or log.
import { exportDisk, isDesktopApp, knowledgeDisk } from "../../queries/desktop";
import { filesCloud, knowledgeCloud, type KnowledgeEntry, type KnowledgeFolder, type Upload } from "../../queries/knowledge";
import { folderPathOf } from "../../services/knowledgeMirror";

/** A title as a file name in an exported folder. */
export const exportFileName = (title: string) => `${title.replace(/[/\\:*?<>|"]/g, "-")}.md`;

/** " (Corvu)" goes before the last extension, or after a name without one. */
export function exportUploadName(name: string): string {
  const at = name.lastIndexOf(".");
  return at < 0 ? `${name} (Corvu)` : `${name.slice(0, at)} (Corvu)${name.slice(at)}`;
}

/** Saves one entry as a markdown file where the user picks; nothing when they cancel. */
export async function exportEntry(entry: Pick<KnowledgeEntry, "title" | "content">): Promise<void> {
  const title = entry.title ?? "";
  const picked = await exportDisk.pickSavePath(`${title}.md`);
  if (!picked) return;
  await exportDisk.exportText(entry.content ?? "", title, picked.path, picked.token);
}

export async function exportEntryById(id: string): Promise<void> {
  const e = await knowledgeCloud.get(id);
  if (e) await exportEntry(e);
}

/** A folder's direct entries and the uploads shown in it, into a new folder where the user picks. */
export async function exportFolder(folder: KnowledgeFolder, entries: readonly KnowledgeEntry[], uploads: readonly Upload[]): Promise<void> {
  const name = folder.name || "Folder";
  const picked = await exportDisk.pickFolderPath();
  if (!picked) return;
  const target = `${picked.path}/${name}`;
  await exportDisk.ensureFolder(target, picked.token);
  for (const e of entries.filter((x) => x.folder_id === folder.id)) {
    try {
      const full = await knowledgeCloud.get(e.id);
      if (!full || !full.content) continue;
      const title = full.title ?? "";
      await exportDisk.exportText(full.content, title, `${target}/${exportFileName(title)}`, picked.token);
    } catch {
      /* one file does not stop the others */
    }
  }
  for (const u of uploads) {
    try {
      const { url } = await filesCloud.contentUrl(u.id);
      if (!url) continue;
      await exportDisk.exportBytes(await filesCloud.bytes(url), `${target}/${exportUploadName(u.name)}`, picked.token);
    } catch {
      /* one file does not stop the others */
    }
  }
}

/**
 * Writes an entry's file after an edit. The folder is the entry's full folder path from the
 * folder list, like the mirror's writes: the cloud's `folder_name` names only the last folder,
 * which would put an entry of a nested folder in the wrong place.
 */
export async function writeEntryFile(
  entry: KnowledgeEntry,
  changes: { title?: string; content?: string; tags?: string[] } = {},
): Promise<void> {
  if (!isDesktopApp()) return;
  const folders = entry.folder_id ? await knowledgeCloud.listFolders() : [];
  await knowledgeDisk.write(
    changes.title ?? entry.title ?? "",
    changes.content ?? entry.content ?? "",
    folderPathOf(folders, entry.folder_id),
    {
      id: entry.id,
      tags: changes.tags ?? entry.tags ?? [],
      pinned: entry.pinned ?? false,
      created_by: entry.created_by_agent_name || "User",
      wikilinks: entry.wikilinks ?? [],
    },
  );
}
