// The user's companions.
import { helpers } from "../api/catalogue/companions";
import { boolean, list, nullable, optional, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

export const companion = record({
  id: text,
  name: text,
  slug: optional(text),
  role: optional(text),
  status: optional(text),
  color: optional(nullable(text)),
  agent_type: optional(text),
  is_orchestrator: optional(boolean),
  is_pinned: optional(boolean),
  avatar_url: optional(nullable(text)),
});
export type Companion = ShapeOf<typeof companion>;

export const companionsQuery = catalogueQuery({
  key: () => ["helpers"],
  call: () => helpers.list(),
  shape: list(companion),
  root: "helpers",
});
