/** The video flows: download, the one-click flow, a local video, export and their pickers. */
import { beforeEach, describe, expect, it } from "vitest";

import { INITIAL_WORKSPACE } from "@/state/workspace";

import {
  describePreconditions,
  drive,
  exportKeys,
  file,
  flush,
  haveVideo,
  info,
  loadSubtitle,
  localVideo,
  mock,
  nothing,
  preview,
  rejects,
  resumes,
  type Seed,
  setUpFlowStudio,
  studio,
  tracks,
  URL,
  VIDEO,
  view,
} from "./flowStudio";

setUpFlowStudio();

describePreconditions([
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
]);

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

describe("a local video", () => {
  it("probes the picked file and makes it the current video", async () => {
    studio.patch({ dubPreviewPath: "/old.mp3", exportAudio: "dub", exportedPath: "/old.mp4" });
    mock.dialogAnswers.push("/v/clip.mkv");
    // The sound's peaks are asked for at once, beside the probe: their answer is the strip's.
    mock.autoAnswers.set("audio_peaks", () => ({
      state: "reading",
      duration: null,
      peaks: [null, null],
      error: null,
    }));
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
    const asked = mock.calls.map((call) => call.cmd);
    expect(asked.indexOf("audio_peaks")).toBeLessThan(asked.indexOf("probe_media"));
    expect(mock.callsOf("audio_peaks")[0].args).toEqual({
      path: "/v/clip.mkv",
      from: 0,
      to: 30,
      columns: 1,
    });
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

describe("actions", () => {
  it("picks the output folder", async () => {
    mock.dialogAnswers.push("/picked");
    await studio.pickOutputDir();
    expect(mock.dialogCalls[0]).toMatchObject({
      title: "选择输出目录",
      directory: true,
      recursive: true,
    });
    expect(view().outputDir).toBe("/picked");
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

  it("shows a failed reveal in the banner", async () => {
    await drive(
      () => studio.reveal("/gone"),
      [["reveal_path", { path: "/gone" }, rejects("路径不存在")]],
    );
    expect(view().error).toBe("路径不存在");
  });
});
