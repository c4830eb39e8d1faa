// The organisation's members and the portals between worlds.
import { portals } from "../api/catalogue";
import { apiFetch, apiPath, userMessage } from "../api/client";
import { boolean, list, nullable, optional, record, text, type ShapeOf } from "../validation/shape";
import { catalogueQuery } from "./define";

const maybeText = optional(nullable(text));

export const member = record({
  id: text,
  name: maybeText,
  email: maybeText,
  role: maybeText,
  user_type: maybeText,
  is_current_user: optional(nullable(boolean)),
  nav_scopes: optional(nullable(list(text))),
});
export type Member = ShapeOf<typeof member>;

export const teamMembersQuery = catalogueQuery({
  key: () => ["team-members"],
  call: () => apiFetch<unknown>("/team/members"),
  shape: record({ members: optional(nullable(list(member))) }),
});

const inviteReply = record({ email: text, role: text, temp_password: text });
export type InviteReply = ShapeOf<typeof inviteReply>;

export async function inviteMember(body: { email: string; name?: string; role: string }): Promise<InviteReply> {
  return inviteReply.check(await apiFetch<unknown>("/team/invite", { method: "POST", body: JSON.stringify(body) }), "invite");
}
export const removeMember = (id: string) => apiFetch<unknown>(apiPath`/team/members/${id}`, { method: "DELETE" });
export const setMemberRole = (id: string, role: string) =>
  apiFetch<unknown>(apiPath`/team/members/${id}/role`, { method: "PATCH", body: JSON.stringify({ role }) });
export const setMemberScopes = (id: string, scopes: string[] | null) =>
  apiFetch<unknown>(apiPath`/team/members/${id}/scopes`, { method: "PATCH", body: JSON.stringify({ nav_scopes: scopes }) });
export const inviteFailure = (e: unknown) => userMessage(e, "Couldn't send that invite. Try again.");

export const portal = record({
  id: text,
  status: maybeText,
  is_host: optional(nullable(boolean)),
  partner_user_name: maybeText,
  partner_email: maybeText,
  last_visited_at: maybeText,
});
export type Portal = ShapeOf<typeof portal>;

export const portalsQuery = catalogueQuery({ key: () => ["portals"], call: () => portals.list(), shape: list(portal), root: "portals" });
export const pendingPortalsQuery = catalogueQuery({
  key: () => ["portals-pending"],
  call: () => portals.pending(),
  shape: list(portal),
  root: "portals",
});

export const auditEvent = record({
  id: text,
  actor_user_id: maybeText,
  actor_user_name: maybeText,
  event_type: text,
  target_resource: maybeText,
  timestamp: text,
});
export type AuditEvent = ShapeOf<typeof auditEvent>;
export const portalAudit = async (id: string) => list(auditEvent).check(await portals.getAudit(id), "audit");
