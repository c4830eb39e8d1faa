import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contentHash, createFolderWatcher, listTree, MAX_DEPTH, type WatcherDeps } from "./folderWatcher";

type Tree = { [name: string]: string | Tree | { link: string } };

/** A fake disk: folders are objects, files are their text, `{link}` is a symbolic link. */
function disk(root: string, tree: Tree) {
  const at = (path: string): Tree | string | undefined => {
    if (path === root) return tree;
    if (!path.startsWith(`${root}/`)) return undefined;
    let node: Tree | string | { link: string } | undefined = tree;
    for (const part of path.slice(root.length + 1).split("/")) {
      if (!node || typeof node === "string" || "link" in node) return undefined;
      node = (node as Tree)[part];
      if (node && typeof node === "object" && "link" in node) node = at(node.link as string);
    }
    return node as Tree | string | undefined;
  };
  const reads: string[] = [];
  const deps: Partial<WatcherDeps> = {
    readDir: async (path) => {
      reads.push(path);
      const node = at(path);
      if (!node || typeof node === "string") throw new Error("not a folder");
      return Object.entries(node).map(([name, v]) => ({
        name,
        isDirectory: typeof v === "object" && !("link" in v),
        isFile: typeof v === "string",
        isSymlink: typeof v === "object" && "link" in v,
      }));
    },
    readTextFile: async (path) => {
      const node = at(path);
      if (typeof node !== "string") throw new Error("no file");
      return node;
    },
    readFile: async (path) => new TextEncoder().encode(String(at(path) ?? "")),
    isPathAccessible: async (path) => path === root || path.startsWith(`${root}/`),
  };
  return { deps, reads, tree };
}

const FOLDER = { id: "f1", path: "/home/u/Docs", label: "Docs" };

function watcher(d: ReturnType<typeof disk>, folders: unknown[] = [FOLDER], opts: { failPost?: () => boolean } = {}) {
  const posts: Array<{ id: string; delta: unknown }> = [];
  const w = createFolderWatcher({
    ...d.deps,
    listFolders: async () => ({ folders }),
    syncDelta: async (id, delta) => {
      if (opts.failPost?.()) throw new Error("502");
      posts.push({ id, delta });
    },
    token: () => "jwt",
    invalidate: () => undefined,
    now: () => 0,
  });
  return { w, posts };
}

beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("the content hash", () => {
  it.each([
    ["abc", "22ci"],
    ["1234", "wcoy"],
    ["", "0"],
    // Wraps to the lowest 32-bit value and keeps its sign.
    ["polygenelubricants", "-zik0zk"],
  ])("%j hashes to %s", (text, hash) => expect(contentHash(text)).toBe(hash));
});

describe("a sweep", () => {
  it("sends the difference between two sweeps, with the text of new files, and logs the counts", async () => {
    const d = disk("/home/u/Docs", { "b.txt": "old", notes: {} });
    const { w, posts } = watcher(d);
    await w.sweep();
    expect(posts).toEqual([]);
    (d.tree.notes as Tree)["a.md"] = "hi";
    d.tree[".env"] = "SECRET=1";
    d.tree["Thumbs.db"] = "x";
    delete d.tree["b.txt"];
    await w.sweep();
    expect(posts).toEqual([
      {
        id: "f1",
        delta: {
          added: [
            { relative_path: "notes/a.md", file_name: "a.md", file_type: "md", size_bytes: 0, content_text: "hi", content_hash: "2kh" },
          ],
          changed: [],
          deleted_paths: ["b.txt"],
        },
      },
    ]);
    expect(console.info).toHaveBeenCalledWith("[folder-watcher] Docs: +1 ~0 -1");
    await w.sweep();
    expect(posts).toHaveLength(1);
  });

  it("sends no text for a file over the cap, and pdf bytes with the hash of their count", async () => {
    const d = disk("/home/u/Docs", {});
    const { w, posts } = watcher(d);
    await w.sweep();
    d.tree["big.md"] = "x".repeat(100_001);
    d.tree["r.pdf"] = "%PDF";
    await w.sweep();
    const added = (posts[0]!.delta as { added: Array<Record<string, unknown>> }).added;
    expect(added.find((r) => r.file_name === "big.md")).toEqual({
      relative_path: "big.md",
      file_name: "big.md",
      file_type: "md",
      size_bytes: 0,
    });
    expect(added.find((r) => r.file_name === "r.pdf")).toMatchObject({ content_b64: btoa("%PDF"), content_hash: contentHash("4") });
  });

  it("after a failed upload the next sweep sends the same difference", async () => {
    const d = disk("/home/u/Docs", {});
    let fail = true;
    const { w, posts } = watcher(d, [FOLDER], { failPost: () => fail });
    await w.sweep();
    d.tree["a.txt"] = "one";
    await w.sweep();
    expect(posts).toEqual([]);
    fail = false;
    await w.sweep();
    expect(posts).toEqual([
      {
        id: "f1",
        delta: {
          added: [
            {
              relative_path: "a.txt",
              file_name: "a.txt",
              file_type: "txt",
              size_bytes: 0,
              content_text: "one",
              content_hash: contentHash("one"),
            },
          ],
          changed: [],
          deleted_paths: [],
        },
      },
    ]);
  });

  it("never reads a root outside the granted folders", async () => {
    const d = disk("/home/u/Docs", { "a.txt": "x" });
    const { w, posts } = watcher(d, [{ id: "f2", path: "/etc", label: "System" }, FOLDER]);
    await w.sweep();
    d.tree["b.txt"] = "y";
    await w.sweep();
    expect(d.reads.every((p) => p.startsWith("/home/u/Docs"))).toBe(true);
    expect(posts.map((p) => p.id)).toEqual(["f1"]);
  });

  it("a folder the user revokes reports its files deleted once, and is not read again until allowed", async () => {
    const d = disk("/home/u/Docs", { "a.txt": "x", notes: { "b.md": "y" } });
    let allowed = true;
    d.deps.isPathAccessible = async () => allowed;
    const { w, posts } = watcher(d);
    await w.sweep();
    allowed = false;
    const readsBefore = d.reads.length;
    await w.sweep();
    await w.sweep();
    expect(d.reads.length).toBe(readsBefore);
    expect(posts).toEqual([{ id: "f1", delta: { added: [], changed: [], deleted_paths: ["a.txt", "notes/b.md"] } }]);
    // Allowed again: its files are added back.
    allowed = true;
    await w.sweep();
    expect((posts[1]!.delta as { added: Array<{ relative_path: string }> }).added.map((r) => r.relative_path)).toEqual([
      "a.txt",
      "notes/b.md",
    ]);
  });

  it("nothing happens without a token or while paused", async () => {
    const d = disk("/home/u/Docs", {});
    const listFolders = vi.fn(async () => [FOLDER]);
    const w = createFolderWatcher({ ...d.deps, listFolders, token: () => null, syncDelta: async () => undefined });
    await w.sweep();
    const w2 = createFolderWatcher({ ...d.deps, listFolders, token: () => "t", syncDelta: async () => undefined });
    w2.pause();
    await w2.sweep();
    expect(listFolders).not.toHaveBeenCalled();
  });

  it("asks for the folder list again when the token changes or the folders changed", async () => {
    const d = disk("/home/u/Docs", {});
    let token = "a";
    let now = 0;
    const listFolders = vi.fn(async () => [FOLDER]);
    const w = createFolderWatcher({ ...d.deps, listFolders, token: () => token, now: () => now, syncDelta: async () => undefined });
    await w.sweep();
    now = 299_999;
    await w.sweep();
    expect(listFolders).toHaveBeenCalledTimes(1);
    token = "b";
    await w.sweep();
    w.dropCache();
    await w.sweep();
    expect(listFolders).toHaveBeenCalledTimes(3);
  });
});

describe("listing a tree", () => {
  it("skips links and ends in a loop of folders", async () => {
    const tree: Tree = { a: { "x.md": "1" } };
    (tree.a as Tree).loop = { link: "/r" };
    const d = disk("/r", tree);
    const files = await listTree("/r", d.deps.readDir!);
    expect([...files.keys()]).toEqual(["a/x.md"]);
  });

  it("stops descending at the depth cap", async () => {
    const tree: Tree = {};
    let node = tree;
    for (let i = 0; i < MAX_DEPTH + 5; i++) {
      node[`f${i}.txt`] = "x";
      node.d = {};
      node = node.d as Tree;
    }
    const d = disk("/r", tree);
    const files = await listTree("/r", d.deps.readDir!);
    expect(files.size).toBe(MAX_DEPTH + 1);
  });
});

describe("files changed in place", () => {
  /** One folder of files whose listing gives sizes and last changes when `stamped`. */
  function stampedDisk(stamped: boolean) {
    const files: Record<string, { text: string; at: number }> = { "a.md": { text: "one", at: 1000 }, "b.md": { text: "two", at: 1000 } };
    const deps: Partial<WatcherDeps> = {
      readDir: async () =>
        Object.entries(files).map(([name, f]) => ({
          name,
          isDirectory: false,
          isFile: true,
          isSymlink: false,
          ...(stamped ? { size: f.text.length, modifiedMs: f.at } : {}),
        })),
      readTextFile: async (path) => files[path.slice("/r/".length)]!.text,
      isPathAccessible: async () => true,
    };
    return { files, deps };
  }

  it.each<[string, boolean, (f: Record<string, { text: string; at: number }>) => void, string[]]>([
    ["the same size written later", true, (f) => (f["a.md"] = { text: "ONE", at: 2000 }), ["a.md"]],
    ["a new size", true, (f) => (f["b.md"] = { text: "twelve", at: 1000 }), ["b.md"]],
    ["nothing", true, () => undefined, []],
    ["a listing without sizes or times", false, (f) => (f["a.md"] = { text: "ONE", at: 2000 }), []],
  ])("%s is sent as changed with its text: %j", async (_what, stamped, edit, paths) => {
    const d = stampedDisk(stamped);
    const { w, posts } = watcher({ deps: d.deps, reads: [], tree: {} }, [{ id: "f1", path: "/r", label: "R" }]);
    await w.sweep();
    edit(d.files);
    await w.sweep();
    const changed = (posts[0]?.delta as { changed: Array<Record<string, unknown>> } | undefined)?.changed ?? [];
    expect(changed.map((r) => r.relative_path)).toEqual(paths);
    for (const r of changed) {
      const f = d.files[r.relative_path as string]!;
      expect(r).toEqual({
        relative_path: r.relative_path,
        file_name: r.relative_path,
        file_type: "md",
        size_bytes: f.text.length,
        content_text: f.text,
        content_hash: contentHash(f.text),
      });
    }
  });
});
