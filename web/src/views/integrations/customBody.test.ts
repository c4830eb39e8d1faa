import { describe, expect, it } from "vitest";
import { formFromRecord, formProblem, saveBody, saveFailureText, setBasic, typeKey, validateMessage } from "./customBody";

const stored = {
  id: "ci1",
  service_name: "Acme",
  base_url: "https://api.acme.test",
  auth_type: "bearer",
  credentials: [{ key: "token", label: "Token", value_masked: "••••9f2c" }],
};

describe("custom integration editor", () => {
  it("an untouched masked token goes back with an empty value and its mask, never a secret", () => {
    const body = saveBody(formFromRecord(stored));
    expect(body).toEqual({
      service_name: "Acme",
      base_url: "https://api.acme.test",
      credentials: [{ key: "token", label: "Token", value: "", masked: "••••9f2c" }],
      integration_type: "api",
      auth_type: "bearer",
      auth_config: {},
    });
  });

  it("switching bearer to query and typing a key renames row 0 to api_key", () => {
    const f = { ...formFromRecord(stored), authType: "query" as const, queryParam: " key " };
    const body = saveBody({ ...f, rows: typeKey(f.rows, "query", "s3cret") });
    expect(body.credentials).toEqual([{ key: "api_key", label: "Token", value: "s3cret", masked: "••••9f2c" }]);
    expect(body.auth_config).toEqual({ query_param: "key" });
  });

  it("basic auth finds or makes its two rows", () => {
    const blank = formFromRecord({ id: "x", service_name: "S" }).rows;
    const rows = setBasic(setBasic(blank, "username", "ann"), "password", "pw");
    expect(rows.map((r) => [r.key, r.label, r.value])).toEqual([
      ["username", "Username", "ann"],
      ["password", "Password", "pw"],
    ]);
  });

  it("header auth sends only non-blank config, docs only when set, and drops keyless rows", () => {
    const f = {
      ...formFromRecord({ id: "x", service_name: " S ", base_url: " https://s " }),
      authType: "header" as const,
      headerName: "X-Api-Key",
      prefix: " ",
    };
    const body = saveBody(f);
    expect(body).toMatchObject({ service_name: "S", base_url: "https://s", auth_config: { header_name: "X-Api-Key" }, credentials: [] });
    expect("docs_url" in body).toBe(false);
  });

  it("names the first missing field", () => {
    const f = formFromRecord({ id: "x", service_name: "" });
    expect(formProblem(f)).toBe("Service name is required");
    expect(formProblem({ ...f, serviceName: "S" })).toBe("Base URL is required");
    expect(formProblem({ ...f, serviceName: "S", baseUrl: "b" })).toBeNull();
  });

  it.each([
    ['{"detail":"Base URL must be https"}', "Base URL must be https"],
    ['{"detail":{"message":"x"}}', "Failed to save"],
    ["{broken", "Failed to save"],
    ["Gateway timeout", "Gateway timeout"],
    ["", "Failed to save"],
  ])("a refused save with body %s reads %s", (body, text) => expect(saveFailureText(body)).toBe(text));

  it("asks the companion to validate, naming the docs when there are some", () => {
    expect(validateMessage({ service_name: "Acme", base_url: "https://a", docs_url: "https://d" })).toBe(
      'I just set up a custom integration called "Acme" at https://a with docs at https://d. Please validate my credentials and document all available API endpoints for my team.',
    );
  });
});
