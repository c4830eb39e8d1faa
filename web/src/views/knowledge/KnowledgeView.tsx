// The documents page: the document tree beside the library, whose main area shows the entry the
// tree or the library opens.
import KnowledgeSidebar from "./KnowledgeSidebar";
import LibraryView, { type LibraryViewProps } from "../library/LibraryView";

export default function KnowledgeView(props: LibraryViewProps) {
  return (
    <div style={{ display: "flex", height: "100%", minHeight: 0 }} data-testid="knowledge-view">
      <KnowledgeSidebar selectedId={props.openEntryId ?? null} onSelect={props.onSelectEntry} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <LibraryView {...props} />
      </div>
    </div>
  );
}
