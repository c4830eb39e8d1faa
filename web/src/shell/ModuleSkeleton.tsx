// What stands in for a view while its code loads.
import { skeletonText, type Layout } from "./navigation";

const CHIPS = [120, 88, 96, 72, 104];

export function ModuleSkeleton({ layout, view }: { layout: Layout; view: string }) {
  const text = skeletonText(layout, view);
  return (
    <div className="module-skeleton" data-testid="module-view-skeleton" aria-busy="true" aria-live="polite">
      {text ? (
        <>
          <div className="skeleton-title">{text.title}</div>
          <div className="skeleton-line">{text.line}</div>
        </>
      ) : (
        <>
          <div className="shimmer" style={{ width: 180, height: 14 }} />
          <div className="shimmer" style={{ width: 320, height: 9, marginTop: 8 }} />
        </>
      )}
      <div className="skeleton-chips">
        {CHIPS.map((w, i) => (
          <div key={i} className="shimmer" style={{ width: w, height: 22, borderRadius: 11 }} />
        ))}
      </div>
      <div className="skeleton-grid">
        {Array.from({ length: 12 }, (_, i) => (
          <div key={i} className="skeleton-card">
            <div className="shimmer" style={{ width: 56, height: 56, borderRadius: 10 }} />
            <div style={{ flex: 1 }}>
              <div className="shimmer" style={{ width: `${30 + ((13 * i) % 30)}%`, height: 10 }} />
              <div className="shimmer" style={{ width: `${55 + ((7 * i) % 30)}%`, height: 8, marginTop: 8 }} />
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
