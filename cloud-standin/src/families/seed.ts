// What a new account finds: the demo companions, a small knowledge base, a dashboard, an
// automation, a few finished tasks and reports, and a business team. Same clock, same data.
import * as fx from "../fixtures/index.js";
import { addSeeder, nowIso, nowMs, type Rec, type Tenant } from "./store.js";

function seed(t: Tenant): void {
  const at = nowIso();
  for (const h of fx.DEMO_HELPERS) t.insert("helpers", { ...h, created_at: at });

  const folder = t.insert("knowledge_folders", fx.knowledgeFolder("kf_demo_projects", { name: "Projects" }, at) as Rec);
  t.insert("knowledge", fx.knowledgeEntry("ke_demo_welcome", { title: "Welcome", content: "Corvu keeps your notes here. See [[Q1 plan]].", pinned: true, created_by_agent_name: "Corvu" }, at) as Rec);
  t.insert("knowledge", fx.knowledgeEntry("ke_demo_plan", { title: "Q1 plan", content: "Ship the beta.\nHire a designer.", folder_id: folder.id, folder_name: folder.name, tags: ["planning"], sort_order: 1 }, at) as Rec);

  t.insert("dashboards", fx.dashboard("dash_demo_home", { name: "Home", view_type: "cards", cards: [{ id: "card_1", type: "inflight_tasks", x: 0, y: 0, w: 6, h: 4 }, { id: "card_2", type: "completed_tasks", x: 6, y: 0, w: 6, h: 4 }] }, at) as Rec);
  t.insert("recurring_tasks", fx.recurringTask("rt_demo_digest", { name: "Monday digest", prompt: "Summarise last week's work for me." }, at) as Rec);

  const started = new Date(nowMs() - 3_600_000).toISOString();
  t.insert("tasks", fx.task("task_demo_1", { title: "Research competitors", helper_name: "Nova", status: "completed", started_at: started, completed_at: at }, at) as Rec);
  t.insert("tasks", fx.task("task_demo_2", { title: "Draft newsletter", helper_name: "Atlas", status: "running", started_at: started }, at) as Rec);
  t.insert("reports", { ...fx.libraryItem("rep_demo_1", "report", { title: "Competitor scan" }, at), what_was_asked: "Who else builds desktop companions?", is_open: false, finalized_at: at, cost_credits: 3, time_saved_seconds: 1800, tasks: [{ id: "task_demo_1", helper_name: "Nova", cost_credits: 3, is_open: false, created_at: started, finalized_at: at }] } as Rec);
  t.insert("artifacts", { ...fx.libraryItem("art_demo_1", "artifact", { title: "Competitor table.csv" }, at), artifact_type: "file", mime_type: "text/csv", size_bytes: 2048, word_count: null, updated_at: at, scan_status: "clean", report_ids: ["rep_demo_1"] } as Rec);

  const corvu = fx.DEMO_HELPERS.find((h) => h.is_orchestrator)!;
  DEMO_MEMORIES.forEach(([content, topic, daysAgo, type], i) => {
    const learned = new Date(nowMs() - daysAgo * 86_400_000).toISOString();
    t.insert("memories", fx.memoryRecord(`mem_demo_${i + 1}`, { helper_id: corvu.id, helper_name: corvu.name, content, topic, memory_type: type, confidence: 0.6 + (i % 4) * 0.1, learned_at: learned, created_at: learned }, learned) as Rec);
  });

  DEMO_AUDIT.forEach((e, i) => t.insert("tool_audit", fx.auditEntry(`audit_demo_${i + 1}`, e, at) as Rec));

  t.insert("team_members", fx.teamMember(t.userId, { name: "You", email: "", role: "owner", is_current_user: true }) as Rec);
  t.insert("team_members", fx.teamMember("member_demo_sam", { name: "Sam Rivera", email: "sam.rivera@example.com", role: "admin" }) as Rec);
  t.insert("team_members", fx.teamMember("member_demo_jo", { name: "Jo Park", email: "jo.park@example.com", role: "member", nav_scopes: ["calendar", "communications"] }) as Rec);
  t.insert("org_sources", fx.orgDataSource("src_demo_pw", { label: "PropertyWare", source_type: "propertyware", sync_status: "synced", last_synced_at: at, credentials_masked: { api_key: "••••9f2c" } }) as Rec);

  for (const [i, lead] of DEMO_LEADS.entries()) {
    t.insert("data_records", { id: `rec_lead_${i + 1}`, collection_id: "leads", external_id: null, data: lead, position: i, created_at: at, updated_at: at });
  }
}

const DEMO_AUDIT = fx.DEMO_TOOL_AUDIT;

const DEMO_MEMORIES: Array<[string, string, number, string]> = [
  ["Prefers meetings after 10am", "Work", 1, "fact"],
  ["Is planning a trip to Lisbon in May", "Travel", 3, "memory"],
  ["Likes short written summaries over calls", "Work", 9, "fact"],
  ["Sister is called Mia", "Family", 40, "fact"],
  ["Booked the flight to Lisbon", "Travel", 2, "memory"],
  ["Runs on Tuesday mornings", "Health", 15, "memory"],
];

const DEMO_LEADS = [
  { name: "Tom Alvarez", stage: "new", value: 1500 },
  { name: "Ana Costa", stage: "contacted", value: 2150 },
  { name: "Ben Ito", stage: "won", value: 1850 },
];

addSeeder(seed);
