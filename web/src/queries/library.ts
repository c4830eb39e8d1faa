// The library: totals, artifacts, work reports and uploads, and one artifact at a time.
import { library } from "../api/catalogue";
import { apiFetch, apiPath } from "../api/client";
import { anything, boolean, list, nullable, number, optional, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const optText = optional(nullable(text));
const optNumber = optional(nullable(number));
const total = optional(nullable(record({ open: optNumber, total: optNumber })));

export const libraryOverview = record({ artifacts: total, reports: total, knowledge: total, uploads: total });
export const libraryArtifact = record({
  id: text,
  title: optText,
  artifact_type: optText,
  word_count: optNumber,
  size_bytes: optNumber,
  updated_at: optText,
  created_at: optText,
  report_ids: optional(nullable(list(anything))),
  mime_type: optText,
  content_url: optText,
  scan_status: optText,
  content: optText,
});
export const reportTask = record({
  id: optText,
  helper_name: optText,
  cost_credits: optNumber,
  is_open: optional(nullable(boolean)),
  created_at: optText,
  finalized_at: optText,
  what_was_done: optText,
  tools_used: optional(nullable(list(text))),
  artifact_ids: optional(nullable(list(text))),
});
export const workReport = record({
  id: text,
  what_was_asked: optText,
  kind: optText,
  is_open: optional(nullable(boolean)),
  created_at: optText,
  finalized_at: optText,
  cost_credits: optNumber,
  time_saved_seconds: optNumber,
  tasks: optional(nullable(list(reportTask))),
});
export const libraryUpload = record({
  id: text,
  name: optText,
  source: optText,
  size_bytes: optNumber,
  scan_status: optText,
  updated_at: optText,
  created_at: optText,
});

export type LibraryArtifact = ShapeOf<typeof libraryArtifact>;
export type WorkReport = ShapeOf<typeof workReport>;
export type ReportTask = ShapeOf<typeof reportTask>;

export const LIBRARY_OVERVIEW_REFETCH_MS = 120_000;
export const LIBRARY_OVERVIEW_FRESH_MS = 30_000;

export const libraryOverviewQuery = catalogueQuery({
  key: () => ["library-overview"],
  call: () => library.overview(),
  shape: libraryOverview,
});
export const libraryArtifactsQuery = catalogueQuery({
  key: (limit: number) => ["library-shell-artifacts", limit],
  call: (limit: number) => library.artifacts({ limit, offset: 0 }),
  shape: list(libraryArtifact),
  root: "artifacts",
});
export const libraryReportsQuery = catalogueQuery({
  key: (limit: number) => ["library-shell-reports", limit],
  call: (limit: number) => library.reports({ limit, offset: 0 }),
  shape: list(workReport),
  root: "reports",
});
export const libraryUploadsQuery = catalogueQuery({
  key: (limit: number) => ["library-shell-uploads", limit],
  call: (limit: number) => library.uploads({ limit, offset: 0 }),
  shape: list(libraryUpload),
  root: "uploads",
});

/** The cache key of one artifact; the artifact window updates the cached artifact through it. */
export const libraryArtifactKey = (id: string) => ["library-artifact", id] as const;

export const libraryArtifactQuery = catalogueQuery({
  key: (id: string) => libraryArtifactKey(id),
  call: (id: string) => apiFetch<unknown>(apiPath`/library/artifacts/${id}`),
  shape: libraryArtifact,
  root: "artifact",
});
