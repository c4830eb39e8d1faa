import { test } from "node:test";
import assert from "node:assert/strict";
import { matchPattern } from "../src/router.js";

test("patterns bind and decode named segments", () => {
  assert.deepEqual(matchPattern("/api/kes/:id", "/api/kes/a%2Fb"), { id: "a/b" });
  assert.equal(matchPattern("/api/kes/:id", "/api/kes"), null);
  assert.equal(matchPattern("/api/kes/:id", "/api/kes/%E0%A4%A"), null);
});
