import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../state/auth";
import { useSettingsStore } from "../state/settings";
import { ByoKeyNotice } from "./ByoKeyNotice";

describe("own-key notice", () => {
  it("Open Settings opens the key pane, where the key and the choice of Claude Code for chat are", () => {
    localStorage.clear();
    useSettingsStore.setState({ section: "account" });
    useAuthStore.setState({ user: { id: "u1", billing_mode: "byo", byo_key_set: false, onboarding_complete: true } });
    const open = vi.fn();
    render(<ByoKeyNotice onOpenSettings={open} />);
    expect(screen.getByText("API key needed")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    expect(open).toHaveBeenCalledOnce();
    expect(useSettingsStore.getState().section).toBe("key");
    expect(screen.queryByText("API key needed")).toBeNull();
  });
});
