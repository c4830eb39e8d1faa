// The shape of the page's long-lived runtimes. Nothing starts when a service's module is imported:
// shell/boot/services.ts starts each one, in its written order, once the main window is signed in.
export interface Service<Deps = void> {
  readonly name: string;
  /** Starts the service; a second start before a stop does nothing. */
  start(deps: Deps): void;
  /** Stops what start began; stopping a service that is not running does nothing. */
  stop(): void;
}
