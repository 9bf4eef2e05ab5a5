import { describe, expect, it } from "vitest";

import {
  formChanged,
  formFromStatus,
  keyPlaceholder,
  modeOptions,
  serviceChange,
  serviceInUse,
  testResultLine,
  type AiServiceForm,
} from "@/lib/aiService";
import type { AiServiceStatus } from "@/lib/types";

const stored: AiServiceStatus = {
  mode: "own",
  baseUrl: "https://api.deepseek.com/v1",
  model: "deepseek-chat",
  chunkChars: 3500,
  hasKey: true,
  keyHint: "ab12",
  accountBuiltIn: false,
};
const form = (patch: Partial<AiServiceForm> = {}): AiServiceForm => ({
  ...formFromStatus(stored),
  ...patch,
});

describe("the AI service form", () => {
  it("offers the own service first when the build has no account service", () => {
    expect(modeOptions(false).map((o) => o.label)).toEqual([
      "自己的服务（OpenAI 兼容）",
      "账号服务",
    ]);
    expect(modeOptions(true).map((o) => o.value)).toEqual(["account", "own"]);
  });

  it.each([
    ["nothing edited", {}, false],
    ["blanks around the address", { baseUrl: " https://api.deepseek.com/v1 " }, false],
    ["another model", { model: "deepseek-reasoner" }, true],
    ["another mode", { mode: "account" as const }, true],
    ["another weight", { chunkChars: "2000" }, true],
    ["a typed key", { keyText: "sk-new" }, true],
    ["blanks typed as a key", { keyText: "  " }, false],
    ["the stored key cleared", { clearKey: true }, true],
  ])("sees whether there is anything to save: %s", (_, patch, changed) => {
    expect(formChanged(form(patch), stored)).toBe(changed);
  });

  it.each([
    ["keeps the stored key", {}, null],
    ["stores a typed key, trimmed", { keyText: " sk-new \n" }, "sk-new"],
    ["removes a cleared key", { clearKey: true }, ""],
    ["a typed key wins over clearing", { clearKey: true, keyText: "sk-x" }, "sk-x"],
  ])("sends the key as the back end takes it: %s", (_, patch, apiKey) => {
    expect(serviceChange(form(patch))).toEqual({
      ok: true,
      change: {
        mode: "own",
        baseUrl: "https://api.deepseek.com/v1",
        model: "deepseek-chat",
        chunkChars: 3500,
        apiKey,
      },
    });
  });

  it.each(["", "35.5", "-1", "3 500", "abc", "99999999"])(
    "refuses a chunk weight of %j before anything is sent",
    (chunkChars) => {
      expect(serviceChange(form({ chunkChars }))).toEqual({
        ok: false,
        error: "每段字数需要填写整数，例如 3500",
      });
    },
  );

  it("shows the stored key by its end only, and what clearing will do", () => {
    expect(keyPlaceholder(stored, form())).toBe("已保存 ••••ab12");
    expect(keyPlaceholder(stored, form({ clearKey: true }))).toBe("保存后删除已保存的 API Key");
    expect(keyPlaceholder({ ...stored, keyHint: "" }, form())).toBe("已保存 ••••");
    expect(keyPlaceholder({ ...stored, hasKey: false, keyHint: "" }, form())).toBe(
      "本机的服务（如 Ollama）可以不填",
    );
  });

  it.each([
    [stored, "AI 整理使用：自己的服务 · deepseek-chat"],
    [{ ...stored, baseUrl: "", model: "" }, "AI 整理使用：自己的服务（尚未填写地址和模型）"],
    [{ ...stored, mode: "account" as const }, "AI 整理使用：账号服务"],
  ])("tells the account card which service is in use", (status, line) => {
    expect(serviceInUse(status)).toBe(line);
  });

  it("words the test's answer", () => {
    expect(testResultLine({ model: "deepseek-chat", reply: "各位早上好。" })).toBe(
      "连接成功：模型 deepseek-chat 回复「各位早上好。」",
    );
  });
});
