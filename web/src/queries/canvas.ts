// What the canvas board asks of the cloud: its dashboard record, saving the document, uploads
// and their content addresses, and the focus report.
import { apiUpload } from "../api/client";
import { activeContext, dashboards, files } from "../api/catalogue";
import { anything, optional, record, text, nullable, parse } from "../validation/shape";

const dashboardRecord = record({ name: optional(nullable(text)), cards: optional(anything) });
const fileRecord = record({ id: text });

export interface CanvasRecord {
  name?: string | null;
  cards?: unknown;
}

export const canvasCloud = {
  get: async (id: string): Promise<CanvasRecord> => parse(dashboardRecord, await dashboards.get(id), "dashboard"),
  save: (id: string, doc: { nodes: unknown[]; edges: unknown[] }) => dashboards.updateCanvas(id, { nodes: doc.nodes, edges: doc.edges }),
  uploadPageFile: async (file: File): Promise<{ id: string }> => parse(fileRecord, await files.upload(file), "file"),
  /** A file read from this computer, uploaded with the path it came from. */
  uploadLocalFile: async (path: string, name: string, bytes: Uint8Array): Promise<{ id: string }> => {
    const form = new FormData();
    form.append("file", new Blob([bytes as BlobPart]), name);
    form.append("local_path", path);
    return parse(fileRecord, await apiUpload("/files/upload", form), "file");
  },
  contentUrl: async (id: string): Promise<string> => (await files.getContentUrl(id)).url,
  reportFocus: (id: string, name: string | null) =>
    activeContext.update({ focus_type: "canvas", focus_id: id, focus_path: name ?? undefined }).catch(() => undefined),
};
