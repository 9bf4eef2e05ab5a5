/** The subtitle flows: captions of a link, embedded tracks, speech recognition and the tidy. */
import { beforeEach, describe, expect, it } from "vitest";

import type { EmbeddedSubtitleTrack, SubtitlePreview, TidyResult } from "@/lib/types";

import {
  cue,
  describePreconditions,
  drive,
  flush,
  haveVideo,
  loadSubtitle,
  mock,
  nothing,
  preview,
  setUpFlowStudio,
  studio,
  tracks,
  URL,
  VIDEO,
  view,
} from "./flowStudio";

setUpFlowStudio();

describePreconditions([
  ["captions without a link", "fetchCaptions", nothing, "请先粘贴 YouTube 链接"],
  [
    "saving captions before listing them",
    "saveCaptions",
    () => studio.setUrl(URL),
    "请先获取字幕语言",
  ],
  [
    "saving captions without a folder",
    "saveCaptions",
    () => {
      studio.setUrl(URL);
      studio.patch({ captionTracks: tracks, captionLanguage: "en" });
      studio.updateSettings({ outputDir: "" });
    },
    "请先选择输出目录",
  ],
  ["extracting without a video", "extractEmbedded", nothing, "请先选择或下载视频"],
  ["tidying without a subtitle", "tidySubtitles", nothing, "请先选择字幕"],
  [
    "tidying a subtitle without timed cues",
    "tidySubtitles",
    () => loadSubtitle("/s/empty.srt", { cueCount: 0, cues: [] }),
    "请先选择字幕",
  ],
]);

describe("captions", () => {
  beforeEach(() => studio.setUrl(URL));

  it("lists the tracks and saves the stored language when none was chosen", async () => {
    studio.updateSettings({ captionLanguage: "en" });
    await drive(studio.fetchCaptions, [
      ["list_captions", { url: URL, proxy: "" }, tracks],
      [
        "download_captions",
        expect.objectContaining({ language: "en", automatic: false }),
        {
          path: "/out/a.en.srt",
          language: "en",
          automatic: false,
        },
      ],
      ["preview_subtitle", { path: "/out/a.en.srt" }, preview],
    ]);
    expect(view()).toMatchObject({
      notice: "已保存字幕：English",
      progress: { phase: "captions", percent: 100, message: "字幕已保存" },
      captionLanguage: "en",
    });
  });

  it("reports saved captions without timed cues in the banner and still succeeds", async () => {
    await drive(studio.fetchCaptions, [
      ["list_captions", undefined, tracks],
      ["download_captions", undefined, { path: "/out/a.en.srt", language: "en", automatic: false }],
      ["preview_subtitle", undefined, { cueCount: 0, cues: [] }],
    ]);
    expect(view()).toMatchObject({
      notice: "已保存字幕：English",
      error: "字幕里没有找到带时间轴的条目",
    });
  });

  it("saves another listed language, marking automatic captions", async () => {
    studio.patch({ captionTracks: tracks, captionLanguage: "en" });
    await drive(
      () => studio.saveCaptions("zh-Hans"),
      [
        [
          "download_captions",
          expect.objectContaining({ language: "zh-Hans", automatic: true }),
          {
            path: "/out/a.zh-Hans.srt",
            language: "zh-Hans",
            automatic: true,
          },
        ],
        ["preview_subtitle", undefined, preview],
      ],
    );
    expect(view()).toMatchObject({
      notice: "已保存自动字幕：中文（简体）",
      captionLanguage: "zh-Hans",
      storedCaptionLanguage: "zh-Hans",
    });
  });
});

describe("embedded subtitles", () => {
  const embedded: EmbeddedSubtitleTrack[] = [
    { index: 2, language: "", name: "字幕 2", codec: "hdmv_pgs_subtitle", text: false },
    { index: 3, language: "eng", name: "英语", codec: "subrip", text: true },
    { index: 5, language: "chi", name: "中文 · 简体", codec: "ass", text: true },
  ];
  beforeEach(haveVideo);

  it("lists the tracks and extracts the first text track", async () => {
    await drive(
      () => studio.extractEmbedded(),
      [
        ["list_embedded_subtitles", { path: VIDEO }, embedded],
        [
          "extract_embedded_subtitle",
          { videoPath: VIDEO, streamIndex: 3 },
          { path: "/v/movie.eng.extracted.srt" },
        ],
        ["preview_subtitle", { path: "/v/movie.eng.extracted.srt" }, preview],
      ],
    );
    expect(view()).toMatchObject({
      embeddedTracks: embedded,
      embeddedIndex: 3,
      notice: "已提取字幕：英语",
      progress: { phase: "extract-subs", percent: 100, message: "字幕已提取" },
    });
  });

  it("reuses the listed tracks for a chosen one", async () => {
    studio.patch({ embeddedTracks: embedded });
    await drive(
      () => studio.extractEmbedded(5),
      [
        ["extract_embedded_subtitle", { videoPath: VIDEO, streamIndex: 5 }, { path: "/v/x.srt" }],
        ["preview_subtitle", undefined, preview],
      ],
    );
    expect(view().notice).toBe("已提取字幕：中文 · 简体");
  });

  it.each([
    [
      "picture tracks only",
      [embedded[0]],
      "这个视频里的字幕是图片，不能提取成文字。烧在画面上的字幕也无法提取。",
    ],
    [
      "no tracks",
      [],
      "这个视频没有内嵌字幕。YouTube 字幕请粘贴链接后点「获取字幕」；烧在画面上的字幕无法提取。",
    ],
  ])("fails with %s", async (_, listed, message) => {
    await drive(() => studio.extractEmbedded(), [["list_embedded_subtitles", undefined, listed]]);
    expect(view()).toMatchObject({ error: message, log: [message] });
  });
});

describe("speech recognition", () => {
  it("recognises the current video and reports the cue count", async () => {
    haveVideo();
    studio.updateSettings({ proxy: "socks5://p:1" });
    await drive(
      () => studio.recognizeSpeech("video"),
      [
        [
          "transcribe_media",
          { mediaPath: VIDEO, proxy: "socks5://p:1" },
          { path: "/v/movie.recognized.srt" },
        ],
        ["preview_subtitle", { path: "/v/movie.recognized.srt" }, preview],
      ],
    );
    expect(view()).toMatchObject({
      speechReady: true,
      notice: "已识别 2 条字幕。需要中文时，再点「翻译整理字幕」。",
      progress: { phase: "transcribe", percent: 100, message: "字幕已识别" },
    });
  });

  it.each([
    ["audio", "选择音频", ["mp3", "wav", "m4a", "aac", "flac", "ogg"]],
    [
      "video",
      "选择要识别的视频或音频",
      ["mp4", "mkv", "webm", "mov", "m4v", "mp3", "wav", "m4a", "aac", "flac", "ogg"],
    ],
  ] as const)(
    "asks for a file for %s without a current video",
    async (source, title, extensions) => {
      mock.dialogAnswers.push("/a/talk.m4a");
      await drive(
        () => studio.recognizeSpeech(source),
        [
          [
            "transcribe_media",
            { mediaPath: "/a/talk.m4a", proxy: "" },
            { path: "/a/talk.recognized.srt" },
          ],
          ["preview_subtitle", undefined, { cueCount: 0, cues: [] }],
        ],
      );
      expect(mock.dialogCalls[0]).toMatchObject({ title, filters: [{ extensions }] });
      expect(view()).toMatchObject({ notice: null, error: "字幕里没有找到带时间轴的条目" });
    },
  );

  it("does nothing when the dialog is cancelled", async () => {
    await studio.recognizeSpeech("audio");
    expect(mock.commandNames()).toEqual([]);
  });
});

describe("tidying", () => {
  it.each([
    [true, true, 0, 0, "字幕已翻译并整理为 2 条，有些片段按标点拆开", "success", "字幕已翻译整理"],
    [false, false, 0, 0, "字幕已整理为 2 条", "success", "字幕已翻译整理"],
    [
      true,
      false,
      2,
      0,
      "字幕已翻译并整理为 2 条；有 2 段的 AI 回复无法读取，没有翻译，保留了原文",
      "warning",
      "字幕已翻译整理，2 段保留原文",
    ],
    [
      true,
      true,
      1,
      0,
      "字幕已翻译并整理为 2 条，有些片段按标点拆开；有 1 段的 AI 回复无法读取，没有翻译，保留了原文",
      "warning",
      "字幕已翻译整理，1 段保留原文",
    ],
    // A Chinese tidy none of whose replies could be used: the AI did nothing.
    [
      false,
      true,
      0,
      3,
      "AI 服务的回复无法读取，字幕没有经过 AI 整理，由程序按标点自行拆分为 2 条",
      "warning",
      "字幕由程序按标点拆分",
    ],
    [
      false,
      true,
      0,
      1,
      "字幕已整理为 2 条；有 1 段的 AI 回复无法读取，由程序按标点自行拆分",
      "warning",
      "字幕已整理，1 段由程序按标点拆分",
    ],
  ] as const)(
    "sends the edited cues and names the result (translated %s, fallback %s, untranslated %s, split %s)",
    async (translated, fallback, untranslated, splitLocally, notice, tone, message) => {
      loadSubtitle("/s/movie_TIDY.srt");
      await drive(studio.tidySubtitles, [
        [
          "tidy_subtitles",
          {
            request: {
              outputPath: "/s/movie.zh.srt",
              cues: [
                { text: "你好", start: 1, end: 2 },
                { text: "再见", start: 3, end: 4 },
              ],
            },
          },
          {
            path: "/s/movie.zh.srt",
            cueCount: 2,
            translated,
            fallback,
            untranslated,
            splitLocally,
            chunkCount: 3,
          },
        ],
        ["preview_subtitle", { path: "/s/movie.zh.srt" }, preview],
      ]);
      expect(view()).toMatchObject({
        notice,
        progress: { phase: "tidy", percent: 100, message },
      });
      expect(studio.job.get().noticeTone).toBe(tone);
    },
  );

  it("takes its notice back with an undo of the list it loaded, and only then", async () => {
    const opened = studio.loadSubtitle("/s/movie.srt");
    await flush();
    mock.resolve("preview_subtitle", preview);
    await opened;
    const tidied: SubtitlePreview = { cueCount: 1, cues: [cue(1, "大家好")] };
    await drive(studio.tidySubtitles, [
      [
        "tidy_subtitles",
        undefined,
        {
          path: "/s/movie.zh.srt",
          cueCount: 1,
          translated: false,
          fallback: false,
          untranslated: 0,
          splitLocally: 0,
          chunkCount: 1,
        },
      ],
      ["preview_subtitle", { path: "/s/movie.zh.srt" }, tidied],
    ]);
    expect(view().notice).toBe("字幕已整理为 1 条");
    // An edit of the tidied cues and its undo leave the notice.
    studio.updateCueText(0, "大家好！");
    studio.undoCueChange();
    expect(view().notice).toBe("字幕已整理为 1 条");
    // The list before the tidy is back: what the notice told of is gone.
    studio.undoCueChange();
    expect(studio.subtitle.get().srtPath).toBe("/s/movie.srt");
    expect(view().notice).toBeNull();
  });

  it("keeps a notice of other work when a list is taken back", async () => {
    const opened = studio.loadSubtitle("/s/movie.srt");
    await flush();
    mock.resolve("preview_subtitle", preview);
    await opened;
    const again = studio.loadSubtitle("/s/movie.zh.srt");
    await flush();
    mock.resolve("preview_subtitle", preview);
    await again;
    studio.job.set({ notice: "导出完成" });
    studio.undoCueChange();
    expect(studio.subtitle.get().srtPath).toBe("/s/movie.srt");
    expect(view().notice).toBe("导出完成");
  });
});

describe("tidying with the bilingual file", () => {
  const CHINESE = "/s/movie.zh.srt";
  const BILINGUAL = "/s/movie.bilingual.srt";
  /** The identity path_exists gives the user's own file. */
  const THEIRS = "the user's file";
  const answer = (over: Partial<TidyResult> = {}): TidyResult => ({
    path: CHINESE,
    fileId: "zh",
    cueCount: 2,
    fallback: false,
    translated: true,
    untranslated: 0,
    splitLocally: 0,
    chunkCount: 1,
    bilingualPath: BILINGUAL,
    bilingualFileId: "bi",
    ...over,
  });
  const request = {
    outputPath: CHINESE,
    cues: [
      { text: "你好", start: 1, end: 2 },
      { text: "再见", start: 3, end: 4 },
    ],
    bilingual: true,
    bilingualPath: BILINGUAL,
  };

  beforeEach(() => {
    studio.setTidyBilingual(true);
    loadSubtitle("/s/movie.srt");
  });

  it.each<[string, Partial<TidyResult>, string, "success" | "warning"]>([
    ["written", {}, "字幕已翻译并整理为 2 条；双语字幕：movie.bilingual.srt", "success"],
    [
      "not written for a Chinese tidy",
      { translated: false, bilingualPath: undefined, bilingualFileId: undefined },
      "字幕已整理为 2 条；字幕本来是中文，没有生成双语字幕",
      "success",
    ],
    [
      "not written after the Chinese file",
      {
        bilingualPath: undefined,
        bilingualFileId: undefined,
        bilingualError: "双语字幕没有保存：磁盘已满",
      },
      "字幕已翻译并整理为 2 条；双语字幕没有保存：磁盘已满",
      "warning",
    ],
  ])(
    "asks for it beside the Chinese file and says where it is: %s",
    async (_, over, notice, tone) => {
      await drive(studio.tidySubtitles, [
        ["tidy_subtitles", { request }, answer(over)],
        ["preview_subtitle", { path: CHINESE }, preview],
      ]);
      expect(view()).toMatchObject({ notice, srtPath: CHINESE });
      expect(studio.job.get().noticeTone).toBe(tone);
    },
  );

  it("asks about both names before the job, each with its own answer", async () => {
    mock.files.set(CHINESE, THEIRS);
    mock.files.set(BILINGUAL, "their bilingual file");
    const done = studio.tidySubtitles();
    await flush();
    expect(view().outputQuestion).toEqual({ path: CHINESE, alternative: "/s/movie.zh-2.srt" });
    studio.answerOutputQuestion("overwrite");
    await flush();
    expect(view().outputQuestion).toEqual({
      path: BILINGUAL,
      alternative: "/s/movie-2.bilingual.srt",
    });
    expect(mock.callsOf("tidy_subtitles")).toEqual([]);
    studio.answerOutputQuestion("rename");
    await flush();
    expect(mock.pendingCall("tidy_subtitles").args).toEqual({
      request: { ...request, bilingualPath: "/s/movie-2.bilingual.srt" },
      overwriteId: THEIRS,
    });
    mock.resolve("tidy_subtitles", answer({ bilingualPath: "/s/movie-2.bilingual.srt" }));
    await flush();
    mock.resolve("preview_subtitle", preview);
    await done;
    expect(view().notice).toBe("字幕已翻译并整理为 2 条；双语字幕：movie-2.bilingual.srt");

    // 取消 at the second question writes nothing either (the Chinese file is
    // the one the tidy wrote: nothing to ask).
    mock.files.set(CHINESE, "zh");
    mock.files.set("/s/movie-2.bilingual.srt", "another");
    const again = studio.tidySubtitles();
    await flush();
    expect(view().outputQuestion?.path).toBe(BILINGUAL);
    studio.answerOutputQuestion("cancel");
    await again;
    expect(mock.callsOf("tidy_subtitles").length).toBe(1);
    expect(view().notice).toBe("已取消");
  });

  // A file took a name while the AI worked: the question comes again, and
  // 取消 means the file asked about.
  it.each<[string, Partial<TidyResult>, string[][], string | null, string | null]>([
    [
      "取消 for the bilingual file leaves it out and keeps the Chinese one",
      { bilingualPath: "/s/movie-2.bilingual.srt", bilingualTakenPath: BILINGUAL },
      [["/s/movie-2.bilingual.srt", "bi"]],
      CHINESE,
      "字幕已翻译并整理为 2 条；双语字幕没有保存",
    ],
    [
      "取消 for the Chinese file ends the tidy and takes the new bilingual file with it",
      { path: "/s/movie.zh-2.srt", takenPath: CHINESE },
      [
        ["/s/movie.zh-2.srt", "zh"],
        [BILINGUAL, "bi"],
      ],
      null,
      "已取消",
    ],
  ])("%s", async (_, over, discarded, loaded, notice) => {
    const done = studio.tidySubtitles();
    await flush();
    const taken = over.takenPath ?? over.bilingualTakenPath!;
    mock.files.set(taken, THEIRS);
    mock.resolve("tidy_subtitles", answer(over));
    await flush();
    expect(view().outputQuestion?.path).toBe(taken);
    studio.answerOutputQuestion("cancel");
    for (let i = 0; i < discarded.length; i++) {
      await flush();
      mock.resolve("discard_output", null);
    }
    await flush();
    if (loaded !== null) mock.resolve("preview_subtitle", preview);
    await done;
    expect(mock.callsOf("discard_output").map((c) => [c.args?.path, c.args?.fileId])).toEqual(
      discarded,
    );
    expect(view().notice).toBe(notice);
    if (loaded !== null) expect(view().srtPath).toBe(loaded);
  });
  it("keeps a bilingual file that replaced the user's agreed one when the Chinese file is cancelled", async () => {
    mock.files.set(BILINGUAL, THEIRS);
    const done = studio.tidySubtitles();
    await flush();
    studio.answerOutputQuestion("overwrite");
    await flush();
    expect(mock.pendingCall("tidy_subtitles").args).toMatchObject({ bilingualOverwriteId: THEIRS });
    mock.files.set(CHINESE, "theirs, since");
    mock.resolve("tidy_subtitles", answer({ path: "/s/movie.zh-2.srt", takenPath: CHINESE }));
    await flush();
    expect(view().outputQuestion?.path).toBe(CHINESE);
    studio.answerOutputQuestion("cancel");
    await flush();
    mock.resolve("discard_output", null);
    await done;
    // Removing it now would lose both versions of that file.
    expect(mock.callsOf("discard_output").map((c) => c.args?.path)).toEqual(["/s/movie.zh-2.srt"]);
    expect(view().notice).toBe("已取消");
  });
});

describe("tidying through the user's own service", () => {
  it("sends the proxy in use, which the own service takes for an address on another machine", async () => {
    studio.updateSettings({ proxy: " http://127.0.0.1:7890 ", proxyEnabled: true });
    loadSubtitle("/s/movie.srt");
    const done = studio.tidySubtitles();
    await flush();
    expect(mock.pendingCall("tidy_subtitles").args).toMatchObject({
      request: { outputPath: "/s/movie.zh.srt" },
      proxy: "http://127.0.0.1:7890",
    });
    mock.reject("tidy_subtitles", "已取消");
    await done;
  });
});
