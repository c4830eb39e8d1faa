import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../shell/boot/queryClient";
import { useAuthStore } from "../../state/auth";
import { useNotificationStore } from "../../state/notifications";
import { makeJwt, stubFetch, type Reply, type SeenRequest } from "../../test/fakes";
import { AgentConfigModal } from "./AgentConfigModal";
import CustomCompanionTabs from "./CustomCompanionTabs";
import type { TopologyNode } from "./model";

function mount(node: ReactNode) {
  return render(<QueryClientProvider client={createQueryClient()}>{node}</QueryClientProvider>);
}
function cloud(routes: Record<string, Reply | ((r: SeenRequest) => Reply)>): SeenRequest[] {
  return stubFetch((req) => {
    const hit = routes[`${req.method} ${req.path.split("?")[0]}`];
    if (hit) return typeof hit === "function" ? hit(req) : hit;
    return { status: req.method === "GET" ? 200 : 204, body: req.method === "GET" ? [] : undefined };
  });
}
const node = (over: Partial<TopologyNode> = {}): TopologyNode => ({
  id: "h1",
  name: "Nova",
  role: "companion",
  status: "idle",
  color: "#7c4dff",
  children: [],
  ...over,
});

beforeEach(() => {
  const jwt = makeJwt({ sub: "u1", exp: 9_999_999_999 });
  localStorage.setItem("corvu_jwt", jwt);
  useAuthStore.setState({ jwt });
  useNotificationStore.setState({ notifications: [] });
});

describe("the configuration window", () => {
  it.each([
    [node({ role: "bot" }), ["Identity", "Skills"]],
    [node(), ["Identity", "Skills", "Memory", "Voice", "Together", "Abilities", "Permissions"]],
    [
      node({ isCustom: true }),
      ["Identity", "Skills", "Memory", "Voice", "Together", "Abilities", "Permissions", "Integrations", "Rules", "Governance", "Model"],
    ],
  ])("shows the tabs of its kind (%#)", (n, tabs) => {
    cloud({ "GET /helpers/h1": { status: 200, body: { id: "h1", name: "Nova", persona: "" } } });
    mount(<AgentConfigModal node={n} onClose={() => undefined} />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(tabs);
  });

  it("opens Identity when the stored tab is one the node lacks", () => {
    sessionStorage.setItem("corvu_config_active_tab", "memory");
    cloud({});
    mount(<AgentConfigModal node={node({ role: "bot" })} onClose={() => undefined} />);
    expect(screen.getByRole("tab", { name: "Identity" }).getAttribute("aria-selected")).toBe("true");
  });

  it("renames once, never to the same name or blanks, and shows the reply's reason", async () => {
    const seen = cloud({ "PATCH /helpers/h1": { status: 409, body: { detail: "You already have a companion called Atlas." } } });
    mount(<AgentConfigModal node={node()} onClose={() => undefined} />);
    for (const text of ["Nova", "   "]) {
      fireEvent.click(screen.getByTitle("Click to rename"));
      const input = screen.getByRole("textbox", { name: "Name" });
      fireEvent.change(input, { target: { value: text } });
      fireEvent.keyDown(input, { key: "Enter" });
    }
    expect(seen.filter((r) => r.method === "PATCH")).toHaveLength(0);
    fireEvent.click(screen.getByTitle("Click to rename"));
    const input = screen.getByRole("textbox", { name: "Name" });
    fireEvent.change(input, { target: { value: " Atlas " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("You already have a companion called Atlas.");
    expect(seen.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ name: "Atlas" }]);
    expect((screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement).value).toBe(" Atlas ");
  });
});

describe("colours", () => {
  it("a refused colour goes back to the saved one and says so", async () => {
    const seen = cloud({
      "GET /helpers/h1": { status: 200, body: { id: "h1", name: "Nova", persona: "" } },
      "PATCH /helpers/h1": (r) => ((r.body as Record<string, unknown>).color ? { status: 500, body: "down" } : { status: 200, body: {} }),
    });
    mount(<AgentConfigModal node={node({ color: "#369be2" })} onClose={() => undefined} />);
    const slider = screen.getByRole("slider", { name: "Nova's colour" }) as HTMLInputElement;
    expect(slider.value).toBe("205");
    fireEvent.change(slider, { target: { value: "40" } });
    expect(slider.value).toBe("40");
    await waitFor(() =>
      expect(useNotificationStore.getState().notifications.map((n) => n.summary)).toEqual([
        "Couldn't save the colour. Nothing was changed — try again.",
      ]),
    );
    expect(slider.value).toBe("205");
    expect(seen.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ color: "#e2a936" }]);
  });
});

describe("custom companion tabs", () => {
  it("a failed save keeps the old choice and raises the notice", async () => {
    cloud({
      "GET /helpers/h1/custom-config": { status: 200, body: { model_preset: "fast" } },
      "PATCH /helpers/h1/custom-config": { status: 500, body: "down" },
    });
    mount(<CustomCompanionTabs helperId="h1" tab="model" accent="#fff" />);
    const deep = await screen.findByRole("radio", { name: /Deep/ });
    fireEvent.click(deep);
    await waitFor(() =>
      expect(useNotificationStore.getState().notifications.map((n) => n.summary)).toEqual([
        "Couldn't save the companion settings. Nothing was changed — try again.",
      ]),
    );
    expect(screen.getByRole("radio", { name: /Fast/ }).getAttribute("aria-checked")).toBe("true");
    expect(deep.getAttribute("aria-checked")).toBe("false");
  });

  it("a reply of another shape shows the load failure and no controls", async () => {
    cloud({ "GET /helpers/h1/custom-config": { status: 200, body: { rules: "not a list" } } });
    mount(<CustomCompanionTabs helperId="h1" tab="rules" accent="#fff" />);
    await screen.findByText("Couldn't load this companion's setup — try again in a moment.");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("at 20 rules the field and Add are disabled", async () => {
    cloud({ "GET /helpers/h1/custom-config": { status: 200, body: { rules: Array.from({ length: 20 }, (_, i) => `rule ${i}`) } } });
    mount(<CustomCompanionTabs helperId="h1" tab="rules" accent="#fff" />);
    const field = await screen.findByRole("textbox", { name: "New rule" });
    expect(field.getAttribute("placeholder")).toBe("Limit of 20 rules reached");
    expect((field as HTMLInputElement).disabled).toBe(true);
    expect(within(document.body).getByRole("button", { name: "Add" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByText("20/20 · 280 characters each")).toBeTruthy();
  });
});
