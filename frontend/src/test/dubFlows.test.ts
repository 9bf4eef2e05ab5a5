/** The dub flows: dubbing the cues, dubbing and exporting, and text to speech. */
import { describe, expect, it, vi } from "vitest";

import {
  describePreconditions,
  drive,
  exportKeys,
  flush,
  haveVideo,
  haveVoiceEnvironment,
  loadSubtitle,
  mock,
  rejects,
  resumes,
  setUpFlowStudio,
  studio,
  view,
} from "./flowStudio";

setUpFlowStudio();

describePreconditions([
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
]);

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

  it("says how many lines the dub spoke and how many it took from the cache", async () => {
    loadSubtitle("/s/talk.zh.srt");
    const done = studio.dubCurrent();
    await flush();
    // The job's last progress, as the back end sends it before its answer.
    studio.job.set({
      progress: {
        phase: "omnivoice",
        percent: 100,
        message: "配音完成（新生成 1 段，沿用 199 段）",
      },
    });
    mock.resolve("dub_video", { path: "/s/talk.zh_zh_dub.mp3" });
    await done;
    expect(view()).toMatchObject({
      notice: "配音已保存：talk.zh_zh_dub.mp3（新生成 1 段，沿用 199 段）",
      progress: { message: "配音已保存（新生成 1 段，沿用 199 段）" },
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

  it("sends the loaded video and the stored background with both of a subtitle's dubs", async () => {
    haveVideo();
    loadSubtitle();
    haveVoiceEnvironment();
    studio.setDubBackground("duck");
    const kept = expect.objectContaining({ videoPath: "/v/movie.mp4", background: "duck" });
    await drive(studio.dubCurrent, [
      ["dub_video", { request: kept }, { path: "/v/movie_zh_dub.mp3" }],
    ]);
    await drive(studio.dubAndExportCurrent, [
      ["dub_video", { request: kept }, { path: "/v/movie_zh_dub.mp3" }],
      [
        "export_video",
        exportKeys({ outputPath: "/v/movie_dub_subtitled.mp4", audioPath: "/v/movie_zh_dub.mp3" }),
        { path: "/v/movie_dub_subtitled.mp4", bytes: 1 },
      ],
    ]);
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
    studio.setDubBackground("separate");
    await drive(studio.speakCurrent, [["dub_video", undefined, { path: "/out/x.mp3" }]]);
    const request = mock.callsOf("dub_video")[0].args!.request;
    expect(request).not.toHaveProperty("language");
    expect(request).not.toHaveProperty("background");
    expect(request).toMatchObject({ videoPath: "" });
  });
});

describe("actions", () => {
  it("picks the speech folder", async () => {
    mock.dialogAnswers.push("/picked");
    await studio.pickSpeechOutputDir();
    expect(mock.dialogCalls[0]).toMatchObject({
      title: "选择保存文件夹",
      directory: true,
      recursive: true,
    });
    expect(view().speechOutputDir).toBe("/picked");
  });
});
