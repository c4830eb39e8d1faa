import { zipSync, strToU8 } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  arrivalsCount,
  expandIntake,
  fileKindOf,
  foldArrivals,
  foldedLine,
  IDLE_BATCH,
  intakeFromFileList,
  setUploadApi,
  uploadButtonLabel,
  uploadOutcome,
  useBrainUploadStore,
  type ArrivalItem,
  type IntakeItem,
  type UploadApi,
} from "./brainUpload";

const zipFile = (name: string, entries: Record<string, string>) =>
  new File([zipSync(Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, strToU8(v)]))) as BlobPart], name, {
    type: "application/zip",
  });
const file = (name: string, text = "x") => new File([text], name);
const paths = (items: IntakeItem[]) => items.map((i) => [...i.path, i.file.name].join(" / "));

describe("expandIntake", () => {
  it.each([
    ["notes.zip", { "notes/a.md": "a", "notes/b/c.md": "c" }, ["notes / a.md", "notes / b / c.md"]],
    ["mix.zip", { "a.md": "a", "docs/b.md": "b" }, ["mix / a.md", "mix / docs / b.md"]],
    ["x.zip", { "../evil.txt": "!", "/etc/x": "!", "ok/.DS_Store": "", "ok/fine.md": "f", "folder/": "" }, ["ok / fine.md"]],
  ])("unpacks %s", async (name, entries, expected) => {
    const r = await expandIntake([{ file: zipFile(name, entries), path: [] }]);
    expect(paths(r.items)).toEqual(expected);
  });

  it("counts unsafe entries as skipped and marks an unreadable archive broken", async () => {
    const r = await expandIntake([{ file: zipFile("x.zip", { "../evil.txt": "!", "a.md": "a" }), path: [] }]);
    expect(r.skipped).toBe(1);
    const broken = await expandIntake([{ file: new File(["not a zip"], "bad.zip"), path: [] }]);
    expect(broken.items).toHaveLength(1);
    expect(broken.items[0]!.broken).toBe(true);
  });

  it("drops clutter and uploads an archive inside a folder as it is", async () => {
    const r = await expandIntake([
      { file: file("a.jpg"), path: ["Trip"] },
      { file: file(".DS_Store"), path: ["Trip"] },
      { file: file("Thumbs.db"), path: ["Trip"] },
      { file: file("x.md"), path: ["__MACOSX"] },
      { file: zipFile("inner.zip", { "a.md": "a" }), path: ["Trip"] },
    ]);
    expect(paths(r.items)).toEqual(["Trip / a.jpg", "Trip / inner.zip"]);
  });
});

describe("labels and folding", () => {
  it.each([
    [{ name: "a.PNG" }, "image"],
    [{ name: "x", type: "audio/ogg" }, "audio"],
    [{ name: "clip.mkv" }, "video"],
    [{ name: "x", type: "application/pdf" }, "document"],
    [{ name: "notes.markdown" }, "document"],
    [{ name: "a.bin" }, "file"],
  ])("fileKindOf(%o) = %s", (f, kind) => expect(fileKindOf(f)).toBe(kind));

  it.each([
    [{ phase: "done", total: 1, done: 1, failed: 0 }, "She has it — watch it arrive.", "Upload files & folders"],
    [{ phase: "done", total: 4, done: 4, failed: 0 }, "She has all 4 — watch them arrive.", "Upload files & folders"],
    [{ phase: "done", total: 3, done: 2, failed: 1 }, "2 of 3 arrived — 1 didn't.", "Upload files & folders"],
    [{ phase: "error", total: 1, done: 0, failed: 1 }, "That didn't upload.", "Upload files & folders"],
    [{ phase: "error", total: 5, done: 0, failed: 5 }, "None of the 5 uploaded.", "Upload files & folders"],
    [{ phase: "empty", total: 0, done: 0, failed: 0 }, "Nothing in there she could read.", "Upload files & folders"],
    [{ phase: "busy", total: 5, done: 2, failed: 1 }, undefined, "Reading 4 of 5"],
    [{ phase: "busy", total: 1, done: 0, failed: 0 }, undefined, "Reading it"],
  ] as const)("outcome of %o", (batch, text, label) => {
    expect(uploadOutcome(batch)?.text).toBe(text);
    expect(uploadButtonLabel(batch)).toBe(label);
  });

  it("shows the failed, the uploading and four queued of eight items", () => {
    const item = (i: number, status: ArrivalItem["status"]): ArrivalItem => ({
      id: `u${i}`,
      name: `f${i}`,
      size: 1,
      kind: "file",
      status,
      progress: 0,
    });
    const items = [item(1, "queued"), item(2, "failed"), item(3, "uploading"), ...[4, 5, 6, 7, 8].map((i) => item(i, "queued"))];
    const f = foldArrivals(items);
    expect(f.shown.map((i) => i.id)).toEqual(["u1", "u2", "u3", "u4", "u5", "u6"]);
    expect(foldedLine(f)).toBe("2 waiting");
    expect(arrivalsCount({ phase: "busy", total: 8, done: 0, failed: 1 })).toBe("2 / 8");
  });
});

describe("a batch", () => {
  let calls: string[];
  let failName: string | null;
  const api: UploadApi = {
    list: async () => [{ id: "f-photos", name: "Photos", parent_folder_id: null }],
    create: async (name, parent) => {
      calls.push(`create ${name} in ${parent ?? "top"}`);
      return `f-${name}`;
    },
    upload: async (f, progress) => {
      progress(0.5);
      progress(0.2);
      if (f.name === failName) throw new Error("Network request failed");
      calls.push(`upload ${f.name}`);
      return { id: `file-${f.name}` };
    },
    move: async (id, folder) => {
      calls.push(`move ${id} to ${folder}`);
    },
  };

  beforeEach(() => {
    calls = [];
    failName = null;
    setUploadApi(api);
    useBrainUploadStore.setState({ batch: IDLE_BATCH, items: [], visible: false });
  });
  afterEach(() => {
    setUploadApi(null);
    vi.useRealTimers();
  });

  it("reuses a folder whatever its case and creates each new folder once", async () => {
    await useBrainUploadStore.getState().uploadIntake([
      { file: file("a.jpg"), path: ["photos"] },
      { file: file("b.md"), path: ["Trip", "Day 1"] },
      { file: file("c.md"), path: ["Trip", "Day 1"] },
    ]);
    expect(calls).toEqual([
      "upload a.jpg",
      "move file-a.jpg to f-photos",
      "create Trip in top",
      "create Day 1 in f-Trip",
      "upload b.md",
      "move file-b.md to f-Day 1",
      "upload c.md",
      "move file-c.md to f-Day 1",
    ]);
    expect(useBrainUploadStore.getState().batch).toEqual({ phase: "done", total: 3, done: 3, failed: 0 });
  });

  it("keeps progress growing, and retries only the failed file into the same folder", async () => {
    failName = "b.md";
    await useBrainUploadStore.getState().uploadIntake(
      [
        { file: file("a.md"), path: [] },
        { file: file("b.md"), path: [] },
        { file: file("c.md"), path: [] },
      ],
      "dest",
    );
    const s = useBrainUploadStore.getState();
    expect(uploadOutcome(s.batch)?.text).toBe("2 of 3 arrived — 1 didn't.");
    expect(s.items.map((i) => [i.status, i.progress])).toEqual([
      ["arrived", 1],
      ["failed", 0.5],
      ["arrived", 1],
    ]);
    failName = null;
    calls = [];
    await useBrainUploadStore.getState().retryFailed();
    expect(calls).toEqual(["upload b.md", "move file-b.md to dest"]);
  });

  it("counts refused archive entries as not arrived and never resends a broken archive", async () => {
    await useBrainUploadStore.getState().uploadIntake([{ file: zipFile("x.zip", { "../evil.txt": "!", "a.md": "a" }), path: [] }]);
    expect(useBrainUploadStore.getState().batch).toEqual({ phase: "done", total: 2, done: 1, failed: 1 });
    expect(calls).toEqual(["create x in top", "upload a.md", "move file-a.md to f-x"]);

    await useBrainUploadStore.getState().uploadIntake([{ file: new File(["nope"], "bad.zip"), path: [] }]);
    expect(useBrainUploadStore.getState().batch.phase).toBe("error");
    calls = [];
    await useBrainUploadStore.getState().retryFailed();
    expect(calls).toEqual([]);
  });

  it("ends empty when everything was clutter, and hides a clean batch after 6 s", async () => {
    await useBrainUploadStore.getState().uploadIntake(intakeFromFileList([file(".hidden")]));
    expect(useBrainUploadStore.getState()).toMatchObject({ batch: { phase: "empty" }, visible: false });
    vi.useFakeTimers();
    await useBrainUploadStore.getState().uploadIntake([{ file: file("a.md"), path: [] }]);
    expect(useBrainUploadStore.getState().visible).toBe(true);
    vi.advanceTimersByTime(6000);
    expect(useBrainUploadStore.getState()).toMatchObject({ batch: IDLE_BATCH, visible: false });
  });
});
