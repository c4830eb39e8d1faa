// Where the page's lower layers send the user. state/ declares the moves it needs and the frame
// fills them in when the page starts, so no store carries its own copy of how settings open.
export interface NavigationPort {
  /** Opens the settings window at a section (and a tab of the companion's section). */
  openSettingsAt(section: string, corvuTab?: string): void;
  /** Opens the settings window at the section a world petal stands for. */
  openSettingsForPetal(petal: string): void;
}

let port: NavigationPort | null = null;

/** Fills the port; the returned function empties it again. */
export function fillNavigation(next: NavigationPort): () => void {
  port = next;
  return () => {
    if (port === next) port = null;
  };
}

// Before the frame has filled the port (a test rendering one part alone) a move does nothing.
export const navigation: NavigationPort = {
  openSettingsAt: (section, corvuTab) => port?.openSettingsAt(section, corvuTab),
  openSettingsForPetal: (petal) => port?.openSettingsForPetal(petal),
};
