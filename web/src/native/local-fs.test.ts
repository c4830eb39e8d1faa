import { describe, expect, it } from "vitest";
import { installFakeShell } from "../test/fakes";
import { readDir, readFile, readTextFile } from "./local-fs";

describe("file helpers", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["readDir", () => readDir("/a"), "Filesystem access requires the desktop app (local_read_dir)."],
    ["readTextFile", () => readTextFile("/a"), "Filesystem access requires the desktop app (local_read_text_file)."],
    ["readFile", () => readFile("/a"), "Filesystem access requires the desktop app (local_read_file_base64)."],
  ])("%s fails in a browser with its command's name", async (_name, call, sentence) => {
    await expect(call()).rejects.toThrow(sentence);
  });

  it("decodes the Base64 reply to bytes and passes native refusals on unchanged", async () => {
    installFakeShell({
      local_read_file_base64: (a) => {
        if (a.path === "/etc/shadow") throw "That path is outside the folders you granted and could not be resolved.";
        return btoa(String.fromCharCode(0, 255, 65));
      },
    });
    expect(Array.from(await readFile("/granted/x.bin"))).toEqual([0, 255, 65]);
    await expect(readFile("/etc/shadow")).rejects.toThrow(/^That path is outside the folders you granted and could not be resolved\.$/);
  });
});
