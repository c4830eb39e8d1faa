// The send arrow and its short launch: it flies up and out, then drops back in.
import { useCallback, useEffect, useRef, useState } from "react";
import "./launch.css";

export const LAUNCH_MS = 420;

export function useLaunch() {
  const [launching, setLaunching] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const launch = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    setLaunching(true);
    timer.current = setTimeout(() => setLaunching(false), LAUNCH_MS);
  }, []);
  return { launching, launch };
}

export function ArrowIcon({ launching, size = 14 }: { launching: boolean; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={launching ? "chat-arrow-launch" : undefined}
    >
      <path d="M12 19V5 M5 12l7-7 7 7" />
    </svg>
  );
}
