/** 测试连接's wait and outcome: only the try that still counts is ever shown. */
import { describe, expect, it } from "vitest";

import type { AiServiceTest } from "@/lib/types";
import { createServiceTestStore, TEST_STOPPED_TEXT } from "@/state/aiServiceTest";

/** A store whose tries wait until the test answers them, in the order they were made. */
function storeWithTries() {
  const answers: {
    resolve: (value: AiServiceTest) => void;
    reject: (reason: unknown) => void;
  }[] = [];
  const store = createServiceTestStore(
    () =>
      new Promise<AiServiceTest>((resolve, reject) => {
        answers.push({ resolve, reject });
      }),
  );
  return { store, answers };
}

const ANSWER = { model: "deepseek-chat", reply: "各位早上好。" };
const SUCCESS = { ok: true, text: "连接成功：模型 deepseek-chat 回复「各位早上好。」" };

describe("测试连接", () => {
  it("shows no earlier outcome while a new try runs, then that try's own", async () => {
    const { store, answers } = storeWithTries();
    const first = store.run("");
    answers[0]!.resolve(ANSWER);
    await first;
    expect(store.getSnapshot()).toEqual({ testing: false, outcome: SUCCESS });

    const second = store.run("");
    expect(store.getSnapshot()).toEqual({ testing: true, outcome: null });
    answers[1]!.reject("AI 服务需要 API Key（401），请在设置里填写");
    await second;
    expect(store.getSnapshot()).toEqual({
      testing: false,
      outcome: { ok: false, text: "AI 服务需要 API Key（401），请在设置里填写" },
    });
  });

  // The form was edited while a try of what was saved ran: that try says
  // nothing about the form any more.
  it.each<[string, (store: ReturnType<typeof storeWithTries>["store"]) => void, unknown]>([
    ["an edit of the form", (store) => store.clear(), null],
    ["停止", (store) => store.stop(), { ok: false, text: TEST_STOPPED_TEXT }],
  ])("gives a running try up at %s and drops its late answer", async (_, retire, outcome) => {
    const { store, answers } = storeWithTries();
    const running = store.run("");
    retire(store);
    expect(store.getSnapshot()).toEqual({ testing: false, outcome });
    answers[0]!.resolve(ANSWER);
    await running;
    expect(store.getSnapshot()).toEqual({ testing: false, outcome });

    // A try after it counts again.
    const next = store.run("");
    expect(store.getSnapshot().testing).toBe(true);
    answers[1]!.resolve(ANSWER);
    await next;
    expect(store.getSnapshot()).toEqual({ testing: false, outcome: SUCCESS });
  });
});
