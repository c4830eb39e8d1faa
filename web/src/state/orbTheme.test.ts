import { beforeEach, describe, expect, it } from "vitest";
import {
  colorFromName,
  getThemeForAgent,
  ORCHESTRATOR_LOOK_KEY,
  registerHelperTheme,
  resetOrbThemesForTests,
  restoreOrchestratorLook,
  themeFromColor,
  useOrbThemeVersion,
} from "./orbTheme";
import { particleCount } from "../views/world/stage/geometry";

beforeEach(() => resetOrbThemesForTests());

describe("companion themes", () => {
  it("a named built-in look without a colour; a colour made from an unknown name, stable", () => {
    registerHelperTheme("id-r", "Researcher", null);
    expect(getThemeForAgent("id-r").equator).toBe("#8338ec");
    registerHelperTheme("id-n", "Nova", null);
    const nova = getThemeForAgent("id-n");
    expect(nova.equator).toBe(colorFromName("Nova"));
    expect(colorFromName("Nova")).toBe(colorFromName("Nova"));
    expect(nova.equator).not.toBe(getThemeForAgent("unknown").equator);
  });

  it("an orchestrator with the stock colour gets the default look and is remembered; a reload restores it", () => {
    registerHelperTheme("lead", "Corvu", "#FF6B35 ", { orchestrator: true });
    expect(getThemeForAgent("lead").crest).toBe("#ffb627");
    expect(JSON.parse(localStorage.getItem(ORCHESTRATOR_LOOK_KEY)!)).toEqual({ id: "lead", name: "Corvu", color: "#FF6B35" });
    resetOrbThemesForTests();
    localStorage.setItem(ORCHESTRATOR_LOOK_KEY, JSON.stringify({ id: "lead2", name: "Her", color: "#00ff00" }));
    expect(restoreOrchestratorLook()).toBe(true);
    expect(getThemeForAgent("lead2").equator).toBe("#00ff00");
    expect(JSON.parse(localStorage.getItem(ORCHESTRATOR_LOOK_KEY)!).id).toBe("lead2");
    localStorage.setItem(ORCHESTRATOR_LOOK_KEY, "{broken");
    expect(restoreOrchestratorLook()).toBe(false);
  });

  it("lookups fall back by lower case, then to the default look; registration bumps the version", () => {
    expect(getThemeForAgent("BRAIN").equator).toBe("#8b83e8");
    expect(getThemeForAgent("no-such-id").accent).toBe("#FF6D00");
    const v = useOrbThemeVersion.getState().version;
    registerHelperTheme("x", "X", "#123456");
    expect(useOrbThemeVersion.getState().version).toBe(v + 1);
  });

  it("a pole is the colour darkened in HSL; a colour that cannot be read is treated as missing", () => {
    expect(themeFromColor("#ff0000")).toEqual({ equator: "#ff0000", accent: "#ff0000", pole: "#a11212", brightness: 0.95 });
    registerHelperTheme("y", "Engineer", "blue-ish");
    expect(getThemeForAgent("y").equator).toBe("#00b4d8");
  });

  it("particle counts follow tier and density", () => {
    expect(particleCount(1, 0.5)).toBe(1250);
    expect(particleCount(3, 0.75)).toBe(600);
  });
});
