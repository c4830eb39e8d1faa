import { describe, expect, it } from "vitest";
import type { KeDiskEntry, KeDiskState, KeDiskWrite, KeFileChange, KeFrontMatter, SkillDiskRecord } from "../queries/desktop";
import type { KnowledgeEntry, KnowledgeFolder } from "../queries/knowledge";
import type { SkillPack } from "../queries/skills";
import {
  createKnowledgeMirror,
  expectedFilePath,
  folderPathOf,
  noteFileName,
  RECONCILE_LIST_LIMIT,
  type KnowledgeChangedPayload,
  type MirrorCloud,
  type MirrorDisk,
  type MirrorSkills,
} from "./knowledgeMirror";

const ROOT = "/ws/workspace/knowledge";

interface DiskFile {
  id: string | null;
  title: string;
  content: string;
  tags: string[];
  pinned: boolean;
  created_by: string;
  mtime: number;
}

/** The workspace commands over an in-memory knowledge folder, with the native index rules. */
class FakeDisk {
  files = new Map<string, DiskFile>();
  index = new Map<string, string>();
  calls: Array<[string, unknown]> = [];
  clock = 2_000_000_000;

  rel(abs: string) {
    return abs.startsWith(`${ROOT}/`) ? abs.slice(ROOT.length + 1) : abs;
  }
  abs(rel: string) {
    return `${ROOT}/${rel}`;
  }
  put(rel: string, f: Partial<DiskFile>) {
    this.files.set(rel, {
      id: null,
      title: rel.replace(/^.*\//, "").replace(/\.md$/, ""),
      content: "",
      tags: [],
      pinned: false,
      created_by: "User",
      mtime: this.clock,
      ...f,
    });
  }
  private place(title: string, folder: string, f: Omit<DiskFile, "title" | "mtime">) {
    const name = noteFileName(title);
    const rel = folder === "" ? `${name}.md` : `${folder}/${name}.md`;
    this.files.set(rel, { ...f, title: name, mtime: ++this.clock });
    return rel;
  }
  /** A file manager's rename: no index update, and the watcher's two events. */
  userRename(from: string, to: string): KeFileChange[] {
    const f = this.files.get(from)!;
    this.files.delete(from);
    this.files.set(to, { ...f, title: to.replace(/^.*\//, "").replace(/\.md$/, "") });
    return [
      { path: from, abs_path: this.abs(from), action: "removed" },
      { path: to, abs_path: this.abs(to), action: "created" },
    ];
  }
  byId(id: string) {
    return [...this.files.entries()].filter(([, f]) => f.id === id).map(([rel]) => rel);
  }

  api: MirrorDisk = {
    write: async (title: string, content: string, folderPath: string, front: KeFrontMatter) => {
      this.calls.push(["write", { title, content, folderPath, front }]);
      const prev = this.index.get(front.id);
      const rel = this.place(title, folderPath, {
        id: front.id,
        content,
        tags: front.tags,
        pinned: front.pinned,
        created_by: front.created_by,
      });
      if (prev && prev !== rel) this.files.delete(prev);
      this.index.set(front.id, rel);
      return this.abs(rel);
    },
    read: async (absPath: string): Promise<KeDiskEntry | null> => {
      const rel = this.rel(absPath);
      const f = this.files.get(rel);
      if (!f) throw new Error(`Failed to read: ${absPath}`);
      const folder = rel.includes("/") ? rel.slice(0, rel.lastIndexOf("/")) : "";
      return {
        id: f.id,
        title: f.title,
        content: f.content,
        folder_path: folder,
        tags: f.tags,
        pinned: f.pinned,
        created_by: f.created_by,
        content_hash: `h:${f.content}`,
      };
    },
    state: async (): Promise<KeDiskState> => {
      this.calls.push(["state", null]);
      const out: KeDiskState = {};
      this.index.clear();
      for (const [rel, f] of this.files) {
        if (!f.id) continue;
        out[f.id] = { path: this.abs(rel), rel_path: rel, mtime: f.mtime };
        this.index.set(f.id, rel);
      }
      return out;
    },
    syncAll: async (entries: readonly KeDiskWrite[]) => {
      this.calls.push(["syncAll", entries]);
      for (const e of entries) this.index.set(e.id, this.place(e.title, e.folder_path, { ...e, id: e.id }));
      return entries.length;
    },
    deleteById: async (keId: string) => {
      this.calls.push(["deleteById", keId]);
      const rel = this.index.get(keId);
      this.index.delete(keId);
      if (rel) this.files.delete(rel);
      return true;
    },
    deleteRel: async (relPath: string) => {
      this.calls.push(["deleteRel", relPath]);
      this.files.delete(relPath);
      return true;
    },
    idByPath: async (absPath: string) => {
      const rel = this.rel(absPath);
      for (const [id, r] of this.index) if (r === rel) return id;
      return null;
    },
    ensureFolder: async (folderPath: string) => this.calls.push(["ensureFolder", folderPath]),
    renameFolder: async (oldPath: string, newPath: string) => this.calls.push(["renameFolder", [oldPath, newPath]]),
    deleteFolder: async (folderPath: string) => this.calls.push(["deleteFolder", folderPath]),
  };
}

/** The cloud's knowledge store; `onChange` hears what "knowledge_changed" would announce. */
class FakeCloud {
  entries = new Map<string, KnowledgeEntry>();
  folders: KnowledgeFolder[] = [];
  skills: SkillPack[] = [];
  calls: Array<[string, unknown]> = [];
  inFlightGets = 0;
  getBatches: number[] = [];
  failList = false;
  /** A cloud that answers every page with the first one, as one that ignores `offset` would. */
  ignoreOffset = false;
  onChange: (p: KnowledgeChangedPayload) => void = () => undefined;
  private n = 0;

  api: MirrorCloud = {
    list: async (limit: number, offset = 0) => {
      this.calls.push(["list", limit]);
      if (this.failList) throw new Error("API 500: down");
      const from = this.ignoreOffset ? 0 : offset;
      return [...this.entries.values()].slice(from, from + limit);
    },
    get: async (id: string) => {
      this.calls.push(["get", id]);
      this.inFlightGets++;
      if (this.inFlightGets === 1) this.getBatches.push(0);
      this.getBatches[this.getBatches.length - 1]!++;
      await new Promise((r) => setTimeout(r, 1));
      this.inFlightGets--;
      return this.entries.get(id) ?? null;
    },
    listFolders: async () => {
      this.calls.push(["listFolders", null]);
      return [...this.folders];
    },
    createFolder: async (name: string, parent: string | null) => {
      this.calls.push(["createFolder", { name, parent }]);
      const f = { id: `kf${++this.n}`, name, parent_folder_id: parent };
      this.folders.push(f);
      return f;
    },
    create: async (body) => {
      this.calls.push(["create", body]);
      const e: KnowledgeEntry = { id: `ke${++this.n}`, ...body, wikilinks: [] } as KnowledgeEntry;
      this.entries.set(e.id, e);
      return e;
    },
    update: async (id: string, body: Record<string, unknown>) => {
      this.calls.push(["update", { id, body }]);
      const e = this.entries.get(id);
      if (!e) throw new Error("API 404: gone");
      Object.assign(e, body, { updated_at: new Date().toISOString() });
      setTimeout(() => this.onChange({ action: "updated", entry_id: id }), 0);
      return e;
    },
    remove: async (id: string) => {
      this.calls.push(["remove", id]);
      this.entries.delete(id);
    },
    listSkills: async () => {
      this.calls.push(["listSkills", null]);
      return this.skills;
    },
    getSkill: async (id: string) => {
      this.calls.push(["getSkill", id]);
      return this.skills.find((s) => s.id === id) ?? null;
    },
  };
  seed(n: number, f: (i: number) => Partial<KnowledgeEntry> = () => ({})) {
    for (let i = 1; i <= n; i++) this.entries.set(`e${i}`, { id: `e${i}`, title: `Entry ${i}`, content: `body ${i}`, ...f(i) });
  }
  names(kind: string) {
    return this.calls.filter(([k]) => k === kind).map(([, v]) => v);
  }
}

class FakeSkills {
  calls: Array<[string, unknown]> = [];
  api: MirrorSkills = {
    sync: async (s: SkillDiskRecord) => this.calls.push(["sync", s.slug]),
    syncAll: async (list: readonly SkillDiskRecord[]) => this.calls.push(["syncAll", list.map((s) => s.slug)]),
    remove: async (slug: string) => this.calls.push(["remove", slug]),
  };
}

function world(opts: { desktop?: boolean; grace?: number } = {}) {
  const disk = new FakeDisk();
  const cloud = new FakeCloud();
  const skills = new FakeSkills();
  const logs: unknown[][] = [];
  let listener: ((c: KeFileChange) => void) | null = null;
  const mirror = createKnowledgeMirror({
    cloud: cloud.api,
    disk: disk.api,
    skills: skills.api,
    listen: async (h) => {
      listener = h;
      return () => undefined;
    },
    isDesktop: () => opts.desktop ?? true,
    wait: (ms) => new Promise((r) => setTimeout(r, opts.grace ?? Math.min(ms, 30))),
    log: (...a) => logs.push(a),
  });
  return { disk, cloud, skills, mirror, logs, fire: (c: KeFileChange) => listener?.(c) };
}

const settle = (ms = 80) => new Promise((r) => setTimeout(r, ms));

describe("folder paths and file names", () => {
  const folders: KnowledgeFolder[] = [
    { id: "a", name: "A", parent_folder_id: null },
    { id: "b", name: "B", parent_folder_id: "a" },
    { id: "x", name: "X", parent_folder_id: "y" },
    { id: "y", name: "Y", parent_folder_id: "x" },
    { id: "o", name: "Orphan", parent_folder_id: "missing" },
  ];
  it.each([
    ["b", "A/B"],
    ["a", "A"],
    [null, ""],
    ["x", "Y/X"],
    ["o", "Orphan"],
    ["nope", ""],
  ])("folder %s is at %j", (id, path) => expect(folderPathOf(folders, id)).toBe(path));

  it.each([
    ["Q1: plan", "Work", "Work/Q1- plan.md"],
    ['a/b\\c*d?e<f>g|h"i', "", "a-b-c-d-e-f-g-h-i.md"],
    ["  -edge-  ", "A/B", "A/B/edge.md"],
    ["???", "", "Untitled.md"],
  ])("%j in %j is expected at %j", (title, folder, rel) => expect(expectedFilePath(title, folder)).toBe(rel));
});

describe("cloud to disk", () => {
  it("writes a created entry under its full folder path with its front matter", async () => {
    const { cloud, disk, mirror } = world();
    cloud.folders = [
      { id: "w", name: "Work", parent_folder_id: null },
      { id: "p", name: "Plans", parent_folder_id: "w" },
    ];
    cloud.entries.set("e1", { id: "e1", title: "Q1: plan", content: "Ship", folder_id: "p", tags: ["t"], created_by_agent_name: null });
    await mirror.syncKnowledgeEventToDisk({ action: "created", entry_id: "e1" });
    expect(disk.calls).toEqual([
      [
        "write",
        {
          title: "Q1: plan",
          content: "Ship",
          folderPath: "Work/Plans",
          front: { id: "e1", tags: ["t"], pinned: false, created_by: "User", wikilinks: [] },
        },
      ],
    ]);
    expect(disk.byId("e1")).toEqual(["Work/Plans/Q1- plan.md"]);
  });

  it("moves the files of moved entries, fetching the folders once", async () => {
    const { cloud, disk, mirror } = world();
    cloud.folders = [{ id: "w", name: "Work", parent_folder_id: null }];
    cloud.seed(2);
    await mirror.syncKnowledgeEventToDisk({ action: "created", entry_id: "e1" });
    cloud.entries.get("e1")!.folder_id = "w";
    cloud.entries.get("e2")!.folder_id = "w";
    cloud.calls = [];
    await mirror.syncKnowledgeEventToDisk({ action: "entries_moved", entry_ids: ["e1", "gone", "e2"] });
    expect(cloud.names("listFolders")).toHaveLength(1);
    expect(disk.byId("e1")).toEqual(["Work/Entry 1.md"]);
    expect(disk.byId("e2")).toEqual(["Work/Entry 2.md"]);
  });

  it.each<[KnowledgeChangedPayload, Array<[string, unknown]>]>([
    [{ action: "deleted", entry_id: "e9" }, [["deleteById", "e9"]]],
    [{ action: "folder_created", folder_name: "New" }, [["ensureFolder", "New"]]],
    [{ action: "folder_renamed", old_name: "Old", folder_name: "New" }, [["renameFolder", ["Old", "New"]]]],
    [{ action: "folder_deleted", folder_name: "Gone" }, [["deleteFolder", "Gone"]]],
    [{ action: "folder_renamed", folder_name: "New" }, []],
    [{ action: "created" }, []],
    [{ action: "something_else", entry_id: "e1" }, []],
    [{}, []],
  ])("%j touches the disk with %j", async (payload, calls) => {
    const { disk, mirror } = world();
    await mirror.syncKnowledgeEventToDisk(payload);
    expect(disk.calls).toEqual(calls);
  });

  it("names a nested folder by its path when the event carries its id", async () => {
    const { cloud, disk, mirror } = world();
    cloud.folders = [
      { id: "a", name: "A", parent_folder_id: null },
      { id: "b", name: "Renamed", parent_folder_id: "a" },
    ];
    await mirror.syncKnowledgeEventToDisk({ action: "folder_renamed", folder_id: "b", old_name: "B", folder_name: "Renamed" });
    await mirror.syncKnowledgeEventToDisk({ action: "folder_created", folder_id: "b", folder_name: "Renamed" });
    cloud.folders = [cloud.folders[0]!];
    await mirror.syncKnowledgeEventToDisk({ action: "folder_deleted", folder_id: "b", folder_name: "Renamed" });
    expect(disk.calls).toEqual([
      ["renameFolder", ["A/B", "A/Renamed"]],
      ["ensureFolder", "A/Renamed"],
      ["deleteFolder", "A/Renamed"],
    ]);
  });

  it("leaves the disk alone for an entry that no longer exists, and does nothing outside the desktop app", async () => {
    const a = world();
    await a.mirror.syncKnowledgeEventToDisk({ action: "updated", entry_id: "gone" });
    expect(a.disk.calls).toEqual([]);
    const b = world({ desktop: false });
    b.cloud.seed(1);
    await b.mirror.syncKnowledgeEventToDisk({ action: "created", entry_id: "e1" });
    await b.mirror.reconcileKnowledgeDisk();
    await b.mirror.syncAllSkillsToDisk();
    expect(b.disk.calls).toEqual([]);
    expect(b.cloud.calls).toEqual([]);
  });
});

describe("reconcile", () => {
  it("fetches 25 entries needing writes in batches of 10, 10 and 5 and writes them in one call", async () => {
    const { cloud, disk, mirror } = world();
    cloud.seed(25);
    await mirror.reconcileKnowledgeDisk();
    expect(cloud.getBatches).toEqual([10, 10, 5]);
    const syncs = disk.calls.filter(([k]) => k === "syncAll");
    expect(syncs).toHaveLength(1);
    expect((syncs[0]![1] as KeDiskWrite[]).map((e) => e.id)).toEqual([...Array(25)].map((_, i) => `e${i + 1}`));
  });

  it("rewrites only entries that are missing, newer or misplaced", async () => {
    const { cloud, disk, mirror } = world();
    cloud.folders = [{ id: "w", name: "Work", parent_folder_id: null }];
    const old = new Date((disk.clock - 100) * 1000).toISOString();
    const newer = new Date((disk.clock + 100) * 1000).toISOString();
    cloud.entries.set("ok", { id: "ok", title: "Q1: plan", folder_id: "w", updated_at: old });
    cloud.entries.set("edge", { id: "edge", title: "-edge-", updated_at: old });
    cloud.entries.set("new", { id: "new", title: "Fresh", updated_at: newer });
    cloud.entries.set("moved", { id: "moved", title: "Moved", folder_id: "w" });
    cloud.entries.set("absent", { id: "absent", title: "Absent" });
    disk.put("Work/Q1- plan.md", { id: "ok" });
    disk.put("edge.md", { id: "edge" });
    disk.put("Fresh.md", { id: "new" });
    disk.put("Moved.md", { id: "moved" });
    await mirror.reconcileKnowledgeDisk();
    expect(cloud.names("get")).toEqual(["new", "moved", "absent"]);
  });

  it("deletes files of ids the cloud does not list, by their relative path", async () => {
    const { cloud, disk, mirror } = world();
    cloud.seed(1);
    disk.put("Entry 1.md", { id: "e1" });
    disk.put("Stray.md", { id: "stray" });
    disk.put("Mine.md", { id: null });
    await mirror.reconcileKnowledgeDisk();
    expect(disk.calls.filter(([k]) => k === "deleteRel")).toEqual([["deleteRel", "Stray.md"]]);
    expect([...disk.files.keys()].sort()).toEqual(["Entry 1.md", "Mine.md"]);
  });

  it.each([
    ["an empty cloud list", (c: FakeCloud) => void c],
    ["a failed list", (c: FakeCloud) => (c.failList = true)],
    [
      "a cloud that answers every page with the first",
      (c: FakeCloud) => {
        c.seed(1000);
        c.ignoreOffset = true;
      },
    ],
  ])("deletes nothing on disk after %s", async (_, arrange) => {
    const { cloud, disk, mirror } = world();
    arrange(cloud);
    for (let i = 1; i <= 1000; i++) disk.put(`Entry ${i}.md`, { id: `e${i}`, mtime: disk.clock + 10_000 });
    disk.put("Beyond the page.md", { id: "e1001" });
    await mirror.reconcileKnowledgeDisk();
    expect(disk.calls.filter(([k]) => k === "deleteRel" || k === "deleteById")).toEqual([]);
    expect(disk.files.has("Beyond the page.md")).toBe(true);
    expect(disk.calls.filter(([k]) => k === "syncAll")).toEqual([]);
  });
});

describe("reconcile beyond one page", () => {
  it("mirrors every entry of a list longer than a page and deletes what none of the pages holds", async () => {
    const { cloud, disk, mirror } = world();
    cloud.seed(2 * RECONCILE_LIST_LIMIT + 500);
    disk.put("Entry 2400.md", { id: "e2400", mtime: disk.clock + 10_000 });
    disk.put("Gone.md", { id: "gone" });
    await mirror.reconcileKnowledgeDisk();
    expect(cloud.calls.filter(([k]) => k === "list")).toHaveLength(3);
    const written = disk.calls.filter(([k]) => k === "syncAll").flatMap(([, v]) => (v as KeDiskWrite[]).map((e) => e.id));
    expect(written).toHaveLength(2 * RECONCILE_LIST_LIMIT + 499);
    expect(written).not.toContain("e2400");
    expect(disk.calls.filter(([k]) => k === "deleteRel")).toEqual([["deleteRel", "Gone.md"]]);
  });

  it("reads one empty page after a cloud of exactly one page, then deletes strays", async () => {
    const { cloud, disk, mirror } = world();
    cloud.seed(RECONCILE_LIST_LIMIT);
    disk.put("Beyond.md", { id: "beyond" });
    await mirror.reconcileKnowledgeDisk();
    expect(cloud.calls.filter(([k]) => k === "list")).toHaveLength(2);
    expect(disk.calls.filter(([k]) => k === "deleteRel")).toEqual([["deleteRel", "Beyond.md"]]);
  });
});

describe("disk to cloud", () => {
  it("creates folders A and B, the entry inside B, then stamps the new id into the file", async () => {
    const { cloud, disk, mirror } = world();
    disk.put("A/B/Notes.md", { content: "hello", tags: ["x"], pinned: true });
    await mirror.syncDiskChangeToCloud({ path: "A/B/Notes.md", abs_path: disk.abs("A/B/Notes.md"), action: "created" });
    expect(cloud.calls.filter(([k]) => k !== "listFolders")).toEqual([
      ["createFolder", { name: "A", parent: null }],
      ["createFolder", { name: "B", parent: "kf1" }],
      ["create", { title: "Notes", content: "hello", tags: ["x"], folder_id: "kf2" }],
    ]);
    expect(disk.files.get("A/B/Notes.md")).toMatchObject({ id: "ke3", content: "hello", pinned: true, tags: ["x"] });
  });

  it("reuses folders that exist, matching names exactly and by parent", async () => {
    const { cloud, disk, mirror } = world();
    cloud.folders = [
      { id: "top-b", name: "B", parent_folder_id: null },
      { id: "a", name: "A", parent_folder_id: null },
      { id: "lower-b", name: "b", parent_folder_id: "a" },
    ];
    disk.put("A/B/n.md", {});
    await mirror.syncDiskChangeToCloud({ path: "A/B/n.md", abs_path: disk.abs("A/B/n.md"), action: "created" });
    expect(cloud.names("createFolder")).toEqual([{ name: "B", parent: "a" }]);
  });

  it("stamps what the file holds after the entry is made, never an older read", async () => {
    const { cloud, disk, mirror } = world();
    disk.put("Draft.md", { content: "first" });
    const create = cloud.api.create;
    cloud.api.create = async (body) => {
      disk.files.get("Draft.md")!.content = "second, typed meanwhile";
      return create(body);
    };
    await mirror.syncDiskChangeToCloud({ path: "Draft.md", abs_path: disk.abs("Draft.md"), action: "created" });
    expect(disk.files.get("Draft.md")).toMatchObject({ id: "ke1", content: "second, typed meanwhile" });
    expect(cloud.entries.get("ke1")).toMatchObject({ content: "second, typed meanwhile" });
  });

  it("creates a new file once even when it is saved again before the entry exists", async () => {
    const { cloud, disk, mirror } = world();
    disk.put("Twice.md", { content: "v1" });
    const change = { path: "Twice.md", abs_path: disk.abs("Twice.md"), action: "created" };
    await Promise.all([mirror.syncDiskChangeToCloud(change), mirror.syncDiskChangeToCloud({ ...change, action: "modified" })]);
    expect(cloud.names("create")).toHaveLength(1);
    expect(cloud.names("update")).toEqual([{ id: "ke1", body: { content: "v1", title: "Twice" } }]);
  });

  it("sends only the title and text of an edited file, and logs a failed creation", async () => {
    const { cloud, disk, mirror, logs } = world();
    cloud.seed(1, () => ({ tags: ["keep"], pinned: true }));
    disk.put("Renamed title.md", { id: "e1", content: "edited", tags: ["changed"], pinned: false });
    await mirror.syncDiskChangeToCloud({ path: "Renamed title.md", abs_path: disk.abs("Renamed title.md"), action: "modified" });
    expect(cloud.names("update")).toEqual([{ id: "e1", body: { content: "edited", title: "Renamed title" } }]);
    expect(cloud.entries.get("e1")).toMatchObject({ tags: ["keep"], pinned: true });

    disk.put("x.md", {});
    cloud.api.create = async () => Promise.reject(new Error("API 500: nope"));
    await mirror.syncDiskChangeToCloud({ path: "x.md", abs_path: disk.abs("x.md"), action: "created" });
    expect(logs[0]?.[0]).toBe("[disk→app] Failed to create KE from file:");
  });

  it.each([
    ["CRLF lines", "---\r\nid: ke9\r\ntags: []\r\n---\r\nbody", false],
    ["a byte order mark", "\uFEFF---\nid: ke9\n---\nbody", false],
    ["no closing line", "---\nid: ke9\nbody", false],
    ["a rule further down", "Intro\n---\nmore", true],
  ])("a file whose header has %s is created only when it has no unread header", async (_what, content, creates) => {
    const { cloud, disk, mirror, logs } = world();
    disk.put("Odd.md", { content });
    await mirror.syncDiskChangeToCloud({ path: "Odd.md", abs_path: disk.abs("Odd.md"), action: "modified" });
    expect(cloud.names("create")).toHaveLength(creates ? 1 : 0);
    if (!creates) {
      // Left exactly as the user wrote it, and said so in the log.
      expect(disk.files.get("Odd.md")).toMatchObject({ id: null, content });
      expect(disk.calls.filter(([k]) => k === "write")).toEqual([]);
      expect(logs[0]).toEqual(["[disk→app] Left a file whose front matter could not be read:", "Odd.md"]);
    }
  });

  it("ignores files that are not markdown", async () => {
    const { cloud, disk, mirror } = world();
    disk.put("notes.txt", {});
    await mirror.syncDiskChangeToCloud({ path: "notes.txt", abs_path: disk.abs("notes.txt"), action: "created" });
    await mirror.syncDiskChangeToCloud({ path: "notes.txt", abs_path: disk.abs("notes.txt"), action: "removed" });
    expect(cloud.calls).toEqual([]);
  });

  it.each(["removed", "modified"])("deletes the entry of a file that is really gone (%s), once the grace has passed", async (action) => {
    const { cloud, disk, mirror } = world();
    cloud.seed(1);
    await disk.api.write("Entry 1", "body 1", "", { id: "e1", tags: [], pinned: false, created_by: "User", wikilinks: [] });
    disk.files.delete("Entry 1.md");
    await mirror.syncDiskChangeToCloud({ path: "Entry 1.md", abs_path: disk.abs("Entry 1.md"), action });
    expect(cloud.names("remove")).toEqual(["e1"]);
  });

  it.each([
    ["removed first", [0, 1], "removed"],
    ["created first", [1, 0], "removed"],
    ["the old path reported as modified", [0, 1], "modified"],
  ])("keeps a renamed and moved file's entry (%s), with its new title and folder", async (_, order, oldAction) => {
    const { cloud, disk, mirror } = world();
    cloud.folders = [{ id: "w", name: "Work", parent_folder_id: null }];
    cloud.seed(1);
    await disk.api.write("Entry 1", "body 1", "", { id: "e1", tags: [], pinned: false, created_by: "User", wikilinks: [] });
    const events = disk.userRename("Entry 1.md", "Work/Better name.md");
    events[0]!.action = oldAction;
    await Promise.all(order.map((i) => mirror.syncDiskChangeToCloud(events[i]!)));
    expect(cloud.names("remove")).toEqual([]);
    expect(cloud.entries.get("e1")).toMatchObject({ title: "Better name", folder_id: "w" });
    await mirror.reconcileKnowledgeDisk();
    expect(disk.byId("e1")).toEqual(["Work/Better name.md"]);
  });

  it("loses no entry over 100 renames in a row, with the cloud's own announcements coming back", async () => {
    const { cloud, disk, mirror, fire } = world({ grace: 25 });
    cloud.folders = [
      { id: "f1", name: "One", parent_folder_id: null },
      { id: "f2", name: "Two", parent_folder_id: null },
    ];
    cloud.seed(10);
    await mirror.listenForKnowledgeFileChanges();
    cloud.onChange = (p) => void mirror.syncKnowledgeEventToDisk(p);
    await mirror.reconcileKnowledgeDisk();
    await settle();
    let seed = 7;
    const rand = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
    for (let i = 0; i < 100; i++) {
      const id = `e${rand(10) + 1}`;
      const [from] = disk.byId(id);
      if (!from) continue;
      const folder = ["", "One/", "Two/"][rand(3)]!;
      const events = disk.userRename(from, `${folder}Renamed ${i}.md`);
      if (rand(2)) events.reverse();
      for (const e of events) fire(e);
      await new Promise((r) => setTimeout(r, rand(4)));
    }
    await settle(400);
    await mirror.reconcileKnowledgeDisk();
    await settle(200);
    expect(cloud.names("remove")).toEqual([]);
    expect(cloud.entries.size).toBe(10);
    for (const id of cloud.entries.keys()) expect(disk.byId(id).length).toBeGreaterThan(0);
  });
});

describe("skills to disk", () => {
  const pack = (id: string, slug: string | null): SkillPack => ({
    id,
    slug,
    name: `Pack ${id}`,
    documents: [{ title: "Doc" }],
    tools: [{ name: "t" }],
  });

  it("writes every pack with a safe slug in one call, and nothing for an empty list", async () => {
    const { cloud, skills, mirror } = world();
    cloud.skills = [pack("1", "ok-pack_1"), pack("2", "../escape"), pack("3", "Upper"), pack("4", null)];
    await mirror.syncAllSkillsToDisk();
    expect(skills.calls).toEqual([["syncAll", ["ok-pack_1"]]]);
    cloud.skills = [pack("2", "../escape")];
    await mirror.syncAllSkillsToDisk();
    expect(skills.calls).toHaveLength(1);
  });

  it.each([
    [{ action: "deleted", slug: "old-pack" }, [["remove", "old-pack"]], []],
    [{ action: "deleted", slug: "../../etc" }, [], []],
    [{ action: "updated", skill_pack_id: "1" }, [["sync", "good"]], ["1"]],
    [{ action: "updated", pack_id: "2" }, [], ["2"]],
    [{ action: "updated" }, [], []],
  ])("a skill_packs_changed event %j writes %j", async (payload, diskCalls, fetched) => {
    const { cloud, skills, mirror } = world();
    cloud.skills = [pack("1", "good"), pack("2", "bad slug")];
    await mirror.syncSkillPackEventToDisk(payload);
    expect(skills.calls).toEqual(diskCalls);
    expect(cloud.names("getSkill")).toEqual(fetched);
  });
});
