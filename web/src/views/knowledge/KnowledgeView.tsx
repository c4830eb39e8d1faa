// The documents page: the document tree beside the library, whose main area shows the entry the
// tree or the library opens.
import KnowledgeSidebar from "./KnowledgeSidebar";
import LibraryView, { type LibraryViewProps } from "../library/LibraryView";

export default function KnowledgeView(props: LibraryViewProps) {
  return (
    <div
      style={{
        display: "flex",
        height: "calc(100vh - 96px)",
        minHeight: 420,
        borderRadius: 10,
        overflow: "hidden",
        border: "1px solid rgba(255,255,255,0.08)",
      }}
      data-testid="knowledge-view"
    >
      <KnowledgeSidebar selectedId={props.openEntryId ?? null} onSelect={props.onSelectEntry} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <LibraryView {...props} />
      </div>
    </div>
  );
}
