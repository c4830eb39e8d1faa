import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CONFIG_REQUEST_EVENT, MiniChatInput } from "./MiniChatInput";

const sent: unknown[] = [];
const listener = (e: Event) => sent.push((e as CustomEvent).detail);

function mount(props: Partial<Parameters<typeof MiniChatInput>[0]> = {}) {
  sent.length = 0;
  window.addEventListener(CONFIG_REQUEST_EVENT, listener);
  render(<MiniChatInput source="dashboard_config" {...props} />);
  return screen.getByRole("textbox", { name: "Ask Corvu to configure this..." }) as HTMLInputElement;
}

afterEach(() => window.removeEventListener(CONFIG_REQUEST_EVENT, listener));

describe("MiniChatInput", () => {
  it.each([
    ["no metadata", {}, { source: "dashboard_config", message: "add a chart" }],
    [
      "metadata beside the text",
      { name: "Home", id: "d1" },
      { source: "dashboard_config", message: "add a chart", name: "Home", id: "d1" },
    ],
    ["a metadata message replaces the typed one", { message: "from metadata" }, { source: "dashboard_config", message: "from metadata" }],
    ["a metadata source replaces the given one", { source: "topology" }, { source: "topology", message: "add a chart" }],
  ])("sends %s", (_name, metadata, detail) => {
    const field = mount({ metadata });
    fireEvent.change(field, { target: { value: "  add a chart  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(sent).toEqual([detail]);
    expect(field.value).toBe("");
  });

  it("sends nothing for spaces and keeps them; two sends are two events", () => {
    const field = mount();
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(sent).toEqual([]);
    expect(field.value).toBe("   ");
    expect(screen.getByRole("button", { name: "Send" })).toHaveProperty("disabled", true);
    for (const text of ["one", "two"]) {
      fireEvent.change(field, { target: { value: text } });
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
      expect(field.value).toBe("");
    }
    expect(sent).toEqual([
      { source: "dashboard_config", message: "one" },
      { source: "dashboard_config", message: "two" },
    ]);
  });
});
