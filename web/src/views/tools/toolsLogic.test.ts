import { describe, expect, it } from "vitest";
import {
  auditGroup,
  authFromHeaders,
  codeAfterSwitch,
  groupAudit,
  incomingWebhookAddress,
  jsonToRows,
  mergeAuth,
  rowsToJson,
  sourceLabel,
  TEMPLATES,
  toolTitle,
  webhookAuthFields,
  webhookAuthFrom,
} from "./toolsLogic";

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 17, 12);
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("the HTTP tool's headers", () => {
  it.each([
    ["bearer over text that is not JSON", "not json", { kind: "bearer", token: "abc" } as const, '{\n  "Authorization": "Bearer abc"\n}'],
    ["bearer over empty text", "", { kind: "bearer", token: "abc" } as const, '{\n  "Authorization": "Bearer abc"\n}'],
    [
      "bearer merged into headers",
      '{"Accept":"x"}',
      { kind: "bearer", token: "t" } as const,
      '{\n  "Accept": "x",\n  "Authorization": "Bearer t"\n}',
    ],
    ["an API key", "", { kind: "apikey", name: "X-API-Key", value: "k" } as const, '{\n  "X-API-Key": "k"\n}'],
    ["an API key without a value", '{"a":1}', { kind: "apikey", name: "X-API-Key", value: "" } as const, '{"a":1}'],
    ["basic", "", { kind: "basic", username: "ann", password: "pw" } as const, '{\n  "Authorization": "Basic YW5uOnB3"\n}'],
    [
      "basic without a user name keeps the stored header",
      '{"Authorization":"Basic old"}',
      { kind: "basic", username: "", password: "" } as const,
      '{"Authorization":"Basic old"}',
    ],
    ["none", "anything", { kind: "none" } as const, "anything"],
  ])("%s", (_, text, auth, out) => expect(mergeAuth(text, auth)).toBe(out));

  it.each([
    [{ Authorization: "Bearer abc" }, { kind: "bearer", token: "abc" }],
    ['{"Authorization":"Basic x"}', { kind: "basic", username: "", password: "" }],
    [
      { "Content-Type": "json", "X-Key": "v" },
      { kind: "apikey", name: "X-Key", value: "v" },
    ],
    [{ "Content-Type": "json" }, { kind: "none" }],
    ["not json", { kind: "none" }],
    [undefined, { kind: "none" }],
  ])("stored headers %j read as %j", (headers, auth) => expect(authFromHeaders(headers)).toEqual(auth));

  it("turns rows into JSON and back, later keys winning and blank keys dropped", () => {
    const json = rowsToJson([
      { key: "a", value: "1" },
      { key: " ", value: "x" },
      { key: "a", value: "2" },
      { key: "b", value: "3" },
    ]);
    expect(json).toBe('{\n  "a": "2",\n  "b": "3"\n}');
    expect(rowsToJson([{ key: "", value: "v" }])).toBe("");
    expect(jsonToRows('{"n": 5, "s": "t"}')).toEqual([
      { key: "n", value: "5" },
      { key: "s", value: "t" },
    ]);
    expect(jsonToRows("[1,2]")).toEqual([{ key: "", value: "" }]);
  });
});

describe("scripts and webhooks", () => {
  it("swaps an untouched template and keeps edited code", () => {
    expect(codeAfterSwitch(TEMPLATES.javascript, "python")).toBe(TEMPLATES.python);
    expect(codeAfterSwitch(`${TEMPLATES.javascript}x`, "python")).toBe(`${TEMPLATES.javascript}x`);
    expect(TEMPLATES.python.split("\n")[4]).toBe('    return {"result": "hello"}');
  });

  it.each([
    [{ username: "u", password: "p" }, "basic"],
    ['{"header_name":"X","header_value":"v"}', "header"],
    [{ secret: "s" }, "jwt"],
    [{}, "none"],
    ["broken", "none"],
  ])("a stored auth config %j starts as %s, and saves in the same keys", (config, kind) => {
    const auth = webhookAuthFrom(config);
    expect(auth.kind).toBe(kind);
    const fields = webhookAuthFields(auth);
    if (kind === "none") expect(fields).toEqual({});
    else expect(fields.webhook_auth_type).toBe(kind);
  });

  it("addresses incoming webhooks at the cloud, never the page's origin", () => {
    expect(incomingWebhookAddress("https://cloud.example.com/", "wh_1")).toBe("https://cloud.example.com/api/webhooks/incoming/wh_1");
  });
});

describe("the audit log", () => {
  it.each([
    [0, "Today"],
    [24 * HOUR - 1, "Today"],
    [24 * HOUR, "Yesterday"],
    [48 * HOUR, "Last Week"],
    [7 * 24 * HOUR, "Older"],
  ])("an entry %i ms old is under %s", (age, group) => expect(auditGroup(ago(age), NOW)).toBe(group));

  it("keeps the service's order within groups and leaves empty groups out", () => {
    const groups = groupAudit(
      [
        { id: "1", executed_at: ago(HOUR) },
        { id: "2", executed_at: ago(30 * 24 * HOUR) },
        { id: "3", executed_at: ago(2 * HOUR) },
      ],
      NOW,
    );
    expect(groups.map(([g, list]) => [g, list.map((e) => e.id)])).toEqual([
      ["Today", ["1", "3"]],
      ["Older", ["2"]],
    ]);
  });

  it.each([
    ["static", "built-in"],
    ["composio", "integration"],
    ["custom_function", "script"],
    ["dynamic", "custom"],
    ["other_thing", "other_thing"],
  ])("source %s reads %s", (s, label) => expect(sourceLabel(s)).toBe(label));

  it("titles tool names", () => expect(toolTitle("send_email_now")).toBe("Send Email Now"));
});
