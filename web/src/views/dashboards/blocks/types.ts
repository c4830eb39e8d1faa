// The record every dashboard block renders from, shared by the block table and the blocks it lists.
import type { DataBinding } from "./values";

export type Block = Record<string, unknown> & { type?: string; dataBinding?: DataBinding; _widgetPalette?: string };
export interface BlockProps {
  block: Block;
}
