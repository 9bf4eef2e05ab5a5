/** What every flow shares: how a flow starts, and what it keeps of the link and of earlier messages. */
import { beforeEach, describe, expect, it } from "vitest";

import {
  cue,
  drive,
  file,
  flush,
  haveVideo,
  info,
  loadSubtitle,
  mock,
  preview,
  rejects,
  setUpFlowStudio,
  type Step,
  studio,
  tracks,
  URL,
  view,
} from "./flowStudio";
import type { StudioView } from "./studio";

setUpFlowStudio();

describe("starting a flow", () => {
  it("starts no flow while another runs", async () => {
    studio.setUrl(URL);
    void studio.download();
    await studio.exportCurrent();
    expect(view().error).toBeNull();
    expect(mock.commandNames()).toEqual(["fetch_video_info"]);
  });
});

describe("the caption tracks of a link", () => {
  const saved = { path: "/out/a.en.srt", language: "en", automatic: false };
  beforeEach(() => {
    studio.setUrl(URL);
    studio.patch({ captionTracks: tracks, captionLanguage: "zh-Hans" });
  });

  it("are dropped for a local video and kept for a download of their link", async () => {
    mock.dialogAnswers.push("/v/clip.mkv");
    await drive(studio.pickVideo, [
      [
        "probe_media",
        undefined,
        { path: "/v/clip.mkv", duration: 3, width: 1, height: 1, bytes: 1 },
      ],
    ]);
    expect(view()).toMatchObject({ captionTracks: [], captionLanguage: "" });
    // Nothing is left to save for the local file.
    await studio.saveCaptions("en");
    expect(view().error).toBe("请先获取字幕语言");
    expect(mock.callsOf("download_captions")).toEqual([]);

    studio.clearError();
    studio.patch({ captionTracks: tracks, captionLanguage: "zh-Hans" });
    await drive(studio.download, [
      ["fetch_video_info", undefined, info],
      ["download_video", undefined, file],
    ]);
    expect(view()).toMatchObject({ captionTracks: tracks, captionLanguage: "zh-Hans" });
  });

  // Only one flow runs at a time, so this guards the state itself: whatever
  // changes the link or the video while a caption job waits, its answers stay out.
  const switches: [string, () => void][] = [
    ["another link", () => studio.setUrl("https://www.youtube.com/watch?v=other")],
    ["another video", haveVideo],
  ];
  const answered: [string, Step[], Partial<StudioView>][] = [
    ["the track list", [], { captionTracks: [] }],
    ["the caption file", [["list_captions", undefined, tracks]], {}],
    [
      "the cues of the caption file",
      [
        ["list_captions", undefined, tracks],
        ["download_captions", undefined, saved],
      ],
      {},
    ],
  ];
  it.each(
    switches.flatMap(([what, change]) =>
      answered.map(([stage, before, expected]) => [what, stage, change, before, expected] as const),
    ),
  )(
    "are not taken after a switch to %s while %s is awaited",
    async (_, __, change, before, expected) => {
      const earlier = studio.loadSubtitle("/s/earlier.srt");
      mock.resolve("preview_subtitle", preview);
      await earlier;
      studio.patch({ captionTracks: [], captionLanguage: "" });
      const done = studio.fetchCaptions();
      for (const [cmd, , answer] of before) {
        await flush();
        mock.resolve(cmd, answer);
      }
      await flush();
      change();
      const [waiting] = mock.pending();
      const answers: Record<string, unknown> = {
        list_captions: tracks,
        download_captions: saved,
        preview_subtitle: { cueCount: 1, cues: [cue(5, "别的")] },
      };
      waiting.resolve(answers[waiting.cmd]);
      await done;
      await flush();
      expect(mock.pending()).toEqual([]);
      expect(view()).toMatchObject({
        ...expected,
        storedCaptionLanguage: before.length > 0 ? "en" : "",
        srtPath: "/s/earlier.srt",
        subtitle: preview,
        status: "loaded",
        notice: null,
        error: null,
        busy: false,
      });
    },
  );
});

describe("messages about what was loaded before", () => {
  const recognised = "已识别 2 条字幕。需要中文时，再点「翻译整理字幕」。";
  const noTracks =
    "这个视频没有内嵌字幕。YouTube 字幕请粘贴链接后点「获取字幕」；烧在画面上的字幕无法提取。";
  const pickSrt = (answer: string | null, steps: Step[]) => async () => {
    mock.dialogAnswers.push(answer);
    await drive(studio.pickSrt, steps);
  };

  it.each<[string, () => Promise<void>, { notice: string | null; error: string | null }]>([
    [
      "another subtitle replaces them",
      pickSrt("/s/long.srt", [["preview_subtitle", { path: "/s/long.srt" }, preview]]),
      { notice: null, error: null },
    ],
    [
      "a subtitle without timed cues shows its own banner",
      pickSrt("/s/empty.srt", [["preview_subtitle", undefined, { cueCount: 0, cues: [] }]]),
      { notice: null, error: "字幕里没有找到带时间轴的条目" },
    ],
    [
      "an unreadable subtitle shows its own failure",
      pickSrt("/s/bad.srt", [["preview_subtitle", undefined, rejects("无法读取字幕：坏了")]]),
      { notice: null, error: "无法读取字幕：坏了" },
    ],
    ["a cancelled dialog keeps them", pickSrt(null, []), { notice: recognised, error: noTracks }],
    [
      "clearing the subtitle drops them",
      async () => studio.clearSrt(),
      { notice: null, error: null },
    ],
    [
      "another video replaces them",
      async () => {
        mock.dialogAnswers.push("/v/clip.mkv");
        await drive(studio.pickVideo, [
          [
            "probe_media",
            undefined,
            { path: "/v/clip.mkv", duration: 3, width: 1, height: 1, bytes: 1 },
          ],
        ]);
      },
      { notice: null, error: null },
    ],
    [
      "a failure raised while the next video downloads stays",
      async () => {
        studio.setUrl(URL);
        const done = studio.download();
        await flush();
        const pausing = studio.togglePause();
        mock.reject("pause_job", "无法暂停任务");
        await pausing;
        mock.resolve("fetch_video_info", info);
        await flush();
        mock.resolve("download_video", file);
        await done;
      },
      { notice: "下载完成", error: "无法暂停任务" },
    ],
  ])("%s", async (_, action, expected) => {
    loadSubtitle("/s/movie.recognized.srt");
    studio.job.set({ notice: recognised, error: noTracks });
    await action();
    expect(view()).toMatchObject(expected);
  });

  it("takes a settings action's banner away together with its source", async () => {
    studio.reportError("无法选择输出目录", "pickOutputDir");
    studio.clearSrt();
    expect(view()).toMatchObject({ error: null, errorSource: null });
  });
});
