// Below 640 px of window width the business views show one pane at a time.
import { useEffect, useState } from "react";

export const COMPACT_WIDTH = 640;

export function useCompactLayout(): boolean {
  const [compact, setCompact] = useState(() => typeof window !== "undefined" && window.innerWidth < COMPACT_WIDTH);
  useEffect(() => {
    const onResize = () => setCompact(window.innerWidth < COMPACT_WIDTH);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return compact;
}
