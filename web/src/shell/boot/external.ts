// Leaving the page for another address; one seam so tests can watch it.
export const external = {
  leaveTo(url: string): void {
    window.location.assign(url);
  },
  openWindow(url: string): void {
    window.open(url, "_blank", "noopener,noreferrer");
  },
};
