// The 29 icons a dashboard can take; any other key shows the layout icon.
import { ICONS, StrokeIcon } from "../../ui/icons";
export const DASHBOARD_ICON_PATHS: Readonly<Record<string, string>> = {
  "bar-chart": ICONS["bar-chart"],
  "pie-chart": ICONS["pie-chart"],
  target: ICONS.target,
  rocket: ICONS.rocket,
  flame: ICONS.flame,
  heart: ICONS.heart,
  star: ICONS.star,
  crown: ICONS.crown,
  shield: ICONS.shield,
  compass: ICONS.compass,
  map: ICONS.map,
  layers: ICONS.layers,
  cpu: ICONS.cpu,
  radio: ICONS.radio,
  sparkles: ICONS.sparkles,
  megaphone: ICONS.megaphone,
  message: ICONS.message,
  user: ICONS.user,
  briefcase: ICONS.briefcase,
  graduation: ICONS.graduation,
  palette: ICONS.palette,
  music: ICONS.music,
  camera: ICONS.camera,
  film: ICONS.film,
  gamepad: ICONS.gamepad,
  coffee: ICONS.coffee,
  dumbbell: ICONS.dumbbell,
  trending: ICONS.trending,
  "layout-dashboard": ICONS["layout-dashboard"],
};
export const DASHBOARD_ICONS = Object.keys(DASHBOARD_ICON_PATHS);

export function DashboardIcon({ name, size = 16, color = "currentColor" }: { name?: string | null; size?: number; color?: string }) {
  const d = DASHBOARD_ICON_PATHS[name ?? ""] ?? DASHBOARD_ICON_PATHS["layout-dashboard"];
  return <StrokeIcon d={d ?? ""} size={size} stroke={1.6} color={color} />;
}
