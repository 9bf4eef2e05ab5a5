import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { cuesToSrt } from "@/lib/cues";
import { numberedPath } from "@/lib/paths";
import type {
  CaptionTrack,
  DownloadedVideo,
  EmbeddedSubtitleTrack,
  ExportRequest,
  SubtitleCue,
  SubtitlePreview,
  VideoInfo,
} from "@/lib/types";
import { createStudio, type Studio } from "@/state/studio";
import { INITIAL_WORKSPACE } from "@/state/workspace";

import { exportRequestWith, toolStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";
import { studioView, type StudioView } from "./studio";

// ---- fixtures ----

const URL = "https://www.youtube.com/watch?v=abc";
const info: VideoInfo = {
  id: "abc",
  title: "标题",
  duration: null,
  width: 1280,
  height: 720,
  thumbnail: "https://i.ytimg.com/vi/abc/hq.jpg",
  webpageUrl: URL,
};
const file: DownloadedVideo = {
  path: "/out/标题 [abc].mp4",
  bytes: 1234,
  duration: 12.5,
  width: null,
  height: 720,
};
const tracks: CaptionTrack[] = [
  { language: "en", name: "English", automatic: false },
  { language: "zh-Hans", name: "中文（简体）", automatic: true },
];
const cue = (start: number, text: string): SubtitleCue => ({
  time: `00:00:0${start},000 --> 00:00:0${start + 1},000`,
  text,
  start,
  end: start + 1,
});
const preview: SubtitlePreview = { cueCount: 2, cues: [cue(1, "你好"), cue(3, "再见")] };
const tools = toolStatus;
const VIDEO = "/v/movie.mp4";
const localVideo = {
  title: "movie.mp4",
  path: VIDEO,
  duration: 30,
  width: 1920,
  height: 1080,
  bytes: 99,
  thumbnail: null,
  videoId: "",
};
const exportKeys = (over: Partial<ExportRequest>): Record<string, unknown> => ({
  ...exportRequestWith({
    videoPath: VIDEO,
    srtPath: "/s/movie.srt",
    srtText: cuesToSrt(preview.cues),
    outputPath: "/v/movie_subtitled.mp4",
    ...over,
  }),
});

// ---- the studio under test and the driver of its command chains ----

let mock: MockHost;
let studio: Studio;
const view = (): StudioView => studioView(studio);

beforeEach(() => {
  mock = installMockHost();
  mock.autoAnswers.set("resume_job", () => null);
  mock.autoAnswers.set("cancel_job", () => null);
  studio = createStudio(null);
  studio.updateSettings({ outputDir: "/out" });
});
afterEach(() => {
  mock.uninstall();
  vi.useRealTimers();
});

/** Lets every pending callback run. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

class Rejection {
  constructor(readonly reason: unknown) {}
}
const rejects = (reason: unknown) => new Rejection(reason);

/** One command of a chain: its name, the arguments it must be sent (unchecked when undefined), the answer. */
type Step = [cmd: string, args: Record<string, unknown> | undefined, answer: unknown];

/** Starts a flow and answers its commands in order; each must be the only pending call when its turn comes. */
async function drive(flow: () => Promise<void>, steps: readonly Step[]): Promise<void> {
  const done = flow();
  for (const [cmd, args, answer] of steps) {
    await flush();
    expect(mock.pending().map((c) => c.cmd)).toEqual([cmd]);
    const call = mock.pendingCall(cmd);
    if (args !== undefined) expect(call.args).toEqual(args);
    if (answer instanceof Rejection) call.reject(answer.reason);
    else call.resolve(answer);
  }
  await done;
  await flush();
  expect(mock.pending()).toEqual([]);
}

/** How often the end of a flow let the back end run on. */
const resumes = () => mock.callsOf("resume_job").length;

const loadSubtitle = (path = "/s/movie.srt", cues: SubtitlePreview = preview) =>
  studio.subtitle.set({ status: "loaded", srtPath: path, subtitle: cues });
const haveVideo = () =>
  studio.patch({ video: localVideo, sourceVideoPath: VIDEO, exportPath: null });
const haveVoiceEnvironment = () =>
  studio.patch({ omnivoice: { installed: true, device: "cpu", home: "/d/omnivoice" } });

// ---- preconditions ----

type Seed = () => void;
const nothing: Seed = () => {};

describe("preconditions, in order: the first that fails is shown and nothing is called", () => {
  it.each<[string, keyof Studio, Seed, string]>([
    ["download without a link", "download", () => studio.setUrl("   "), "请先粘贴 YouTube 链接"],
    [
      "download without a folder",
      "download",
      () => {
        studio.setUrl(URL);
        studio.updateSettings({ outputDir: "" });
      },
      "请先选择输出目录",
    ],
    [
      "the one-click flow without a link or folder",
      "processCurrent",
      () => studio.updateSettings({ outputDir: "" }),
      "请先粘贴 YouTube 链接",
    ],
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
    ["exporting without a video", "exportCurrent", nothing, "请先下载或选择一个视频"],
    [
      "exporting with the dub but no dub file",
      "exportCurrent",
      () => {
        haveVideo();
        studio.patch({ exportAudio: "dub" });
      },
      "请先生成或选择配音",
    ],
    [
      "exporting neither subtitle nor logo",
      "exportCurrent",
      () => {
        haveVideo();
        studio.setLogoEnabled(false);
      },
      "请选择字幕，或在设置里打开 Logo",
    ],
    ["dubbing without cues", "dubCurrent", () => studio.addUserVoice(), "请先选择字幕"],
    [
      "dubbing with a clone voice that has no recording",
      "dubCurrent",
      () => {
        loadSubtitle();
        studio.addUserVoice();
      },
      "请先在设置里添加用户音色，并在下方选择要用的那条",
    ],
    [
      "dubbing and exporting without a video",
      "dubAndExportCurrent",
      () => loadSubtitle(),
      "请先下载或选择一个视频",
    ],
    ["dubbing and exporting without cues", "dubAndExportCurrent", haveVideo, "请先选择字幕"],
    [
      "dubbing and exporting without the voice environment",
      "dubAndExportCurrent",
      () => {
        haveVideo();
        loadSubtitle();
        studio.addUserVoice();
      },
      "请先在设置中安装 OmniVoice",
    ],
    [
      "dubbing and exporting with an unusable clone voice",
      "dubAndExportCurrent",
      () => {
        haveVideo();
        loadSubtitle();
        haveVoiceEnvironment();
        studio.addUserVoice();
      },
      "请先在设置里添加用户音色，并在下方选择要用的那条",
    ],
    [
      "speaking only blanks and line breaks",
      "speakCurrent",
      () => studio.setSpeechText(" \n\r\n "),
      "请先输入要朗读的文字",
    ],
    [
      "speaking without the voice environment",
      "speakCurrent",
      () => studio.setSpeechText("你好"),
      "请先在设置中安装 OmniVoice",
    ],
    [
      "speaking with an unusable clone voice",
      "speakCurrent",
      () => {
        studio.setSpeechText("你好");
        haveVoiceEnvironment();
        studio.addUserVoice();
      },
      "请先在设置里添加并选择用户音色",
    ],
    [
      "speaking without a folder",
      "speakCurrent",
      () => {
        studio.setSpeechText("你好");
        haveVoiceEnvironment();
        studio.updateSettings({ outputDir: "" });
      },
      "请先选择保存文件夹，或在设置里指定输出目录",
    ],
  ])("%s", async (_, flow, seed, message) => {
    seed();
    studio.job.set({ notice: "上一次的提示" });
    await (studio[flow] as () => Promise<void>)();
    await flush();
    expect(view()).toMatchObject({ error: message, busy: false });
    expect(mock.commandNames()).toEqual([]);
  });

  it("starts no flow while another runs", async () => {
    studio.setUrl(URL);
    void studio.download();
    await studio.exportCurrent();
    expect(view().error).toBeNull();
    expect(mock.commandNames()).toEqual(["fetch_video_info"]);
  });
});

// ---- chains ----

describe("download", () => {
  beforeEach(() => studio.setUrl(`  ${URL} `));

  it("reads the video's information, shows it while downloading, and sends the effective proxy", async () => {
    studio.updateSettings({ proxy: " http://127.0.0.1:7890 ", quality: "720" });
    const done = studio.download();
    await flush();
    expect(mock.callsOf("fetch_video_info")[0].args).toEqual({
      url: URL,
      proxy: "http://127.0.0.1:7890",
    });
    mock.resolve("fetch_video_info", info);
    await flush();
    expect(view().video).toEqual({
      title: "标题",
      path: null,
      duration: null,
      width: 1280,
      height: 720,
      bytes: null,
      thumbnail: info.thumbnail,
      videoId: "abc",
    });
    mock.resolve("download_video", file);
    await done;
    expect(mock.callsOf("download_video")[0].args).toEqual({
      url: URL,
      outputDir: "/out",
      quality: "720",
      proxy: "http://127.0.0.1:7890",
    });
    expect(view()).toMatchObject({
      video: { path: file.path, duration: 12.5, width: 1280, height: 720, bytes: 1234 },
      sourceVideoPath: file.path,
      exportPath: "/out/标题 [abc]_subtitled.mp4",
      exportedPath: null,
      notice: "下载完成",
      progress: { phase: "download", percent: 100, message: "下载完成" },
      busy: false,
    });
    expect(resumes()).toBe(1);
  });

  it("sends no proxy while the proxy is switched off", async () => {
    studio.updateSettings({ proxy: "http://127.0.0.1:7890", proxyEnabled: false });
    await drive(studio.download, [
      ["fetch_video_info", { url: URL, proxy: "" }, info],
      ["download_video", expect.objectContaining({ proxy: "" }), { ...file, duration: null }],
    ]);
    expect(view().video?.duration).toBeNull();
  });

  it("keeps the video shown when the download fails, with the failure in the banner and the log", async () => {
    await drive(studio.download, [
      ["fetch_video_info", undefined, info],
      ["download_video", undefined, rejects("找不到下载好的文件：x")],
    ]);
    expect(view()).toMatchObject({
      video: { title: "标题", path: null },
      error: "找不到下载好的文件：x",
      log: ["找不到下载好的文件：x"],
      notice: null,
      progress: { phase: "idle", percent: null, message: "" },
    });
    expect(resumes()).toBe(1);
  });
});

describe("the one-click flow", () => {
  beforeEach(() => {
    studio.setUrl(URL);
    studio.updateSettings({ captionLanguage: "zh-Hans", fontSize: 22.6, logoMargin: 31.5 });
    studio.patch({ exportPath: "/elsewhere/mine.mp4" });
    loadSubtitle("/s/earlier.srt");
  });

  it("downloads, saves the stored language's captions, and exports to the default name", async () => {
    const saved = { path: "/out/标题 [abc].zh-Hans.srt", language: "zh-Hans", automatic: true };
    const pipelineSeen: boolean[] = [];
    studio.job.subscribe(() => pipelineSeen.push(studio.job.get().pipeline));
    await drive(studio.processCurrent, [
      ["fetch_video_info", undefined, info],
      ["download_video", undefined, file],
      ["list_captions", { url: URL, proxy: "" }, tracks],
      [
        "download_captions",
        { url: URL, outputDir: "/out", language: "zh-Hans", automatic: true, proxy: "" },
        saved,
      ],
      ["preview_subtitle", { path: saved.path }, preview],
      [
        "export_video",
        exportKeys({
          videoPath: file.path,
          srtPath: saved.path,
          outputPath: "/out/标题 [abc]_subtitled.mp4",
          fontSize: 23,
          logoMargin: 32,
        }),
        { path: "/out/标题 [abc]_subtitled.mp4", bytes: 5 },
      ],
    ]);
    expect(view()).toMatchObject({
      captionTracks: tracks,
      captionLanguage: "zh-Hans",
      storedCaptionLanguage: "zh-Hans",
      srtPath: saved.path,
      exportPath: "/out/标题 [abc]_subtitled.mp4",
      exportedPath: "/out/标题 [abc]_subtitled.mp4",
      notice: "处理完成",
      progress: { phase: "export", percent: 100, message: "导出完成" },
      pipeline: false,
    });
    expect(pipelineSeen[0]).toBe(true);
    expect(resumes()).toBe(1);
  });

  it("keeps the downloaded video when there are no captions, without failing", async () => {
    await drive(studio.processCurrent, [
      ["fetch_video_info", undefined, info],
      ["download_video", undefined, file],
      ["list_captions", undefined, []],
    ]);
    expect(view()).toMatchObject({
      video: { path: file.path },
      captionTracks: [],
      error: "这个视频没有可用字幕",
      log: [],
      notice: null,
      srtPath: null,
      subtitle: null,
    });
    expect(resumes()).toBe(1);
  });

  it("ends with the notice 已取消 when stopped between two commands", async () => {
    const saved = { path: "/out/a.srt", language: "en", automatic: false };
    const done = studio.processCurrent();
    for (const [cmd, answer] of [
      ["fetch_video_info", info],
      ["download_video", file],
      ["list_captions", tracks],
      ["download_captions", saved],
    ] as const) {
      await flush();
      mock.resolve(cmd, answer);
    }
    await flush();
    // The captions are being read (no back-end job runs) when the user stops.
    expect(mock.pending().map((c) => c.cmd)).toEqual(["preview_subtitle"]);
    await studio.cancel();
    mock.resolve("preview_subtitle", preview);
    await done;
    expect(mock.callsOf("export_video")).toHaveLength(0);
    expect(view()).toMatchObject({
      notice: "已取消",
      error: null,
      busy: false,
      progress: { phase: "idle", percent: null, message: "已取消" },
    });
    expect(resumes()).toBe(1);
  });
});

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
    [true, true, 0, "字幕已翻译并整理为 2 条，有些片段按标点拆开", "success", "字幕已翻译整理"],
    [false, false, 0, "字幕已整理为 2 条", "success", "字幕已翻译整理"],
    [
      true,
      false,
      2,
      "字幕已翻译并整理为 2 条；有 2 段的 AI 回复无法读取，没有翻译，保留了原文",
      "warning",
      "字幕已翻译整理，2 段保留原文",
    ],
    [
      true,
      true,
      1,
      "字幕已翻译并整理为 2 条，有些片段按标点拆开；有 1 段的 AI 回复无法读取，没有翻译，保留了原文",
      "warning",
      "字幕已翻译整理，1 段保留原文",
    ],
  ] as const)(
    "sends the edited cues and names the result (translated %s, fallback %s, untranslated %s)",
    async (translated, fallback, untranslated, notice, tone, message) => {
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
          { path: "/s/movie.zh.srt", cueCount: 2, translated, fallback, untranslated },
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

describe("a local video", () => {
  it("probes the picked file and makes it the current video", async () => {
    studio.patch({ dubPreviewPath: "/old.mp3", exportAudio: "dub", exportedPath: "/old.mp4" });
    mock.dialogAnswers.push("/v/clip.mkv");
    await drive(studio.pickVideo, [
      [
        "probe_media",
        { path: "/v/clip.mkv" },
        { path: "/v/clip.mkv", duration: 3, width: 640, height: 360, bytes: 10 },
      ],
    ]);
    expect(mock.dialogCalls[0]).toMatchObject({
      title: "选择本地视频",
      filters: [{ name: "视频", extensions: ["mp4", "mkv", "webm", "mov", "m4v"] }],
    });
    expect(view()).toMatchObject({
      video: { title: "clip.mkv", path: "/v/clip.mkv", thumbnail: null, videoId: "" },
      dubPreviewPath: null,
      exportAudio: "original",
      exportPath: "/v/clip_subtitled.mp4",
      exportedPath: null,
      notice: null,
    });
    expect(resumes()).toBe(1);
  });
});

describe("export", () => {
  beforeEach(haveVideo);

  it("burns the edited cues into the default name", async () => {
    loadSubtitle();
    await drive(studio.exportCurrent, [
      ["export_video", exportKeys({}), { path: "/v/movie_subtitled.mp4", bytes: 1 }],
    ]);
    expect(view()).toMatchObject({
      exportPath: "/v/movie_subtitled.mp4",
      exportedPath: "/v/movie_subtitled.mp4",
      notice: "导出完成",
      progress: { phase: "export", percent: 100, message: "导出完成" },
    });
  });

  it("exports the logo alone when there is no subtitle", async () => {
    await drive(studio.exportCurrent, [
      [
        "export_video",
        exportKeys({ srtPath: null, srtText: null }),
        { path: "/v/movie_subtitled.mp4", bytes: 1 },
      ],
    ]);
  });

  it("exports with the dub into its own default name", async () => {
    loadSubtitle();
    studio.patch({ dubPreviewPath: "/v/movie_zh_dub.mp3" });
    studio.setExportAudio("dub");
    await drive(studio.exportCurrent, [
      [
        "export_video",
        exportKeys({ outputPath: "/v/movie_dub_subtitled.mp4", audioPath: "/v/movie_zh_dub.mp3" }),
        { path: "/v/movie_dub_subtitled.mp4", bytes: 1 },
      ],
    ]);
  });
});

describe("no output replaces another unasked", () => {
  beforeEach(haveVideo);
  /** The identity path_exists gives the user's own file. */
  const THEIRS = "the user's file";
  const exported = (path: string, fileId = `job:${path}`) => ({ path, bytes: 1, fileId });

  /** Starts the flow and lets it run up to its question. */
  async function asked(flow: () => Promise<void>): Promise<{ done: Promise<void> }> {
    const done = flow();
    await flush();
    return { done };
  }

  it.each<[string, "overwrite" | "rename" | "cancel", string | null]>([
    ["覆盖 writes over that very file", "overwrite", "/v/movie_subtitled.mp4"],
    ["另存为 writes beside it under the first free number", "rename", "/v/movie_subtitled-3.mp4"],
    ["取消 writes nothing", "cancel", null],
  ])("asks before an export replaces a file it did not write: %s", async (_, choice, written) => {
    loadSubtitle();
    mock.files.set("/v/movie_subtitled.mp4", THEIRS);
    mock.files.set("/v/movie_subtitled-2.mp4", "another of the user's");
    const { done } = await asked(studio.exportCurrent);
    expect(view().outputQuestion).toEqual({
      path: "/v/movie_subtitled.mp4",
      alternative: "/v/movie_subtitled-3.mp4",
    });
    // Nothing is written before the answer.
    expect(mock.callsOf("export_video")).toEqual([]);
    studio.answerOutputQuestion(choice);
    await flush();
    expect(view().outputQuestion).toBeNull();
    if (written !== null) {
      // The job may replace only the file the user was asked about.
      expect(mock.pendingCall("export_video").args).toEqual({
        ...exportKeys({ outputPath: written }),
        ...(choice === "overwrite" ? { overwriteId: THEIRS } : {}),
      });
      mock.resolve("export_video", exported(written));
    }
    await done;
    expect(mock.callsOf("export_video").length).toBe(written === null ? 0 : 1);
    expect(view().notice).toBe(written === null ? "已取消" : "导出完成");
  });

  it.each<[string, () => Promise<void>, () => void, string, string]>([
    [
      "an export",
      () => studio.exportCurrent(),
      () => loadSubtitle(),
      "/v/movie_subtitled.mp4",
      "export_video",
    ],
    [
      "a dub's MP3",
      () => studio.dubCurrent(),
      () => loadSubtitle(),
      "/v/movie_zh_dub.mp3",
      "dub_video",
    ],
    [
      "a recognition",
      () => studio.recognizeSpeech("video"),
      () => {},
      "/v/movie.recognized.srt",
      "transcribe_media",
    ],
    [
      "a tidy",
      () => studio.tidySubtitles(),
      () => loadSubtitle("/v/movie.srt"),
      "/v/movie.zh.srt",
      "tidy_subtitles",
    ],
    [
      "text to speech",
      () => studio.speakCurrent(),
      () => {
        vi.useFakeTimers({ toFake: ["Date"] });
        vi.setSystemTime(new Date(2026, 2, 5, 9, 7, 3));
        haveVoiceEnvironment();
        studio.updateSettings({ speechOutputDir: "/tts" });
        studio.setSpeechText("你好。");
      },
      "/tts/20260305-090703.mp3",
      "dub_video",
    ],
  ])(
    "asks before %s replaces the user's file, and after 取消 nothing was written",
    async (_, flow, seed, path, command) => {
      seed();
      mock.files.set(path, THEIRS);
      const { done } = await asked(flow);
      expect(view().outputQuestion).toEqual({ path, alternative: numberedPath(path, 2) });
      expect(mock.callsOf(command)).toEqual([]);
      studio.answerOutputQuestion("cancel");
      await done;
      expect(mock.callsOf(command)).toEqual([]);
      expect(view().notice).toBe("已取消");
      expect(resumes()).toBe(1);
    },
  );

  it("tells the recognition and the tidy what the user chose", async () => {
    mock.files.set("/v/movie.recognized.srt", THEIRS);
    const recognition = await asked(() => studio.recognizeSpeech("video"));
    studio.answerOutputQuestion("rename");
    await flush();
    expect(mock.pendingCall("transcribe_media").args).toEqual({
      mediaPath: VIDEO,
      proxy: "",
      outputPath: "/v/movie.recognized-2.srt",
    });
    mock.resolve("transcribe_media", { path: "/v/movie.recognized-2.srt", fileId: "r" });
    await flush();
    mock.resolve("preview_subtitle", preview);
    await recognition.done;
    expect(view().srtPath).toBe("/v/movie.recognized-2.srt");

    loadSubtitle("/v/movie.srt");
    mock.files.set("/v/movie.zh.srt", THEIRS);
    const tidy = await asked(studio.tidySubtitles);
    studio.answerOutputQuestion("overwrite");
    await flush();
    expect(mock.pendingCall("tidy_subtitles").args).toMatchObject({
      request: { outputPath: "/v/movie.zh.srt" },
      overwriteId: THEIRS,
    });
    mock.resolve("tidy_subtitles", {
      path: "/v/movie.zh.srt",
      cueCount: 2,
      fallback: false,
      translated: false,
      fileId: "t",
    });
    await flush();
    mock.resolve("preview_subtitle", preview);
    await tidy.done;
    expect(view().srtPath).toBe("/v/movie.zh.srt");
  });

  it("asks nothing of the file this window wrote, and asks again once the user put theirs there", async () => {
    loadSubtitle();
    const output = "/v/movie_subtitled.mp4";
    await drive(studio.exportCurrent, [
      ["export_video", exportKeys({}), exported(output, "first")],
    ]);
    mock.files.set(output, "first");
    studio.updateSettings({ fontSize: 30 });
    // A re-export after a style tweak: the window's own file, named to the job as the one to replace.
    await drive(studio.exportCurrent, [
      [
        "export_video",
        { ...exportKeys({ fontSize: 30 }), overwriteId: "first" },
        exported(output, "second"),
      ],
    ]);
    expect(view().outputQuestion).toBeNull();

    // The user's own file at that name since (same name, another file).
    mock.files.set(output, THEIRS);
    const { done } = await asked(studio.exportCurrent);
    expect(view().outputQuestion?.path).toBe(output);
    studio.answerOutputQuestion("cancel");
    await done;
    expect(mock.callsOf("export_video").length).toBe(2);
    expect(view().notice).toBe("已取消");
  });

  it.each<[string, "overwrite" | "rename" | "cancel", string | null]>([
    ["覆盖 moves it over that file", "overwrite", "/v/movie_subtitled.mp4"],
    ["另存为 keeps it where it went", "rename", "/v/movie_subtitled-2.mp4"],
    ["取消 removes it", "cancel", null],
  ])("asks again when a file took the export's name while it ran: %s", async (_, choice, kept) => {
    loadSubtitle();
    const output = "/v/movie_subtitled.mp4";
    const beside = "/v/movie_subtitled-2.mp4";
    const { done } = await asked(studio.exportCurrent);
    expect(view().outputQuestion).toBeNull();
    // Nothing stood there when the flow began; the user's file came while ffmpeg ran.
    mock.files.set(output, THEIRS);
    mock.resolve("export_video", { ...exported(beside, "export"), takenPath: output });
    await flush();
    expect(view().outputQuestion).toEqual({ path: output, alternative: beside });
    studio.answerOutputQuestion(choice);
    await flush();
    if (choice === "overwrite") {
      expect(mock.pendingCall("replace_output").args).toEqual({
        path: beside,
        fileId: "export",
        target: output,
        overwriteId: THEIRS,
      });
      mock.resolve("replace_output", { path: output, fileId: "export" });
    }
    if (choice === "cancel") {
      expect(mock.pendingCall("discard_output").args).toEqual({ path: beside, fileId: "export" });
      mock.resolve("discard_output", null);
    }
    await done;
    expect(view()).toMatchObject({
      notice: kept === null ? "已取消" : "导出完成",
      exportedPath: kept,
    });
  });

  // 覆盖 was for the file as it stood when asked: one saved again while the
  // question was open is asked about once more.
  it("asks once more about a file that changed while the question was open", async () => {
    loadSubtitle();
    const output = "/v/movie_subtitled.mp4";
    mock.files.set(output, THEIRS);
    const { done } = await asked(studio.exportCurrent);
    mock.files.set(output, "saved again");
    studio.answerOutputQuestion("overwrite");
    await flush();
    expect(mock.pendingCall("export_video").args).toMatchObject({ overwriteId: THEIRS });
    mock.resolve("export_video", {
      ...exported("/v/movie_subtitled-2.mp4", "export"),
      takenPath: output,
    });
    await flush();
    expect(view().outputQuestion?.path).toBe(output);
    studio.answerOutputQuestion("overwrite");
    await flush();
    expect(mock.pendingCall("replace_output").args).toMatchObject({ overwriteId: "saved again" });
    mock.resolve("replace_output", { path: output, fileId: "export" });
    await done;
    expect(view().exportedPath).toBe(output);
  });

  it("asks about captions saved beside a file of their name, unless the window saved that file", async () => {
    studio.setUrl(URL);
    studio.updateSettings({ captionLanguage: "en" });
    const usual = "/out/a.en.srt";
    const saved = { language: "en", automatic: false };
    await drive(studio.fetchCaptions, [
      ["list_captions", undefined, tracks],
      ["download_captions", undefined, { ...saved, path: usual, fileId: "first" }],
      ["preview_subtitle", { path: usual }, preview],
    ]);
    // Saved again: the window's own file, unchanged, is replaced without a word.
    mock.files.set(usual, "first");
    await drive(studio.fetchCaptions, [
      ["list_captions", undefined, tracks],
      [
        "download_captions",
        undefined,
        { ...saved, path: "/out/a.en-2.srt", fileId: "second", takenPath: usual },
      ],
      [
        "replace_output",
        { path: "/out/a.en-2.srt", fileId: "second", target: usual, overwriteId: "first" },
        { path: usual, fileId: "second" },
      ],
      ["preview_subtitle", { path: usual }, preview],
    ]);
    // The user's corrections saved over it since: asked, and 另存为 keeps them.
    mock.files.set(usual, THEIRS);
    const { done } = await asked(studio.fetchCaptions);
    mock.resolve("list_captions", tracks);
    await flush();
    mock.resolve("download_captions", {
      ...saved,
      path: "/out/a.en-2.srt",
      fileId: "third",
      takenPath: usual,
    });
    await flush();
    expect(view().outputQuestion).toEqual({ path: usual, alternative: "/out/a.en-2.srt" });
    studio.answerOutputQuestion("rename");
    await flush();
    mock.resolve("preview_subtitle", preview);
    await done;
    expect(view().srtPath).toBe("/out/a.en-2.srt");
    expect(mock.callsOf("replace_output").length).toBe(1);
  });

  it("asks for the dub and the export before the long dub begins", async () => {
    loadSubtitle();
    haveVoiceEnvironment();
    mock.files.set("/v/movie_zh_dub.mp3", THEIRS);
    mock.files.set("/v/movie_dub_subtitled.mp4", THEIRS);
    const { done } = await asked(studio.dubAndExportCurrent);
    expect(view().outputQuestion?.path).toBe("/v/movie_zh_dub.mp3");
    studio.answerOutputQuestion("rename");
    await flush();
    expect(view().outputQuestion?.path).toBe("/v/movie_dub_subtitled.mp4");
    expect(mock.callsOf("dub_video")).toEqual([]);
    studio.answerOutputQuestion("overwrite");
    await flush();
    const request = mock.pendingCall("dub_video").args!.request as Record<string, unknown>;
    expect(request.outputPath).toBe("/v/movie_zh_dub-2.mp3");
    mock.resolve("dub_video", { path: "/v/movie_zh_dub-2.mp3", fileId: "dub" });
    await flush();
    expect(mock.pendingCall("export_video").args).toMatchObject({
      outputPath: "/v/movie_dub_subtitled.mp4",
      audioPath: "/v/movie_zh_dub-2.mp3",
      overwriteId: THEIRS,
    });
    mock.resolve("export_video", exported("/v/movie_dub_subtitled.mp4"));
    await done;
  });

  it("extracts a track under another name when the user keeps the earlier one", async () => {
    const track: EmbeddedSubtitleTrack = {
      index: 2,
      language: "chi",
      name: "中文",
      codec: "subrip",
      text: true,
    };
    mock.files.set("/v/movie.chi.extracted.srt", THEIRS);
    const { done } = await asked(studio.extractEmbedded);
    mock.resolve("list_embedded_subtitles", [track]);
    await flush();
    expect(view().outputQuestion).toEqual({
      path: "/v/movie.chi.extracted.srt",
      alternative: "/v/movie.chi.extracted-2.srt",
    });
    studio.answerOutputQuestion("rename");
    await flush();
    expect(mock.pendingCall("extract_embedded_subtitle").args).toEqual({
      videoPath: VIDEO,
      streamIndex: 2,
      outputPath: "/v/movie.chi.extracted-2.srt",
    });
    mock.resolve("extract_embedded_subtitle", { path: "/v/movie.chi.extracted-2.srt" });
    await flush();
    mock.resolve("preview_subtitle", preview);
    await done;
    expect(view().srtPath).toBe("/v/movie.chi.extracted-2.srt");
  });

  it("asks about a link at the output's name that leads nowhere", async () => {
    loadSubtitle();
    // What path_exists says of a dangling link: something there, no file, an identity.
    mock.autoAnswers.set("path_exists", (args) =>
      args?.path === "/v/movie_subtitled.mp4"
        ? { exists: true, isFile: false, fileId: "link" }
        : { exists: false, isFile: false, fileId: null },
    );
    const { done } = await asked(studio.exportCurrent);
    expect(view().outputQuestion?.path).toBe("/v/movie_subtitled.mp4");
    studio.answerOutputQuestion("cancel");
    await done;
  });
});

describe("dubbing", () => {
  it("names the dub after the subtitle when there is no video", async () => {
    loadSubtitle("/s/talk.zh.srt");
    studio.updateSettings({ proxy: "http://p:1" });
    await drive(studio.dubCurrent, [
      [
        "dub_video",
        {
          request: {
            videoPath: "",
            outputPath: "/s/talk.zh_zh_dub.mp3",
            voice: "female",
            refAudio: "",
            refText: "",
            audioOnly: true,
            continuous: false,
            proxy: "http://p:1",
            cues: [
              { text: "你好", start: 1, end: 2 },
              { text: "再见", start: 3, end: 4 },
            ],
          },
        },
        { path: "/s/talk.zh_zh_dub.mp3" },
      ],
    ]);
    expect(view()).toMatchObject({
      dubOutput: "dub",
      dubPreviewPath: "/s/talk.zh_zh_dub.mp3",
      exportAudio: "dub",
      notice: "配音已保存：talk.zh_zh_dub.mp3",
      progress: { phase: "omnivoice", percent: 100, message: "配音已保存" },
    });
  });

  it("sends the clone voice's trimmed recording and text", async () => {
    loadSubtitle();
    haveVideo();
    studio.addUserVoice();
    const id = studio.voices.get().selectedUserVoiceId;
    studio.acceptVoiceRef(" /v/me.wav ");
    studio.setUserVoiceRefText(id, " 你好 ");
    await drive(studio.dubCurrent, [
      [
        "dub_video",
        {
          request: expect.objectContaining({
            voice: "clone",
            refAudio: "/v/me.wav",
            refText: "你好",
            outputPath: "/v/movie_zh_dub.mp3",
          }),
        },
        { path: "/v/movie_zh_dub.mp3" },
      ],
    ]);
    expect(view().exportPath).toBe("/v/movie_dub_subtitled.mp4");
  });

  it("dubs and exports into the export name a download chose", async () => {
    haveVideo();
    loadSubtitle();
    haveVoiceEnvironment();
    studio.patch({ exportPath: "/v/movie_subtitled.mp4" });
    await drive(studio.dubAndExportCurrent, [
      [
        "dub_video",
        {
          request: expect.objectContaining({
            outputPath: "/v/movie_zh_dub.mp3",
            continuous: false,
          }),
        },
        { path: "/v/movie_zh_dub.mp3" },
      ],
      [
        "export_video",
        exportKeys({ outputPath: "/v/movie_subtitled.mp4", audioPath: "/v/movie_zh_dub.mp3" }),
        { path: "/v/movie_subtitled.mp4", bytes: 1 },
      ],
    ]);
    expect(view()).toMatchObject({
      dubOutput: "dub-export",
      exportAudio: "dub",
      dubPreviewPath: "/v/movie_zh_dub.mp3",
      exportedPath: "/v/movie_subtitled.mp4",
      notice: "配音并导出完成：movie_subtitled.mp4",
      progress: { phase: "export", percent: 100, message: "导出完成" },
    });
  });

  it("keeps the earlier dub when stopped during dubbing, and resumes once", async () => {
    haveVideo();
    loadSubtitle();
    haveVoiceEnvironment();
    studio.patch({ dubPreviewPath: "/v/earlier.mp3" });
    await drive(studio.dubAndExportCurrent, [["dub_video", undefined, rejects("已取消")]]);
    expect(view()).toMatchObject({
      notice: "已取消",
      error: null,
      dubPreviewPath: "/v/earlier.mp3",
    });
    expect(resumes()).toBe(1);
  });
});

describe("text to speech", () => {
  it("reads the segments one after the other into a file named at the click", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 5, 9, 7, 3));
    haveVoiceEnvironment();
    studio.updateSettings({ speechOutputDir: "/tts/", speechLanguage: "zh" });
    studio.setSpeechText("你好。\r\n再见！");
    await drive(studio.speakCurrent, [
      [
        "dub_video",
        {
          request: expect.objectContaining({
            outputPath: "/tts/20260305-090703.mp3",
            continuous: true,
            language: "zh",
            cues: [
              { text: "你好。", start: 0, end: 0.2 },
              { text: "再见！", start: 1, end: 1.2 },
            ],
          }),
        },
        { path: "/tts/20260305-090703.mp3" },
      ],
    ]);
    expect(view()).toMatchObject({
      dubOutput: "speech",
      speechResult: "/tts/20260305-090703.mp3",
      speechRevision: 1,
      notice: "MP3 已生成：20260305-090703.mp3",
      progress: { phase: "omnivoice", percent: 100, message: "MP3 已生成" },
    });
  });

  it("leaves the language out for automatic", async () => {
    haveVoiceEnvironment();
    studio.setSpeechText("你好");
    await drive(studio.speakCurrent, [["dub_video", undefined, { path: "/out/x.mp3" }]]);
    expect(mock.callsOf("dub_video")[0].args!.request).not.toHaveProperty("language");
  });
});

describe("components", () => {
  it.each([
    [true, "组件已就绪"],
    [false, "组件仍未就绪，请查看日志"],
  ])("installs the tools (ready %s)", async (ready, notice) => {
    studio.updateSettings({ outputDir: "" });
    await drive(studio.install, [["install_tools", undefined, tools(ready)]]);
    expect(view()).toMatchObject({
      tools: tools(ready),
      outputDir: "/home/u/Videos/Korvinta",
      notice,
    });
  });

  it("installs the voice environment with the proxy and leaves the progress idle", async () => {
    studio.updateSettings({ proxy: "http://p:1" });
    const status = { installed: true, device: "cuda", home: "/d/omnivoice" };
    await drive(studio.installVoice, [["install_omnivoice", { proxy: "http://p:1" }, status]]);
    expect(view()).toMatchObject({
      omnivoice: status,
      notice: null,
      progress: { phase: "idle", message: "" },
    });
  });

  it("sets up what is missing and reports both failures in one banner", async () => {
    await drive(studio.installSetup, [
      ["install_tools", undefined, rejects("下载 yt-dlp 失败：HTTP 404")],
      ["install_omnivoice", undefined, { installed: false, device: "", home: "/d/omnivoice" }],
    ]);
    expect(view()).toMatchObject({
      error: "下载 yt-dlp 失败：HTTP 404\n语音模型仍未就绪",
      log: ["下载 yt-dlp 失败：HTTP 404\n语音模型仍未就绪"],
      progress: { phase: "idle", percent: null, message: "" },
    });
    expect(resumes()).toBe(1);
  });

  it("sets up only the voice environment when the tools are ready, and reports success", async () => {
    studio.patch({ tools: tools(true) });
    await drive(studio.installSetup, [
      ["install_omnivoice", undefined, { installed: true, device: "cpu", home: "/d" }],
    ]);
    expect(view().notice).toBe("配置已完成，可以下载视频并生成配音");
  });

  it("stops the setup at once when the tools' installation is cancelled", async () => {
    await drive(studio.installSetup, [["install_tools", undefined, rejects("已取消")]]);
    expect(mock.callsOf("install_omnivoice")).toHaveLength(0);
    expect(view()).toMatchObject({ notice: "已取消", error: null });
  });

  it.each([
    [true, "语音模型已更新"],
    [false, "语音模型已是最新"],
  ])("checks the voice model (updated %s)", async (updated, notice) => {
    await drive(studio.checkVoiceModel, [["check_omnivoice_model", { proxy: "" }, { updated }]]);
    expect(view().notice).toBe(notice);
  });
});

// ---- actions ----

describe("actions", () => {
  it.each<[string, keyof Studio, Record<string, unknown>, () => unknown]>([
    [
      "the output folder",
      "pickOutputDir",
      { title: "选择输出目录", directory: true, recursive: true },
      () => view().outputDir,
    ],
    [
      "the speech folder",
      "pickSpeechOutputDir",
      { title: "选择保存文件夹", directory: true, recursive: true },
      () => view().speechOutputDir,
    ],
  ])("picks %s", async (_, action, options, read) => {
    mock.dialogAnswers.push("/picked");
    await (studio[action] as () => Promise<void>)();
    expect(mock.dialogCalls[0]).toMatchObject(options);
    expect(read()).toBe("/picked");
  });

  it.each<[string, Seed, string]>([
    [
      "the export path's own name",
      () =>
        studio.patch({
          ...INITIAL_WORKSPACE,
          exportPath: "/a/mine.mp4",
          video: localVideo,
          sourceVideoPath: VIDEO,
        }),
      "/x/mine.mp4",
    ],
    [
      "the video's default name for the dub",
      () => {
        haveVideo();
        studio.patch({ exportAudio: "dub" });
      },
      "/x/movie_dub_subtitled.mp4",
    ],
    ["output.mp4 without a video", nothing, "/x/output.mp4"],
  ])("puts the export into a picked folder under %s", async (_, seed, expected) => {
    seed();
    mock.dialogAnswers.push("/x");
    await studio.pickExportPath();
    expect(mock.dialogCalls[0]).toMatchObject({ title: "选择导出文件夹", directory: true });
    expect(view().exportPath).toBe(expected);
  });

  it("takes a picked dub file for the export", async () => {
    haveVideo();
    mock.dialogAnswers.push("/v/voice.wav");
    await studio.pickDubFile();
    expect(view()).toMatchObject({
      dubPreviewPath: "/v/voice.wav",
      exportAudio: "dub",
      exportPath: "/v/movie_dub_subtitled.mp4",
      notice: "已选择配音：voice.wav",
    });
  });

  it("keeps a chosen export path when the audio changes", () => {
    haveVideo();
    studio.patch({ exportPath: "/mine/out.mp4" });
    studio.setExportAudio("dub");
    expect(view().exportPath).toBe("/mine/out.mp4");
  });

  it("renders a picked logo, and drops one that cannot be rendered for the built-in one", async () => {
    studio.setLogoEnabled(false);
    mock.dialogAnswers.push("/l/brand.svg");
    const picked = studio.pickLogo();
    await flush();
    expect(view()).toMatchObject({ svgPath: "/l/brand.svg", logoEnabled: true });
    mock.resolve("preview_logo", { pngBase64: "AAA", width: 1, height: 1 });
    await picked;
    expect(view().logoPreview).toBe("data:image/png;base64,AAA");

    mock.dialogAnswers.push("/l/broken.svg");
    const broken = studio.pickLogo();
    await flush();
    mock.reject("preview_logo", "无法解析 SVG：bad");
    await broken;
    expect(view()).toMatchObject({
      svgPath: null,
      logoPreview: null,
      error: "无法解析 SVG：bad",
      errorSource: "pickLogo",
    });
    // The built-in logo is in effect again, and its picture comes back.
    expect(mock.pendingCall("preview_logo").args).toEqual({ path: "" });
    mock.resolve("preview_logo", { pngBase64: "BUILTIN", width: 1, height: 1 });
    await flush();
    expect(view().logoPreview).toBe("data:image/png;base64,BUILTIN");
    expect(mock.dialogCalls[0]).toMatchObject({
      title: "选择 SVG Logo",
      filters: [{ name: "SVG", extensions: ["svg"] }],
    });
  });

  it.each<[string, () => Promise<void>, { svgPath: string | null; logoPreview: string }]>([
    [
      "a newer pick",
      async () => {
        mock.dialogAnswers.push("/l/brand.svg");
        const newer = studio.pickLogo();
        await flush();
        mock.resolve("preview_logo", { pngBase64: "BRAND", width: 1, height: 1 }, 1);
        await newer;
      },
      { svgPath: "/l/brand.svg", logoPreview: "data:image/png;base64,BRAND" },
    ],
    [
      "going back to the built-in logo",
      async () => {
        const cleared = studio.clearLogo();
        mock.resolve("preview_logo", { pngBase64: "BUILTIN", width: 1, height: 1 }, 1);
        await cleared;
      },
      { svgPath: null, logoPreview: "data:image/png;base64,BUILTIN" },
    ],
  ])("%s: the failure of the logo it replaced is not reported", async (_, replace, expected) => {
    mock.dialogAnswers.push("/l/broken.svg");
    const broken = studio.pickLogo();
    await flush();
    await replace();
    mock.reject("preview_logo", "无法解析 SVG：bad");
    await broken;
    await flush();
    expect(view()).toMatchObject({ ...expected, error: null, errorSource: null });
    expect(mock.pending()).toEqual([]);
  });

  it.each([
    ["pickYtdlp", "ytdlp", "选择 yt-dlp"],
    ["pickFfmpeg", "ffmpeg", "选择 ffmpeg"],
  ] as const)("%s stores the picked program's path", async (action, kind, title) => {
    mock.dialogAnswers.push("/opt/tool");
    await drive(studio[action], [["set_tool_path", { kind, path: "/opt/tool" }, tools(true)]]);
    expect(mock.dialogCalls[0]).toMatchObject({ title });
    expect(view().tools).toEqual(tools(true));
    expect(resumes()).toBe(0);
  });

  it("refreshes the tools, keeping a failure out of the banner", async () => {
    studio.patch({ toolsError: "old" });
    await drive(studio.refreshTools, [["tool_status", undefined, rejects("无法检查组件：x")]]);
    expect(view()).toMatchObject({ toolsError: "无法检查组件：x", error: null });
  });

  it("shows a failed reveal in the banner", async () => {
    await drive(
      () => studio.reveal("/gone"),
      [["reveal_path", { path: "/gone" }, rejects("路径不存在")]],
    );
    expect(view().error).toBe("路径不存在");
  });
});

describe("the proxy test", () => {
  it("asks for a proxy text first", async () => {
    await studio.testProxy();
    expect(view().proxyTest).toEqual({ ok: false, message: "请先填写代理地址" });
    expect(mock.commandNames()).toEqual([]);
  });

  it("tests the trimmed text even while the proxy is switched off", async () => {
    studio.updateSettings({ proxy: " http://127.0.0.1:7890 ", proxyEnabled: false });
    const done = studio.testProxy();
    expect(view()).toMatchObject({ proxyTesting: true, proxyTest: null });
    expect(mock.callsOf("test_proxy")[0].args).toEqual({ proxy: "http://127.0.0.1:7890" });
    mock.resolve("test_proxy", { ok: true, message: "可以连上 YouTube（127.0.0.1:7890）" });
    await done;
    expect(view()).toMatchObject({
      proxyTesting: false,
      proxyTest: { ok: true, message: "可以连上 YouTube（127.0.0.1:7890）" },
    });
  });

  it("turns a rejection into a failed result", async () => {
    studio.setProxy("http://p:1");
    await drive(studio.testProxy, [["test_proxy", undefined, rejects("代理要求用户名和密码")]]);
    expect(view().proxyTest).toEqual({ ok: false, message: "代理要求用户名和密码" });
  });

  it("does not show the answer for a proxy the user has changed since", async () => {
    studio.setProxy("http://old:1");
    const done = studio.testProxy();
    studio.setProxy("http://new:1");
    mock.resolve("test_proxy", { ok: true, message: "可以连上 YouTube（old:1）" });
    await done;
    expect(view()).toMatchObject({ proxyTesting: false, proxyTest: null });
  });
});
