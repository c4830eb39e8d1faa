// The 29 icons a dashboard can take; any other key shows the layout icon.
import { StrokeIcon } from "../../ui/icons";
export const DASHBOARD_ICON_PATHS: Readonly<Record<string, string>> = {
  "bar-chart": "M4 20V10 M10 20V4 M16 20v-7 M22 20H2",
  "pie-chart": "M12 3a9 9 0 1 0 9 9h-9z M14 2a8 8 0 0 1 8 8h-8z",
  target: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M12 7a5 5 0 1 0 0 10a5 5 0 0 0 0-10z M12 11a1 1 0 1 0 0 2a1 1 0 0 0 0-2z",
  rocket: "M5 15c-1 2-1 4-1 4s2 0 4-1 M9 15l-3-3 c2-6 7-9 13-9 0 6-3 11-9 13z M15 9a1.5 1.5 0 1 0 0 .1",
  flame: "M12 3c1 4 5 6 5 11a5 5 0 0 1-10 0c0-3 2-4 2-7 2 1 3 3 3 5",
  heart: "M12 20s-8-5-8-11a4 4 0 0 1 8-1 4 4 0 0 1 8 1c0 6-8 11-8 11z",
  star: "M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1-5.4-2.9-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z",
  crown: "M3 8l4 4 5-7 5 7 4-4-2 11H5z",
  shield: "M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z",
  compass: "M12 3a9 9 0 1 0 0 18a9 9 0 0 0 0-18z M15.5 8.5l-2 5-5 2 2-5z",
  map: "M3 6l6-2 6 2 6-2v14l-6 2-6-2-6 2z M9 4v14 M15 6v14",
  layers: "M12 3l9 5-9 5-9-5z M3 13l9 5 9-5",
  cpu: "M7 7h10v10H7z M10 3v4 M14 3v4 M10 17v4 M14 17v4 M3 10h4 M3 14h4 M17 10h4 M17 14h4",
  radio: "M12 10a2 2 0 1 0 0 4a2 2 0 0 0 0-4z M8 8a6 6 0 0 0 0 8 M16 8a6 6 0 0 1 0 8 M5 5a10 10 0 0 0 0 14 M19 5a10 10 0 0 1 0 14",
  sparkles: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z M19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z",
  megaphone: "M3 10v4h4l8 5V5L7 10z M18 9a4 4 0 0 1 0 6",
  message: "M4 5h16v11H8l-4 4z",
  user: "M12 11a4 4 0 1 0 0-8a4 4 0 0 0 0 8z M4 21a8 8 0 0 1 16 0",
  briefcase: "M3 7h18v12H3z M8 7V4h8v3 M3 12h18",
  graduation: "M2 9l10-5 10 5-10 5z M6 11v5c3 2 9 2 12 0v-5",
  palette:
    "M12 3a9 9 0 1 0 0 18c1 0 1.5-.8 1.2-1.6-.4-1 .3-2 1.3-2H17a4 4 0 0 0 4-4c0-5.5-4-10.4-9-10.4z M7.5 11h.01 M10 7h.01 M15 7.5h.01",
  music: "M9 18V5l11-2v13 M9 18a3 3 0 1 1-6 0 3 3 0 0 1 6 0z M20 16a3 3 0 1 1-6 0 3 3 0 0 1 6 0z",
  camera: "M4 8h4l2-3h4l2 3h4v11H4z M12 10a3.5 3.5 0 1 0 0 7a3.5 3.5 0 0 0 0-7z",
  film: "M4 4h16v16H4z M8 4v16 M16 4v16 M4 9h4 M4 15h4 M16 9h4 M16 15h4",
  gamepad: "M6 9h12a4 4 0 0 1 0 8l-3-2H9l-3 2a4 4 0 0 1 0-8z M8 12v2 M7 13h2 M15 13h.01 M17 12h.01",
  coffee: "M4 8h13v6a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5z M17 10h2a2 2 0 0 1 0 4h-2 M8 3v2 M12 3v2",
  dumbbell: "M3 10v4 M6 7v10 M18 7v10 M21 10v4 M6 12h12",
  trending: "M3 17l6-6 4 4 8-8 M15 7h6v6",
  "layout-dashboard": "M4 4h7v9H4z M13 4h7v5h-7z M13 11h7v9h-7z M4 15h7v5H4z",
};
export const DASHBOARD_ICONS = Object.keys(DASHBOARD_ICON_PATHS);

export function DashboardIcon({ name, size = 16, color = "currentColor" }: { name?: string | null; size?: number; color?: string }) {
  const d = DASHBOARD_ICON_PATHS[name ?? ""] ?? DASHBOARD_ICON_PATHS["layout-dashboard"];
  return <StrokeIcon d={d ?? ""} size={size} stroke={1.6} color={color} />;
}
