// The document tree alone, over an in-page cloud of 5,000 entries (4,000 unfiled, 1,000 in
// twenty folders), for scripts/knowledge-sidebar-bench.mjs.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import KnowledgeSidebar from "/src/views/knowledge/KnowledgeSidebar.tsx";
import { entryMatches, searchNeedle } from "/src/views/knowledge/tree.ts";

const folders = Array.from({ length: 20 }, (_, i) => ({ id: `f${i}`, name: `Folder ${i}`, parent_folder_id: null, sort_order: i }));
const entries = Array.from({ length: 5000 }, (_, i) => ({
  id: `ke${i}`,
  title: `Note ${i} about ${["plans", "people", "budgets", "trips", "ideas"][i % 5]}`,
  content: "",
  folder_id: i < 4000 ? null : `f${i % 20}`,
  tags: [`tag${i % 13}`],
  updated_at: new Date(1_700_000_000_000 + i * 1000).toISOString(),
}));
const reply = (v) => new Response(JSON.stringify(v), { status: 200, headers: { "Content-Type": "application/json" } });
window.fetch = async (url) => {
  const path = new URL(String(url), location.href).pathname;
  if (path.endsWith("/knowledge")) return reply(entries);
  if (path.endsWith("/knowledge/folders")) return reply(folders);
  return reply([]);
};

createRoot(document.getElementById("root")).render(createElement(KnowledgeSidebar, { onSelect: () => {} }));

const rows = () => document.querySelectorAll(".ks-entry").length;
window.__ready = () => rows() >= 300;

// The tree draws up to 300 rows of a list before it is scrolled.
const unfiledMatching = (v) => Math.min(300, entries.filter((e) => e.folder_id === null && entryMatches(e, searchNeedle(v))).length);
const tick = () => new Promise((r) => setTimeout(r, 0));

/**
 * Types `text` one key at a time, then deletes it again. For each key: how long the keystroke
 * holds the page (the input event through layout), and how long until the tree shows its result.
 */
window.__keystrokes = async (text) => {
  const input = document.querySelector('input[placeholder="Search entries and files..."]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  const steps = [];
  const values = [...Array.from(text, (_, i) => text.slice(0, i + 1)), ...Array.from(text, (_, i) => text.slice(0, text.length - 1 - i))];
  for (const v of values) {
    const want = unfiledMatching(v);
    const t = performance.now();
    setValue.call(input, v);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    void document.body.offsetHeight;
    const held = performance.now() - t;
    do await tick();
    while (rows() !== want);
    await new Promise((r) => requestAnimationFrame(() => r()));
    steps.push({ value: v, ms: held, shownMs: performance.now() - t, rows: rows() });
  }
  return steps;
};

/** The same searches as a bare filter of the list, the floor. */
window.__bareFilter = (text, repeat) => {
  const values = [...Array.from(text, (_, i) => text.slice(0, i + 1)), ...Array.from(text, (_, i) => text.slice(0, text.length - 1 - i))];
  const t = performance.now();
  let kept = 0;
  for (let r = 0; r < repeat; r++) for (const v of values) kept += entries.filter((e) => entryMatches(e, searchNeedle(v))).length;
  return { perStepMs: (performance.now() - t) / (repeat * values.length), kept };
};
