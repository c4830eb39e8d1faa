import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { stubFetch } from "../test/fakes";
import { profileQuery } from "./account";
import { companionsQuery } from "./companions";
import { dashboardsQuery } from "./workspace";

function Names() {
  const q = companionsQuery.use([], { retry: false });
  if (q.isError) return <p role="alert">{q.error.message}</p>;
  return <p>{q.data ? q.data.map((c) => c.name).join(", ") : "…"}</p>;
}

function show() {
  render(
    <QueryClientProvider client={new QueryClient()}>
      <Names />
    </QueryClientProvider>,
  );
}

describe("catalogue queries", () => {
  it("a reply of the expected shape reaches the view", async () => {
    stubFetch(() => ({
      status: 200,
      body: [
        { id: "h1", name: "Nova", extra: 1 },
        { id: "h2", name: "Iris" },
      ],
    }));
    show();
    expect(await screen.findByText("Nova, Iris")).toBeTruthy();
  });

  it("a companion of another shape is left out; the others reach the view", async () => {
    stubFetch(() => ({
      status: 200,
      body: [
        { id: "a", name: "A" },
        { id: "b", name: "B" },
        { id: "c", name: "C" },
        { id: "d", name: null },
      ],
    }));
    show();
    expect(await screen.findByText("A, B, C")).toBeTruthy();
  });

  it.each<[string, () => Promise<unknown>, unknown, string]>([
    ["the profile without its user", () => profileQuery.fetch(), { profile: {} }, "At user: expected a record"],
    [
      "a profile with a wrong nav scope",
      () => profileQuery.fetch(),
      { user: { email: "a@b.c", nav_scopes: ["world", 3] } },
      "At user.nav_scopes[1]: expected text",
    ],
    ["dashboards wrapped in a record", () => dashboardsQuery.fetch(), { dashboards: [] }, "At dashboards: expected a list"],
    ["companions that are not a list", () => companionsQuery.fetch(), { helpers: 3 }, "At helpers.helpers: expected a list or null"],
  ])("%s is refused", async (_what, run, body, message) => {
    stubFetch(() => ({ status: 200, body }));
    await expect(run()).rejects.toThrow(message);
  });
});
