// Which document or folder the pointer is over in the knowledge sidebar, for views that light up
// the same item (the world's knowledge graph).
import { create } from "zustand";

interface KnowledgeHoverState {
  hoverTarget: string | null;
  hoverFolder: string | null;
  setKnowledgeHoverTarget: (id: string | null) => void;
  setKnowledgeHoverFolder: (id: string | null) => void;
}

export const useKnowledgeHoverStore = create<KnowledgeHoverState>((set) => ({
  hoverTarget: null,
  hoverFolder: null,
  setKnowledgeHoverTarget: (id) => set({ hoverTarget: id }),
  setKnowledgeHoverFolder: (id) => set({ hoverFolder: id }),
}));
