// The still sea behind the sign-in screens.
export function StaticSeaBackdrop({ depth = "far" }: { depth?: "far" | "near" }) {
  return <div className={`sea-backdrop sea-${depth}`} aria-hidden="true" data-testid="static-sea" />;
}
