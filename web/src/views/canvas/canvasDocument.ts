// One canvas's document over time: loading it, the undo history and the debounced save.
// A board whose stored canvas could not be read never saves, so a failed read can't wipe it.
import { EMPTY_DOCUMENT, HISTORY_LIMIT, pushHistory, readStoredCanvas, SAVE_DELAY_MS, type CanvasDocument } from "./canvasModel";

export type LoadState =
  | { phase: "loading" }
  | { phase: "ready" }
  /** No active dashboard: the board works, nothing is saved or remembered. */
  | { phase: "unsaved" }
  /** The read failed; the board shows a retry and saves nothing. */
  | { phase: "failed" }
  /** The stored canvas is of a kind this version can't read; shown read-only. */
  | { phase: "unreadable"; reason: string };

export interface CanvasBackend {
  get: (id: string) => Promise<{ name?: unknown; cards?: unknown }>;
  save: (id: string, doc: CanvasDocument) => Promise<unknown>;
}

export interface CanvasSnapshot {
  doc: CanvasDocument;
  load: LoadState;
  name: string | null;
  canUndo: boolean;
  /** The newest save did not reach the cloud; the board still holds everything, to send again. */
  unsaved: boolean;
}

export class CanvasDocumentController {
  private doc: CanvasDocument = EMPTY_DOCUMENT;
  private history: CanvasDocument[] = [];
  private state: LoadState;
  private name: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private snapshot: CanvasSnapshot;
  private disposed = false;
  private unsaved = false;
  private sends = 0;

  constructor(
    private readonly dashboardId: string | null,
    private readonly backend: CanvasBackend,
  ) {
    this.state = dashboardId ? { phase: "loading" } : { phase: "unsaved" };
    this.snapshot = this.makeSnapshot();
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getSnapshot = (): CanvasSnapshot => this.snapshot;

  get current(): CanvasDocument {
    return this.doc;
  }

  /** True while changes are kept: loaded, or no dashboard at all (changes stay on the board). */
  get editable(): boolean {
    return this.state.phase === "ready" || this.state.phase === "unsaved";
  }

  async load(): Promise<void> {
    if (!this.dashboardId) return;
    this.state = { phase: "loading" };
    this.emit();
    let record: { name?: unknown; cards?: unknown };
    try {
      record = await this.backend.get(this.dashboardId);
    } catch {
      if (this.disposed) return;
      this.state = { phase: "failed" };
      this.emit();
      return;
    }
    if (this.disposed) return;
    this.name = typeof record.name === "string" ? record.name : null;
    const stored = readStoredCanvas(record.cards);
    if (stored.kind === "unreadable") {
      this.state = { phase: "unreadable", reason: stored.reason };
    } else {
      this.doc = stored.kind === "canvas" ? stored.document : EMPTY_DOCUMENT;
      this.state = { phase: "ready" };
    }
    this.emit();
  }

  /** Shows a change at once without recording it (typing, live drags). */
  preview(next: CanvasDocument): void {
    if (!this.editable) return;
    this.doc = next;
    this.emit();
  }

  /** A change that persists: remembered for undo and saved 500 ms after the last one. */
  commit(next: CanvasDocument, before: CanvasDocument = this.doc): void {
    if (!this.editable) return;
    if (this.dashboardId) this.history = pushHistory(this.history, before);
    this.doc = next;
    this.scheduleSave();
    this.emit();
  }

  /** Applies a change to the newest document (uploads and polls finishing in any order). */
  update(change: (doc: CanvasDocument) => CanvasDocument | null): void {
    const next = change(this.doc);
    if (next && next !== this.doc) this.commit(next);
  }

  undo(): void {
    if (!this.editable || this.history.length === 0) return;
    this.doc = this.history[this.history.length - 1]!;
    this.history = this.history.slice(0, -1);
    this.scheduleSave();
    this.emit();
  }

  /** Sends the whole board again after a save that did not go through. */
  retrySave(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.send();
  }

  /** Sends the pending save now (the view leaving). */
  flush(): void {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    this.send();
  }

  dispose(): void {
    this.flush();
    this.disposed = true;
    this.listeners.clear();
  }

  private scheduleSave(): void {
    if (!this.dashboardId || this.state.phase !== "ready") return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.send();
    }, SAVE_DELAY_MS);
  }

  private send(): void {
    if (!this.dashboardId || this.state.phase !== "ready") return;
    // Every save carries the whole board, so only the newest one's outcome counts.
    const mine = ++this.sends;
    const settle = (unsaved: boolean) => {
      if (this.disposed || mine !== this.sends || this.unsaved === unsaved) return;
      this.unsaved = unsaved;
      this.emit();
    };
    void this.backend.save(this.dashboardId, this.doc).then(
      () => settle(false),
      () => settle(true),
    );
  }

  private makeSnapshot(): CanvasSnapshot {
    return { doc: this.doc, load: this.state, name: this.name, canUndo: this.history.length > 0, unsaved: this.unsaved };
  }

  private emit(): void {
    this.snapshot = this.makeSnapshot();
    for (const fn of this.listeners) fn();
  }
}

export { HISTORY_LIMIT };
