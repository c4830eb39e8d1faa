import { describe, expect, it, vi } from "vitest";
import { fetchWidgetJson, widgetUrlProblem } from "./urlGuard";

describe("widgetUrlProblem", () => {
  it.each(["https://api.example.com/stats.json", "https://8.8.8.8/x", "https://[2001:4860::8888]/x", "https://172.32.0.1/"])(
    "lets %s through",
    (a) => expect(widgetUrlProblem(a)).toBeNull(),
  );

  it.each([
    ["http://127.0.0.1:47831/", "only fetches https addresses; http://127.0.0.1:47831/ was not fetched"],
    ["http://api.example.com/", "only fetches https"],
    ["ftp://example.com/x", "only fetches https"],
    ["https://127.0.0.1:47831/", "never this computer"],
    ["https://2130706433/", "never this computer"],
    ["https://0x7f.1/", "never this computer"],
    ["https://localhost/", "never this computer"],
    ["https://app.localhost/", "never this computer"],
    ["https://printer.local/", "never this computer"],
    ["https://router/", "never this computer"],
    ["https://10.1.2.3/", "never this computer"],
    ["https://172.16.0.1/", "never this computer"],
    ["https://192.168.1.1/", "never this computer"],
    ["https://169.254.169.254/latest/meta-data", "never this computer"],
    ["https://100.64.0.1/", "never this computer"],
    ["https://0.0.0.0/", "never this computer"],
    ["https://[::1]/", "never this computer"],
    ["https://[::ffff:127.0.0.1]/", "never this computer"],
    ["https://[fe80::1]/", "never this computer"],
    ["https://[fd00::1]/", "never this computer"],
    ["https://user:pw@example.com/", "user name or password"],
    ["not a url", "isn't a web address"],
  ])("refuses %s", (a, part) => expect(widgetUrlProblem(a)).toContain(part));
});

describe("fetchWidgetJson", () => {
  it("sends nothing for a refused address", async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal("fetch", fetchSpy);
    await expect(fetchWidgetJson("http://127.0.0.1:47831/")).rejects.toThrow("only fetches https");
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("fetches without credentials and without following redirects", async () => {
    const fetchSpy = vi.fn(async () => new Response('{"value":5}', { status: 200 }));
    vi.stubGlobal("fetch", fetchSpy);
    await expect(fetchWidgetJson("https://api.example.com/v")).resolves.toEqual({ value: 5 });
    expect(fetchSpy).toHaveBeenCalledWith("https://api.example.com/v", expect.objectContaining({ credentials: "omit", redirect: "error" }));
  });
});
