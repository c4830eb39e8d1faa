import { describe, expect, it, vi } from "vitest";
import { getParentId, isOrchestrator, parseChildAgentFromDetail, registerAgents, resolveAgentId, resolveAgentName } from "./agentNameMap";

// The registry is page-wide and never emptied: the cases run in this order on one module.
describe("agent name map", () => {
  it("knows the aliases and system names before any companion is registered", () => {
    expect(resolveAgentId("corvu")).toBeNull();
    expect(isOrchestrator("corvu")).toBe(true);
    expect(
      Object.fromEntries(
        ["corv", "Corv", "corv_orchestrator", "CORVU", "Router", "LLMClient", "unknown"].map((n) => [n, resolveAgentName(n)]),
      ),
    ).toEqual({
      corv: "corvu",
      Corv: "corvu",
      corv_orchestrator: "corvu",
      CORVU: "corvu",
      Router: "_system",
      LLMClient: "_system",
      unknown: "_unknown",
    });
  });

  it("an unregistered name falls back to lower case, warning once per name", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(resolveAgentName("Zed")).toBe("zed");
    expect(resolveAgentName("Zed")).toBe("zed");
    expect(resolveAgentName("")).toBe("unknown");
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[swarm] Unmapped agent name: "Zed" — using lowercase fallback',
      '[swarm] Unmapped agent name: "" — using lowercase fallback',
    ]);
    warn.mockRestore();
  });

  it("registers ids, parents and top-level companions from the companion list", () => {
    const mainId = "0f8e2c1a-1111-4d2b-9c3e-aaaaaaaaaaaa";
    const novaId = "5b1d6e2f-2222-4e3c-8d4f-bbbbbbbbbbbb";
    registerAgents([
      { id: mainId, name: "Corvu", agent_type: "orchestrator", is_orchestrator: true },
      { id: novaId, name: "Nova", agent_type: "companion", parent_companion_id: mainId },
      { id: "bot_sheet", name: "SheetBot", agent_type: "bot", parent_companion_id: novaId },
      { id: "bot_lost", name: "Lost", agent_type: "bot", parent_companion_id: "elsewhere" },
    ]);
    expect(resolveAgentId("corvu")).toBe(mainId);
    expect(resolveAgentId("nova")).toBe(novaId);
    expect(resolveAgentId("sheetbot")).toBeNull(); // "bot_sheet" is no cloud id
    expect(resolveAgentName(novaId)).toBe("nova");
    expect(resolveAgentName("NOVA")).toBe("nova");
    expect([getParentId("sheetbot"), getParentId("nova"), getParentId("lost"), getParentId("nobody")]).toEqual([
      "nova",
      "corvu",
      "corvu",
      "corvu",
    ]);
    expect([isOrchestrator("nova"), isOrchestrator("sheetbot")]).toEqual([true, false]);
  });

  it.each([
    ["spawned agent=Scout model=x", "Scout"],
    ["agent=Scout", "Scout"],
    ["no agent here", null],
    ["agent= trailing", null],
  ])("reads the child agent of %j", (detail, expected) => {
    expect(parseChildAgentFromDetail(detail)).toBe(expected);
  });
});
