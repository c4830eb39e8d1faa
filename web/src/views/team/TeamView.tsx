// The team of a business: members, invites with a temporary password, roles, removal, and the
// navigation tabs each member may see.
import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import {
  inviteFailure,
  inviteMember,
  removeMember,
  setMemberRole,
  setMemberScopes,
  teamMembersQuery,
  type InviteReply,
  type Member,
} from "../../queries/team";
import { OnOffSwitch } from "../../ui/kit";
import { Button, Glyph, IconButton, Initial, ViewPage, tones } from "../../ui/viewKit";
import { TEAM_TABS, roleLabel, tabVisible, toggleScope } from "./scopes";

export default function TeamView() {
  const qc = useQueryClient();
  const members = teamMembersQuery.use([], { staleTime: 10_000 });
  const [inviteOpen, setInviteOpen] = useState(false);
  const [email, setEmail] = useState("");
  const [name, setName] = useState("");
  const [role, setRole] = useState("member");
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<InviteReply | string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [tabsFor, setTabsFor] = useState<string | null>(null);
  const refetch = () => void qc.invalidateQueries({ queryKey: ["team-members"] });

  const invite = async () => {
    if (email.trim() === "" || sending) return;
    setSending(true);
    setResult(null);
    try {
      const body: { email: string; name?: string; role: string } = { email: email.trim(), role };
      if (name.trim() !== "") body.name = name.trim();
      setResult(await inviteMember(body));
      setEmail("");
      setName("");
      refetch();
    } catch (e) {
      setResult(inviteFailure(e));
    } finally {
      setSending(false);
    }
  };

  const quietly = async (work: () => Promise<unknown>) => {
    try {
      await work();
      refetch();
    } catch {
      /* the list stays as it was */
    }
  };

  const list = members.data?.members ?? [];
  const row = (m: Member) => {
    const editable = !m.is_current_user && m.user_type !== "owner";
    return (
      <div key={m.id} className="wv-row team-row" style={{ flexWrap: "wrap" }}>
        <Initial name={m.name} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600, color: tones.heading, fontSize: 13.5 }}>
            {m.name} {m.is_current_user && <span className="wv-muted">(you)</span>}
          </div>
          <div className="wv-muted">{m.email}</div>
        </div>
        {editable ? (
          <>
            <select
              className="wv-input"
              aria-label={`Role of ${m.name ?? m.email}`}
              style={{ width: 120 }}
              value={m.role ?? "member"}
              onChange={(e) => void quietly(() => setMemberRole(m.id, e.target.value))}
            >
              <option value="member">Member</option>
              <option value="admin">Admin</option>
            </select>
            <Button small onClick={() => setTabsFor(tabsFor === m.id ? null : m.id)}>
              Tabs
            </Button>
            <span className="team-remove">
              <IconButton
                glyph="trash"
                label="Remove member"
                disabled={removing === m.id}
                onClick={() => {
                  setRemoving(m.id);
                  void quietly(() => removeMember(m.id)).finally(() => setRemoving(null));
                }}
              />
            </span>
          </>
        ) : (
          <span className="wv-muted wv-mono">{roleLabel(m.role ?? "")}</span>
        )}
        {tabsFor === m.id && editable && (
          <div className="team-tabs" aria-label={`Visible Tabs of ${m.name ?? m.email}`}>
            <div className="wv-section-title" style={{ margin: "0 0 8px" }}>
              Visible Tabs
            </div>
            {TEAM_TABS.map((t) => (
              <div key={t.id} className="team-tab-line">
                <span>{t.label}</span>
                <OnOffSwitch
                  label={t.label}
                  enabled={tabVisible(m.nav_scopes, t.id)}
                  onClick={() => void quietly(() => setMemberScopes(m.id, toggleScope(m.nav_scopes, t.id)))}
                />
              </div>
            ))}
          </div>
        )}
      </div>
    );
  };

  return (
    <ViewPage
      label="Team"
      title="Team"
      right={
        <Button
          tone="accent"
          onClick={() => {
            setInviteOpen(!inviteOpen);
            setResult(null);
          }}
        >
          <Glyph name="plus" size={12} /> Add Member
        </Button>
      }
    >
      <style>{TEAM_CSS}</style>
      {inviteOpen && (
        <div className="wv-row" style={{ display: "block", marginBottom: 16 }}>
          <div className="wv-modal-title" style={{ marginBottom: 12 }}>
            Invite team member
          </div>
          <div style={{ display: "flex", gap: 8, flexWrap: "wrap", marginBottom: 12 }}>
            <input
              className="wv-input"
              style={{ flex: 2, minWidth: 200 }}
              aria-label="Email address"
              placeholder="Email address"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void invite()}
            />
            <input
              className="wv-input"
              style={{ flex: 1, minWidth: 140 }}
              aria-label="Name (optional)"
              placeholder="Name (optional)"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <select className="wv-input" style={{ width: 120 }} aria-label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
              <option value="member">Member</option>
              <option value="admin">Admin</option>
            </select>
          </div>
          <div style={{ display: "flex", gap: 8 }}>
            <Button tone="accent" disabled={email.trim() === "" || sending} onClick={() => void invite()}>
              {sending ? "Inviting..." : "Send Invite"}
            </Button>
            <Button onClick={() => setInviteOpen(false)}>Cancel</Button>
          </div>
          {result && typeof result === "object" && (
            <div className="team-invited" role="status">
              <div>
                Invited {result.email} as {roleLabel(result.role)}
              </div>
              <div className="wv-mono">Temporary password: {result.temp_password}</div>
              <div className="wv-muted">Share this with the team member. They&apos;ll be prompted to change it on first login.</div>
            </div>
          )}
          {typeof result === "string" && (
            <div role="alert" style={{ color: tones.red, fontSize: 12.5, marginTop: 10 }}>
              {result}
            </div>
          )}
        </div>
      )}
      {members.isLoading ? <div className="wv-muted">Loading...</div> : list.map(row)}
    </ViewPage>
  );
}

const TEAM_CSS = `
.team-remove { opacity: 0; transition: opacity .15s; }
.team-row:hover .team-remove, .team-remove:focus-within { opacity: 1; }
.team-tabs { flex-basis: 100%; margin-top: 10px; padding: 10px 12px; border-radius: 9px; background: rgba(0,0,0,0.25); border: 1px solid rgba(255,255,255,0.06); display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); column-gap: 18px; }
.team-tabs .wv-section-title { grid-column: 1 / -1; }
.team-tab-line { display: flex; align-items: center; justify-content: space-between; padding: 5px 0; font-size: 12.5px; }
.team-invited { margin-top: 12px; padding: 10px 12px; border-radius: 9px; border: 1px solid rgba(16,185,129,0.35); background: rgba(16,185,129,0.08); font-size: 12.5px; line-height: 1.7; }
`;
