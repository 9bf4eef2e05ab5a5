import { describe, expect, it } from "vitest";

import {
  DEFAULT_BATCH_CHOICES,
  INITIAL_BATCH_STATE,
  applyBatchChange,
  batchSettingsFrom,
  batchStopText,
  batchTotals,
  itemName,
  outputList,
  progressText,
  restoreBatchChoices,
  sourceLines,
  summaryText,
  type BatchItem,
  type BatchOutputs,
} from "@/lib/batch";
import { DEFAULT_SETTINGS } from "@/lib/settings";
import { stepsSummary } from "@/pages/batch/batchRules";

const NO_OUTPUTS: BatchOutputs = {
  video: null,
  subtitle: null,
  bilingual: null,
  dub: null,
  download: null,
  original: null,
};

function video(id: number, change: Partial<BatchItem> = {}): BatchItem {
  return {
    id,
    source: `/v/${id}.mp4`,
    kind: "file",
    title: "",
    status: "waiting",
    step: "subtitles",
    percent: 0,
    outputs: NO_OUTPUTS,
    error: null,
    steps: ["subtitles", "translate", "export"],
    done: [],
    video: `/v/${id}.mp4`,
    ...change,
  };
}

describe("the steps ticked for the batch", () => {
  it.each([
    ["nothing stored", undefined, DEFAULT_BATCH_CHOICES],
    ["a list", [1], DEFAULT_BATCH_CHOICES],
    [
      "every choice",
      {
        subtitles: "speech",
        translate: false,
        dub: true,
        export: false,
        review: true,
        subfolders: true,
      },
      {
        subtitles: "speech",
        translate: false,
        dub: true,
        export: false,
        review: true,
        subfolders: true,
      },
    ],
    [
      "switches as text and an unknown source",
      { subtitles: "video", translate: "no", review: 1 },
      DEFAULT_BATCH_CHOICES,
    ],
  ])("restores %s", (_, stored, expected) => {
    expect(restoreBatchChoices(stored)).toEqual(expected);
  });
});

describe("what batch_add sends", () => {
  it("takes the studio's settings for each step and the batch's ticks", () => {
    const settings = {
      ...DEFAULT_SETTINGS,
      outputDir: "/out",
      captionLanguage: "en",
      tidyBilingual: true,
      dubBackground: "duck" as const,
      subtitleMode: "track" as const,
      svgPath: "/logo.svg",
      fontSize: 30.4,
    };
    const sent = batchSettingsFrom(
      settings,
      { ...DEFAULT_BATCH_CHOICES, dub: true, review: true },
      { voice: "clone", refAudio: "/v/me.wav", refText: "你好" },
    );
    expect(sent).toMatchObject({
      outputDir: "/out",
      subfolders: false,
      quality: "1080",
      subtitles: "captions-or-speech",
      captionLanguage: "en",
      translate: true,
      bilingual: true,
      dub: true,
      voice: { voice: "clone", refAudio: "/v/me.wav", refText: "你好" },
      dubBackground: "duck",
      export: true,
      reviewAfterSubtitles: true,
    });
    const style = sent.exportStyle as Record<string, unknown>;
    expect(style).toMatchObject({
      subtitleMode: "track",
      svgPath: "/logo.svg",
      fontSize: 30,
      bundledLogo: false,
    });
    // The batch names its own paths.
    expect(style).not.toHaveProperty("videoPath");
    expect(style).not.toHaveProperty("outputPath");
    // No bilingual file without a translation.
    expect(
      batchSettingsFrom(
        settings,
        { ...DEFAULT_BATCH_CHOICES, translate: false },
        {
          voice: "female",
          refAudio: "",
          refText: "",
        },
      ).bilingual,
    ).toBe(false);
  });

  it("takes each line that names something", () => {
    expect(sourceLines(" https://a/watch?v=1 \r\n\n  /v/b.mp4\n\t\n")).toEqual([
      "https://a/watch?v=1",
      "/v/b.mp4",
    ]);
  });
});

describe("what the queue shows", () => {
  it("counts the videos and the batch's progress, failed ones as through", () => {
    const items = [
      video(1, { status: "done", percent: 100 }),
      video(2, { status: "failed", percent: 33 }),
      video(3, { status: "running", percent: 50 }),
      video(4, { status: "review", percent: 66 }),
      video(5, { status: "skipped" }),
      video(6),
    ];
    const totals = batchTotals(items);
    expect(totals).toMatchObject({ count: 6, done: 1, failed: 1, skipped: 1, review: 1, open: 2 });
    expect(totals.percent).toBeCloseTo((100 + 100 + 50 + 66 + 100 + 0) / 6);
    expect(summaryText(totals)).toBe("完成 1 个，失败 1 个，跳过 1 个");
    expect(summaryText(batchTotals([video(1, { status: "done" })]))).toBe("完成 1 个");
    expect(batchTotals([]).percent).toBe(0);
  });

  it.each<[string, Partial<BatchItem>, string]>([
    ["a running step", { status: "running", step: "translate", percent: 41.6 }, "翻译整理 · 42%"],
    ["a review stop", { status: "review", step: "dub", done: ["subtitles"] }, "校对后继续：配音"],
    ["a failure", { status: "failed", step: "export" }, "失败于：导出"],
    [
      "a step cut off",
      { status: "waiting", step: "translate", done: ["subtitles"] },
      "接下来：翻译整理",
    ],
    ["a video not begun", { status: "waiting", step: "subtitles" }, ""],
    ["a finished video", { status: "done", step: null }, ""],
  ])("says where %s stands", (_, change, text) => {
    expect(progressText(video(1, change))).toBe(text);
  });

  it.each<[string, Partial<typeof INITIAL_BATCH_STATE>, BatchItem[], string]>([
    [
      "finished",
      { finished: true },
      [video(1, { status: "done" }), video(2, { status: "failed" })],
      "批量处理完成：完成 1 个，失败 1 个",
    ],
    ["paused", { paused: true }, [video(1)], "批量处理已暂停"],
    [
      "waiting for a review",
      {},
      [video(1, { status: "review" }), video(2, { status: "failed" })],
      "批量处理已停下：完成 0 个，失败 1 个，待校对 1 个",
    ],
    ["cancelled", {}, [video(1, { status: "done" }), video(2)], "批量处理已停下：完成 1 个"],
  ])("tells in the status bar how a stopped batch stands: %s", (_, flags, items, text) => {
    expect(batchStopText({ ...INITIAL_BATCH_STATE, ...flags, items })).toBe(text);
  });

  it("names a video by its title, else by its file", () => {
    expect(itemName({ title: "第一课", source: "https://x" })).toBe("第一课");
    expect(itemName({ title: " ", source: "/v/lesson 2.mp4" })).toBe("lesson 2.mp4");
    expect(outputList({ ...NO_OUTPUTS, video: "/o/a.mp4", subtitle: "/o/a.zh.srt" })).toEqual([
      { label: "视频", path: "/o/a.mp4" },
      { label: "字幕", path: "/o/a.zh.srt" },
    ]);
  });

  it("takes one change of the batch: its flags and the one video", () => {
    const state = { ...INITIAL_BATCH_STATE, items: [video(1), video(2)] };
    const next = applyBatchChange(state, {
      ...INITIAL_BATCH_STATE,
      running: true,
      item: video(2, { status: "running", percent: 10 }),
    });
    expect(next.running).toBe(true);
    expect(next.items[0]).toBe(state.items[0]);
    expect(next.items[1].status).toBe("running");
    // A video the page does not know yet waits for the reading of the whole queue.
    expect(applyBatchChange(state, { ...INITIAL_BATCH_STATE, item: video(9) }).items).toHaveLength(
      2,
    );
  });
});

describe("the steps folded into one line", () => {
  const studio: Parameters<typeof stepsSummary>[1] = {
    captionLanguage: "en",
    tidyBilingual: false,
    dubBackground: "replace",
    subtitleMode: "burn",
  };
  it.each<[string, Partial<typeof DEFAULT_BATCH_CHOICES>, Partial<typeof studio>, string]>([
    ["the defaults", {}, {}, "网站字幕（英语） → 翻译整理 → 导出（烧录字幕）"],
    [
      "every step",
      { dub: true, review: true },
      { tidyBilingual: true, dubBackground: "duck", subtitleMode: "track" },
      "网站字幕（英语） → 翻译整理（双语） → 校对 → 配音（压低原声） → 导出（字幕轨）",
    ],
    ["speech alone", { subtitles: "speech", translate: false, export: false }, {}, "语音识别字幕"],
    [
      "the site's first captions",
      { translate: false, export: false },
      { captionLanguage: "" },
      "网站字幕（第一种）",
    ],
    [
      "a language not listed",
      { translate: false, export: false },
      { captionLanguage: "pt" },
      "网站字幕（pt）",
    ],
  ])("%s", (_, choices, settings, text) => {
    expect(stepsSummary({ ...DEFAULT_BATCH_CHOICES, ...choices }, { ...studio, ...settings })).toBe(
      text,
    );
  });
});
