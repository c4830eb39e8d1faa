// @vitest-environment node
import { expect, it } from "vitest";
import { consoleWidth, gettingStartedBox } from "./consoleGeometry";

it("rendering outside a browser, the console is 340 px wide", () => {
  expect(typeof window).toBe("undefined");
  expect(consoleWidth()).toBe(340);
  expect(gettingStartedBox()).toEqual({ left: 32, width: 316 });
});
