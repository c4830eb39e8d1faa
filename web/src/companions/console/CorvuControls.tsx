// The small toolbar under the main companion in the world: Chat, Console and Configure.
import { useSwarmStore } from "../../state/world";
import { useConversationDrawerStore, useWorldLeftDrawerStore } from "../../state/worldLeftDrawer";
import { useCorvuAccent } from "./FocusHud";

export default function CorvuControls({ hidden }: { hidden: boolean }) {
  const accent = useCorvuAccent();
  const focused = useSwarmStore((s) => s.orchestrators[Math.max(0, Math.min(s.focusIndex, s.orchestrators.length - 1))]);
  const worldHidden = useSwarmStore((s) => s.worldViewHidden);
  const switcherHidden = useSwarmStore((s) => s.switcherHidden);
  const panelOpen = useSwarmStore((s) => s.panelOpen);
  const panelSection = useSwarmStore((s) => s.panelSection);
  const chatOpen = useConversationDrawerStore((s) => s.open);
  const drawer = useWorldLeftDrawerStore();
  if (hidden || !focused || !focused.orchestrator || focused.kind || worldHidden || switcherHidden) return null;
  const configuring = panelOpen && panelSection === "corvu";
  return (
    <div className="ctl-wrap" style={{ ["--corvu-accent" as string]: accent }}>
      <div className="ctl-bar" role="toolbar" aria-label="Corvu controls" data-walkthrough-id="corvu-controls">
        <button type="button" aria-pressed={chatOpen} onClick={() => useConversationDrawerStore.getState().toggle()}>
          Chat
        </button>
        <button type="button" aria-pressed={drawer.open} onClick={() => (drawer.open ? drawer.close() : drawer.openTab(drawer.tab))}>
          Console
        </button>
        <button
          type="button"
          aria-pressed={configuring}
          onClick={() => {
            if (configuring) useSwarmStore.getState().closePanel();
            else {
              useSwarmStore.setState({ panelOpen: true, panelSection: "corvu", panelSize: "full" });
              window.dispatchEvent(new CustomEvent("corvu-navigate", { detail: { nav: "settings" } }));
            }
          }}
        >
          Configure
        </button>
      </div>
      <div className="ctl-hint">Chat · Console · Configure — tap an item to open or close it</div>
    </div>
  );
}
