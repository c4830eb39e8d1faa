// A plain notice for screens whose real content is not built yet.
export function Placeholder({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="placeholder-page">
      <h1>{title}</h1>
      <p>{children ?? "This screen is not built yet."}</p>
    </div>
  );
}
