// The business views' endpoints: calendar, communications, the property-management module, the
// organisation's imported data, the team, the module manifest and data collections. Reads come
// from the deterministic demo data set; writes are kept per user.
import { randomBytes } from "node:crypto";
import * as fx from "../fixtures/index.js";
import { route, type RequestContext, type Route } from "../router.js";
import { bodyRecord, emit, fail, intParam, NEEDS_OBJECT, noContent, notFound, nowIso, nowMs, ok, onReset, tenant, type Rec, type Tenant } from "./store.js";
import { parseMultipart } from "./multipart.js";
import { originOf } from "./workspace.js";

const PM = "/api/modules/property_management";
const MONTH = /^\d{4}-(0[1-9]|1[0-2])$/;

function searchable<T extends Record<string, unknown>>(list: T[], needle: string | null, fields: string[]): T[] {
  const q = (needle ?? "").trim().toLowerCase();
  return q ? list.filter((r) => fields.some((f) => String(r[f] ?? "").toLowerCase().includes(q))) : list;
}

function propertyRoutes(): Route[] {
  return [
    route("GET", `${PM}/properties`, (ctx) => {
      const all = fx.demoPropertySummaries();
      const rows = searchable(all, ctx.query.get("search"), ["name", "address"]).slice(0, intParam(ctx.query, "limit", 200, 1000));
      return ok({ properties: rows, counts: { all: all.length, occupied: all.filter((p) => p.status === "occupied").length, vacant: all.filter((p) => p.status === "vacant").length } });
    }),
    route("GET", `${PM}/properties/:id`, (ctx) => {
      const p = fx.demoPropertyDetail(ctx.params.id ?? "", fx.FIXTURE_EPOCH);
      return p ? ok(p) : notFound("Property");
    }),
    route("GET", `${PM}/leases`, (ctx) => ok({ leases: searchable(fx.demoLeases(), ctx.query.get("search"), ["resident_name", "property_name"]).slice(0, intParam(ctx.query, "limit", 500, 1000)) })),
    route("GET", `${PM}/work-orders`, (ctx) => {
      const all = fx.demoWorkOrders(fx.FIXTURE_EPOCH);
      const count = (s: string) => all.filter((w) => w.status === s).length;
      return ok({ work_orders: all.slice(0, intParam(ctx.query, "limit", 200, 1000)), counts: { open: count("open"), in_progress: count("in_progress"), completed: count("completed"), cancelled: count("cancelled") } });
    }),
    route("GET", `${PM}/work-orders/:id`, (ctx) => {
      const w = fx.demoWorkOrders(fx.FIXTURE_EPOCH).find((x) => x.id === ctx.params.id);
      return w ? ok(w) : notFound("Work order");
    }),
    route("GET", `${PM}/contacts`, (ctx) => {
      const type = ctx.query.get("type");
      const all = fx.demoContacts().filter((c) => !type || type === "all" || c.contact_type === type);
      const hits = searchable(all, ctx.query.get("search"), ["name", "email", "phone"]);
      return ok({ contacts: hits.slice(0, intParam(ctx.query, "limit", 100, 1000)), total: hits.length });
    }),
    route("GET", `${PM}/contacts/:kind/:id`, (ctx) => {
      const r = fx.demoContactRecord(ctx.params.kind ?? "", ctx.params.id ?? "");
      return r ? ok(r) : notFound("Contact");
    }),
    route("GET", `${PM}/financials`, (ctx) => {
      const month = ctx.query.get("month") ?? new Date(nowMs()).toISOString().slice(0, 7);
      if (!MONTH.test(month)) return fail(422, "Give the month as YYYY-MM.");
      return ok(fx.demoFinancials(month));
    }),
  ];
}

function calendarRoutes(): Route[] {
  // A user's events: the demo events laid down on first use, then whatever the page changes.
  const events = (t: Tenant): Rec[] => {
    const list = t.all("calendar_events");
    if (!t.doc("calendar", () => ({ seeded: false })).seeded) {
      list.push(...(fx.demoCalendarEvents(nowMs()) as Rec[]));
      t.doc("calendar", () => ({})).seeded = true;
    }
    return list;
  };
  const body = (ctx: RequestContext): Record<string, unknown> | string => {
    const b = bodyRecord(ctx);
    if (!b) return NEEDS_OBJECT;
    if (typeof b.title !== "string" || !b.title.trim()) return "An event needs a title.";
    if (typeof b.start !== "string" || Number.isNaN(Date.parse(b.start))) return "An event needs a start time.";
    if (b.end !== undefined && b.end !== null && (typeof b.end !== "string" || Number.isNaN(Date.parse(b.end)))) return "The end time is not a date.";
    return b;
  };
  const fromBody = (b: Record<string, unknown>) => {
    const cal = fx.DEMO_CALENDARS.find((c) => c.id === (b.calendar_id ?? "primary")) ?? fx.DEMO_CALENDARS[0]!;
    return {
      title: String(b.title).trim(),
      is_all_day: b.all_day === true,
      start: b.start,
      end: b.end ?? null,
      location: typeof b.location === "string" ? b.location : "",
      description: typeof b.description === "string" ? b.description : "",
      calendar_id: cal.id,
      calendar_name: cal.name,
      color: cal.color,
      status: "confirmed",
      guests: Array.isArray(b.guests) ? b.guests : [],
    };
  };
  const changed = (t: Tenant, action: string, id: string) => emit(t.userId, "calendar_changed", { action, event_id: id });
  const answer = (status: string) => (ctx: RequestContext) => {
    const t = tenant(ctx);
    const e = events(t).find((x) => x.id === ctx.params.id);
    if (!e) return notFound("Event");
    if (e.status !== "requested" && e.status !== "tentative") return fail(409, "That event is not waiting for an answer.");
    e.status = status;
    changed(t, status, e.id);
    return ok(e);
  };
  return [
    route("GET", "/api/calendar/calendars", () => ok({ calendars: fx.DEMO_CALENDARS })),
    route("GET", "/api/calendar/events", (ctx) => {
      const min = Date.parse(ctx.query.get("time_min") ?? "");
      const max = Date.parse(ctx.query.get("time_max") ?? "");
      if (Number.isNaN(min) || Number.isNaN(max)) return fail(422, "Give time_min and time_max as ISO times.");
      const ids = (ctx.query.get("calendar_ids") ?? "").split(",").filter(Boolean);
      const list = events(tenant(ctx)).filter((e) => {
        const s = Date.parse(String(e.start));
        return s >= min && s < max && (ids.length === 0 || ids.includes(String(e.calendar_id)));
      });
      return ok({ events: list });
    }),
    route("POST", "/api/calendar/events", (ctx) => {
      const b = body(ctx);
      if (typeof b === "string") return fail(422, b);
      const t = tenant(ctx);
      const e = { id: t.nextId("evt"), ...fromBody(b) } as Rec;
      events(t).push(e);
      changed(t, "created", e.id);
      return ok(e, 201);
    }),
    route("PUT", "/api/calendar/events/:id", (ctx) => {
      const b = body(ctx);
      if (typeof b === "string") return fail(422, b);
      const t = tenant(ctx);
      const e = events(t).find((x) => x.id === ctx.params.id);
      if (!e) return notFound("Event");
      Object.assign(e, fromBody(b));
      changed(t, "updated", e.id);
      return ok(e);
    }),
    route("DELETE", "/api/calendar/events/:id", (ctx) => {
      const t = tenant(ctx);
      events(t);
      if (!t.remove("calendar_events", ctx.params.id ?? "")) return notFound("Event");
      changed(t, "deleted", ctx.params.id ?? "");
      return noContent();
    }),
    route("POST", "/api/calendar/events/:id/approve", answer("confirmed")),
    route("POST", "/api/calendar/events/:id/decline", answer("declined")),
    route("POST", "/api/calendar/sync", (ctx) => {
      const t = tenant(ctx);
      events(t);
      return ok({ status: "synced", forced: ctx.query.get("force") === "true", synced_at: nowIso() });
    }),
  ];
}

const MAX_MEDIA_BYTES = 5 * 1024 * 1024; // what a text message can carry
const media = new Map<string, { type: string; data: Buffer }>();
onReset(() => media.clear());

function communicationRoutes(): Route[] {
  const C = "/api/communications";
  const threads = (t: Tenant): Rec[] => {
    const list = t.all("sms_threads");
    if (!t.doc("sms", () => ({ seeded: false })).seeded) {
      t.doc("sms", () => ({})).seeded = true;
      for (const th of fx.demoSmsThreads(nowMs())) {
        list.push(th as Rec);
        t.all(`sms:${th.id}`).push(...(fx.demoSmsMessages(th.id, nowMs()) as Rec[]));
      }
    }
    return list;
  };
  const send = (t: Tenant, th: Rec, body: string, media?: string): Rec => {
    const m = { id: t.nextId("sms"), direction: "outbound", body: body || "(media)", status: "sent", sent_at: nowIso(), media_urls: media ? [media] : [] } as Rec;
    t.all(`sms:${th.id}`).push(m);
    th.last_message_at = m.sent_at;
    return m;
  };
  const config = (t: Tenant) => t.doc("agent_config", () => fx.demoAgentConfig() as Record<string, unknown>);
  return [
    route("GET", `${C}/voice/token`, () => ok({ token: randomBytes(24).toString("base64url"), identity: "browser-caller", expires_in: 3600 })),
    route("GET", `${C}/calls`, (ctx) => {
      const t = tenant(ctx);
      const all = [...t.all("calls"), ...fx.demoCalls(nowMs())].sort((a, b) => String(b.started_at).localeCompare(String(a.started_at)));
      return ok({ calls: all.slice(0, intParam(ctx.query, "limit", 50, 500)) });
    }),
    route("GET", `${C}/calls/:id/recording`, (ctx) => {
      const call = fx.demoCalls(nowMs()).find((c) => c.id === ctx.params.id);
      if (!call) return notFound("Call");
      if (!call.has_recording) return fail(404, "This call has no recording.");
      return ok({ url: `${originOf(ctx)}/api/communications/calls/${call.id}/recording.mp3` });
    }),
    route("GET", `${C}/sms/threads`, (ctx) => ok({ threads: threads(tenant(ctx)) })),
    route("GET", `${C}/sms/threads/:id/messages`, (ctx) => {
      const t = tenant(ctx);
      const th = threads(t).find((x) => x.id === ctx.params.id);
      if (!th) return notFound("Thread");
      th.unread_count = 0;
      return ok({ messages: t.all(`sms:${th.id}`) });
    }),
    route("POST", `${C}/sms/send`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const t = tenant(ctx);
      const th = threads(t).find((x) => x.id === b.thread_id);
      if (!th) return notFound("Thread");
      const text = typeof b.body === "string" ? b.body.trim() : "";
      const media = typeof b.media_url === "string" ? b.media_url : undefined;
      if (!text && !media) return fail(422, "Write a message or attach an image.");
      return ok(send(t, th, text, media), 201);
    }),
    route("POST", `${C}/sms/send-new`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const to = typeof b.to_number === "string" ? b.to_number.trim() : "";
      if (!/^\+?[\d\s()-]{7,}$/.test(to)) return fail(422, "That phone number doesn't look right.");
      const text = typeof b.body === "string" ? b.body.trim() : "";
      if (!text) return fail(422, "Write a message first.");
      const t = tenant(ctx);
      const digits = to.replace(/\D/g, "").slice(-10);
      let th = threads(t).find((x) => String(x.contact_phone).replace(/\D/g, "").endsWith(digits));
      if (!th) {
        th = { id: t.nextId("thread"), contact_name: typeof b.contact_name === "string" && b.contact_name ? b.contact_name : null, contact_phone: to, ai_enabled: false, unread_count: 0, last_message_at: null };
        threads(t).push(th);
      }
      send(t, th, text);
      return ok({ thread_id: th.id }, 201);
    }),
    route("PATCH", `${C}/sms/threads/:id/ai`, (ctx) => {
      const on = bodyRecord(ctx)?.ai_enabled;
      if (typeof on !== "boolean") return fail(422, '"ai_enabled" must be true or false.');
      const th = threads(tenant(ctx)).find((x) => x.id === ctx.params.id);
      if (!th) return notFound("Thread");
      th.ai_enabled = on;
      return ok(th);
    }),
    route("POST", `${C}/sms/upload-media`, (ctx) => {
      const parts = parseMultipart(ctx.headers["content-type"], ctx.rawBody);
      const file = parts?.find((p) => p.name === "file" && p.filename !== null);
      if (!file) return fail(422, 'The form needs a "file" field.');
      if (!(file.contentType ?? "").startsWith("image/")) return fail(415, "Only images can be sent by text.");
      if (file.data.length > MAX_MEDIA_BYTES) return fail(413, "That image is larger than 5 MB.");
      const key = randomBytes(16).toString("hex");
      media.set(key, { type: file.contentType ?? "image/png", data: file.data });
      return ok({ url: `${originOf(ctx)}/api/communications/media/${key}` }, 201);
    }),
    // Media and recordings are fetched by image and audio elements, which send no bearer token;
    // the media address is unguessable, the recordings are demo sound.
    route("GET", `${C}/media/:key`, (ctx) => {
      const m = media.get(ctx.params.key ?? "");
      if (!m) return notFound("Media");
      ctx.res.writeHead(200, { "Content-Type": m.type, "Content-Length": m.data.length });
      ctx.res.end(m.data);
      return undefined;
    }, { public: true }),
    route("GET", `${C}/calls/:id/recording.mp3`, (ctx) => {
      const call = fx.demoCalls(nowMs()).find((c) => c.id === ctx.params.id && c.has_recording);
      if (!call) return notFound("Recording");
      const silence = Buffer.from([0xff, 0xfb, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00]);
      ctx.res.writeHead(200, { "Content-Type": "audio/mpeg", "Content-Length": silence.length });
      ctx.res.end(silence);
      return undefined;
    }, { public: true }),
    route("POST", `${C}/sms/test`, (ctx) => {
      const text = bodyRecord(ctx)?.body;
      if (typeof text !== "string" || !text.trim()) return fail(422, "Write a test message first.");
      const t = tenant(ctx);
      const chat = t.all("sms_test");
      chat.push({ id: t.nextId("smst"), role: "user", body: text });
      const name = String((config(t).sms as Record<string, unknown>).name ?? "Riley");
      const response = `Hi, this is ${name}. Thanks for your message — how can I help with "${text.trim().slice(0, 80)}"?`;
      chat.push({ id: t.nextId("smst"), role: "agent", body: response });
      // The agent looks the sender up before answering, as the live agents report their tools.
      emit(t.userId, "tool_executed", { tool: "lookup_contact", status: "success", result_preview: "No matching contact; answered as a new lead.", channel: "sms" });
      return ok({ response });
    }),
    route("DELETE", `${C}/sms/test`, (ctx) => {
      tenant(ctx).removeWhere("sms_test", () => true);
      return noContent();
    }),
    route("GET", `${C}/agent-config`, (ctx) => ok(config(tenant(ctx)))),
    route("PATCH", `${C}/agent-config/:channel`, (ctx) => {
      const channel = ctx.params.channel ?? "";
      if (channel !== "phone" && channel !== "sms") return notFound("Agent");
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const all = config(tenant(ctx));
      const agent = all[channel] as Record<string, unknown>;
      if (typeof b.name === "string") agent.name = b.name;
      if (typeof b.persona === "string") agent.persona = b.persona;
      if (b.config && typeof b.config === "object") {
        const cfg = b.config as Record<string, unknown>;
        agent.config = { ...(agent.config as Record<string, unknown>), ...cfg };
        if (Array.isArray(cfg.marketed_property_ids)) all.marketed_property_ids = cfg.marketed_property_ids;
      }
      return ok(all);
    }),
  ];
}

function orgDataRoutes(): Route[] {
  const O = "/api/org-data";
  const TYPES = ["propertyware", "quickbooks", "appfolio", "buildium"];
  return [
    route("GET", `${O}/sources`, (ctx) => ok({ sources: tenant(ctx).all("org_sources") })),
    route("POST", `${O}/sources`, (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      if (typeof b.source_type !== "string" || !TYPES.includes(b.source_type)) return fail(422, "Pick one of the supported systems.");
      const creds = (b.credentials ?? {}) as Record<string, unknown>;
      const masked = Object.fromEntries(Object.entries(creds).filter(([, v]) => typeof v === "string" && v).map(([k, v]) => [k, fx.maskSecret(String(v))]));
      const t = tenant(ctx);
      const s = fx.orgDataSource(t.nextId("src"), { label: typeof b.label === "string" && b.label.trim() ? b.label.trim() : b.source_type, source_type: b.source_type, credentials_masked: masked }) as Rec;
      return ok(t.insert("org_sources", s), 201);
    }),
    route("DELETE", `${O}/sources/:id`, (ctx) => (tenant(ctx).remove("org_sources", ctx.params.id ?? "") ? noContent() : notFound("Source"))),
    route("POST", `${O}/sources/:id/sync`, (ctx) => {
      const s = tenant(ctx).find("org_sources", ctx.params.id ?? "");
      if (!s) return notFound("Source");
      s.sync_status = "syncing";
      setImmediate(() => Object.assign(s, { sync_status: "synced", sync_error: null, last_synced_at: nowIso() }));
      return ok({ status: "syncing" }, 202);
    }),
    route("GET", `${O}/record-types`, () => {
      const counts = new Map<string, number>();
      for (const r of fx.demoOrgRecords()) counts.set(r.record_type, (counts.get(r.record_type) ?? 0) + 1);
      return ok({ types: [...counts].map(([type, count]) => ({ type, count })) });
    }),
    route("GET", `${O}/records`, (ctx) => {
      const type = ctx.query.get("record_type");
      const rows = searchable(fx.demoOrgRecords().filter((r) => !type || r.record_type === type), ctx.query.get("search"), ["display_name", "external_id"]);
      return ok({ records: rows.slice(0, intParam(ctx.query, "limit", 100, 1000)) });
    }),
  ];
}

function teamRoutes(): Route[] {
  const ROLES = ["owner", "admin", "member", "viewer"];
  const one = (ctx: RequestContext) => tenant(ctx).find("team_members", ctx.params.id ?? "");
  return [
    route("GET", "/api/team/members", (ctx) => ok({ members: tenant(ctx).all("team_members") })),
    route("POST", "/api/team/invite", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b) return fail(400, NEEDS_OBJECT);
      const email = typeof b.email === "string" ? b.email.trim().toLowerCase() : "";
      if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return fail(422, "Enter a valid e-mail address.");
      const role = typeof b.role === "string" ? b.role : "member";
      if (!ROLES.includes(role) || role === "owner") return fail(422, "Pick a role: admin, member or viewer.");
      const t = tenant(ctx);
      if (t.all("team_members").some((m) => m.email === email)) return fail(409, "That person is already on the team.");
      t.insert("team_members", fx.teamMember(t.nextId("member"), { email, name: typeof b.name === "string" ? b.name : email.split("@")[0], role }) as Rec);
      // Shown once to the inviting admin so the new member can sign in; never stored in the clear.
      return ok({ email, role, temp_password: randomBytes(9).toString("base64url") }, 201);
    }),
    route("DELETE", "/api/team/members/:id", (ctx) => {
      const m = one(ctx);
      if (!m) return notFound("Member");
      if (m.is_current_user === true) return fail(409, "You can't remove yourself.");
      tenant(ctx).remove("team_members", m.id);
      return noContent();
    }),
    route("PATCH", "/api/team/members/:id/role", (ctx) => {
      const role = bodyRecord(ctx)?.role;
      const m = one(ctx);
      if (!m) return notFound("Member");
      if (typeof role !== "string" || !ROLES.includes(role) || role === "owner") return fail(422, "Pick a role: admin, member or viewer.");
      if (m.is_current_user === true) return fail(409, "You can't change your own role.");
      m.role = role;
      return ok(m);
    }),
    route("PATCH", "/api/team/members/:id/scopes", (ctx) => {
      const b = bodyRecord(ctx);
      if (!b || !("nav_scopes" in b)) return fail(422, '"nav_scopes" is required (null gives every view).');
      const scopes = b.nav_scopes;
      if (scopes !== null && !(Array.isArray(scopes) && scopes.every((s) => typeof s === "string"))) return fail(422, '"nav_scopes" must be a list of view ids or null.');
      const m = one(ctx);
      if (!m) return notFound("Member");
      m.nav_scopes = scopes;
      return ok(m);
    }),
  ];
}

function dataRoutes(): Route[] {
  return [
    route("GET", "/api/modules/manifest", () => ok(fx.DEMO_MODULE_MANIFEST)),
    route("GET", "/api/data-catalog/system/:name", (ctx) => {
      const t = tenant(ctx);
      const name = ctx.params.name ?? "";
      if (name === "tasks") {
        const tasks = t.all("tasks");
        return ok({ metrics: { inflight_count: tasks.filter((x) => x.status === "running" || x.status === "queued").length, completed_count: tasks.filter((x) => x.status === "completed").length } });
      }
      if (name === "knowledge") return ok({ metrics: { entry_count: t.all("knowledge").length, folder_count: t.all("knowledge_folders").length } });
      return notFound("Metric set");
    }),
    route("GET", "/api/data-collections/:id/records", (ctx) => {
      const t = tenant(ctx);
      const id = ctx.params.id ?? "";
      let rows = t.all("data_records").filter((r) => r.collection_id === id);
      const ff = ctx.query.get("filter_field");
      const fv = ctx.query.get("filter_value");
      if (ff && fv !== null) rows = rows.filter((r) => String((r.data as Record<string, unknown>)[ff] ?? "") === fv);
      const sort = ctx.query.get("sort");
      if (sort) {
        const dir = ctx.query.get("sort_dir") === "desc" ? -1 : 1;
        rows = [...rows].sort((a, b) => dir * String((a.data as Record<string, unknown>)[sort] ?? "").localeCompare(String((b.data as Record<string, unknown>)[sort] ?? ""), undefined, { numeric: true }));
      }
      return ok({ records: rows.slice(0, intParam(ctx.query, "limit", 50, 1000)), total: rows.length });
    }),
    route("PATCH", "/api/data-records/:id", (ctx) => {
      const data = bodyRecord(ctx)?.data;
      if (!data || typeof data !== "object" || Array.isArray(data)) return fail(422, '"data" must hold the fields to change.');
      const r = tenant(ctx).find("data_records", ctx.params.id ?? "");
      if (!r) return notFound("Record");
      r.data = { ...(r.data as Record<string, unknown>), ...(data as Record<string, unknown>) };
      r.updated_at = nowIso();
      return ok(r);
    }),
  ];
}

export function businessRoutes(): Route[] {
  return [...propertyRoutes(), ...calendarRoutes(), ...communicationRoutes(), ...orgDataRoutes(), ...teamRoutes(), ...dataRoutes()];
}
