// The user's companions: the one owner of the cache key ["helpers"], read by the world, the
// Console, the automations and the settings alike. A record that does not have the shape of a
// companion is left out rather than failing the list; the reply may be the bare list or
// {helpers: [...]}.
import { helpers } from "../api/catalogue/companions";
import { boolean, either, list, nullable, optional, parse, record, ShapeError, text, type Shape, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const maybeText = optional(nullable(text));
const maybeBool = optional(nullable(boolean));

export const companion = record({
  id: text,
  name: text,
  slug: maybeText,
  role: maybeText,
  status: maybeText,
  color: maybeText,
  agent_type: maybeText,
  is_orchestrator: maybeBool,
  is_pinned: maybeBool,
  is_cultivated: maybeBool,
  is_custom: maybeBool,
  avatar_url: maybeText,
  parent_companion_id: maybeText,
  voice_id: maybeText,
  persona: maybeText,
  personality_summary: maybeText,
  updated_at: maybeText,
});
export type Companion = ShapeOf<typeof companion>;

/** A list whose items that fail their shape are dropped; anything but a list is an error. */
export function tolerantList<T>(item: Shape<T>): Shape<T[]> {
  return {
    expects: "a list",
    check(value, path) {
      if (!Array.isArray(value)) throw new ShapeError(path, "a list");
      const out: T[] = [];
      for (const v of value) {
        try {
          out.push(item.check(v, path));
        } catch {
          /* one bad record does not hide the others */
        }
      }
      return out;
    },
  };
}

export const HELPERS_KEY = ["helpers"] as const;

export const companionsQuery = catalogueQuery({
  key: () => ["helpers"],
  call: async () => {
    const reply = parse(either(list(anyRecord), record({ helpers: optional(nullable(list(anyRecord))) })), await helpers.list(), "helpers");
    return Array.isArray(reply) ? reply : (reply.helpers ?? []);
  },
  shape: tolerantList(companion),
  root: "helpers",
});

const anyRecord: Shape<unknown> = { expects: "anything", check: (v) => v };
