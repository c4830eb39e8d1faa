// What the update notice shows: the current finding of the update watch (or the preview) and
// whether its modal is open. One per window; every window of the desktop app shows its own.
import { create } from "zustand";

export interface UpdateNoticeRecord {
  kind: "available" | "whatsnew";
  version: string;
  notes: string;
  date: string;
  install: () => Promise<void>;
}

interface UpdateNoticeState {
  notice: UpdateNoticeRecord | null;
  open: boolean;
  /** A finding of the check at launch: shown at once. */
  offer: (n: UpdateNoticeRecord) => void;
  /** A finding in the background: only the pill shows. */
  found: (n: UpdateNoticeRecord) => void;
  setOpen: (open: boolean) => void;
}

export const useUpdateNoticeStore = create<UpdateNoticeState>((set) => ({
  notice: null,
  open: false,
  offer: (n) => set({ notice: n, open: true }),
  found: (n) => set({ notice: n }),
  setOpen: (open) => set({ open }),
}));
