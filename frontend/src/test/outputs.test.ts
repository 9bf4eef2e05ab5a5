/** No output of a flow replaces a file unasked. */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { numberedPath } from "@/lib/paths";
import type { EmbeddedSubtitleTrack } from "@/lib/types";

import {
  drive,
  exportKeys,
  file,
  flush,
  haveVideo,
  haveVoiceEnvironment,
  info,
  loadSubtitle,
  mock,
  preview,
  resumes,
  setUpFlowStudio,
  studio,
  tracks,
  URL,
  VIDEO,
  view,
} from "./flowStudio";

setUpFlowStudio();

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

  // The file that held the export's name is gone again when the page looks:
  // the export takes its name without a question, and once more when yet
  // another file took the name during that move and went again.
  it("moves an export onto its name once the file that held it went", async () => {
    loadSubtitle();
    const output = "/v/movie_subtitled.mp4";
    const beside = "/v/movie_subtitled-2.mp4";
    const { done } = await asked(studio.exportCurrent);
    mock.resolve("export_video", { ...exported(beside, "export"), takenPath: output });
    await flush();
    expect(view().outputQuestion).toBeNull();
    expect(mock.pendingCall("replace_output").args).toEqual({
      path: beside,
      fileId: "export",
      target: output,
      overwriteId: null,
    });
    mock.resolve("replace_output", { path: beside, fileId: "export", takenPath: output });
    await flush();
    expect(view().outputQuestion).toBeNull();
    expect(mock.callsOf("replace_output")).toHaveLength(2);
    mock.resolve("replace_output", { path: output, fileId: "export" });
    await done;
    expect(view()).toMatchObject({ notice: "导出完成", exportedPath: output });
  });

  // A finished export whose folder refused it is kept in the application's
  // folder: the user learns where, and may save it into another folder.
  it.each<[string, "rename" | "cancel"]>([
    ["另存为 saves it into the folder picked", "rename"],
    ["取消 leaves it kept and says where", "cancel"],
  ])("never loses an export its folder refused: %s", async (_, choice) => {
    loadSubtitle();
    const output = "/v/movie_subtitled.mp4";
    const kept = "/data/korvinta/kept/movie_subtitled.mp4";
    const reason = "没有写入 /v 的权限。请换一个保存位置。";
    const { done } = await asked(studio.exportCurrent);
    mock.resolve("export_video", {
      ...exported(kept, "export"),
      notSaved: { path: output, reason },
    });
    await flush();
    expect(view().outputQuestion).toEqual({
      path: output,
      alternative: null,
      kept: { reason, keptPath: kept },
    });
    if (choice === "rename") mock.dialogAnswers.push("/media/stick");
    studio.answerOutputQuestion(choice);
    await flush();
    if (choice === "rename") {
      expect(mock.dialogCalls.at(-1)).toMatchObject({ directory: true });
      expect(mock.pendingCall("replace_output").args).toEqual({
        path: kept,
        fileId: "export",
        target: "/media/stick/movie_subtitled.mp4",
        overwriteId: null,
      });
      mock.resolve("replace_output", {
        path: "/media/stick/movie_subtitled.mp4",
        fileId: "export",
      });
    }
    await done;
    if (choice === "rename") {
      expect(view()).toMatchObject({
        notice: "导出完成",
        exportedPath: "/media/stick/movie_subtitled.mp4",
      });
    } else {
      expect(view().error).toBe(`${reason}\n\n已完成的文件没有丢失，暂存在：${kept}`);
      expect(mock.callsOf("discard_output")).toEqual([]);
    }
  });

  it("names the file a link points to when it asks about the link", async () => {
    loadSubtitle();
    const output = "/v/movie_subtitled.mp4";
    mock.files.set(output, THEIRS);
    mock.linkTargets.set(output, "/elsewhere/film.mp4");
    const { done } = await asked(studio.exportCurrent);
    expect(view().outputQuestion).toMatchObject({
      path: output,
      linkTarget: "/elsewhere/film.mp4",
    });
    studio.answerOutputQuestion("cancel");
    await done;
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

  it.each<[string, "overwrite" | "rename" | "cancel"]>([
    ["覆盖 moves the download over that very file", "overwrite"],
    ["另存为 keeps the download beside it", "rename"],
    ["取消 removes the download and says no 下载完成", "cancel"],
  ])("asks about a download that went beside a file of its name: %s", async (_, choice) => {
    // yt-dlp names the file itself, so the question can only come after.
    studio.setUrl(URL);
    const usual = "/out/标题 [abc].mp4";
    const beside = "/out/标题 [abc]-2.mp4";
    mock.files.set(usual, THEIRS);
    const { done } = await asked(studio.download);
    mock.resolve("fetch_video_info", info);
    await flush();
    mock.resolve("download_video", { ...file, path: beside, fileId: "download", takenPath: usual });
    await flush();
    expect(view().outputQuestion).toEqual({ path: usual, alternative: beside });
    expect(view().notice).toBeNull();
    studio.answerOutputQuestion(choice);
    await flush();
    if (choice === "overwrite") {
      expect(mock.pendingCall("replace_output").args).toEqual({
        path: beside,
        fileId: "download",
        target: usual,
        overwriteId: THEIRS,
      });
      mock.resolve("replace_output", { path: usual, fileId: "download" });
    }
    if (choice === "cancel") mock.resolve("discard_output", null);
    await done;
    const kept = { overwrite: usual, rename: beside, cancel: null }[choice];
    if (kept === null) {
      expect(mock.callsOf("discard_output").map((c) => c.args)).toEqual([
        { path: beside, fileId: "download" },
      ]);
      expect(view().notice).toBe("已取消");
      expect(view().video?.path ?? null).toBeNull();
    } else {
      expect(view()).toMatchObject({
        video: { path: kept },
        exportPath: kept.replace(/\.mp4$/, "_subtitled.mp4"),
        notice: "下载完成",
      });
    }
    expect(resumes()).toBe(1);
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

// Behind a hidden window nobody could answer the question, and the program
// would wait for good: the window stays with it, or shows itself again, and
// closes once the flow has moved on after the answer.
describe("a close never hides the output question", () => {
  const OUTPUT = "/v/movie_subtitled.mp4";
  const BESIDE = "/v/movie_subtitled-2.mp4";
  let stop: () => void;
  beforeEach(() => {
    haveVideo();
    loadSubtitle();
    stop = studio.start();
  });
  afterEach(() => stop());

  const closes = () => mock.window.close.mock.calls.length;
  const progress = (percent: number) =>
    mock.emit("job-progress", { phase: "export", percent, message: `正在导出 ${percent}%` });

  it.each<["overwrite" | "rename" | "cancel", Record<string, unknown> | null]>([
    ["overwrite", { outputPath: OUTPUT, overwriteId: "theirs" }],
    ["rename", { outputPath: BESIDE }],
    ["cancel", null],
  ])(
    "keeps the window with the question asked before the job, closing after %s",
    async (choice, sent) => {
      mock.files.set(OUTPUT, "theirs");
      const done = studio.exportCurrent();
      await flush();
      expect(view().outputQuestion?.path).toBe(OUTPUT);
      expect(await mock.requestClose()).toEqual({ stayOpen: true });
      expect(studio.job.get().closeAfterAnswer).toBe(true);
      studio.answerOutputQuestion(choice);
      await flush();
      expect(studio.job.get().closeAfterAnswer).toBe(false);
      if (sent === null) {
        await done;
        await flush();
        expect(view().notice).toBe("已取消");
        expect(closes()).toBe(1);
        return;
      }
      expect(mock.pendingCall("export_video").args).toMatchObject(sent);
      // Not before the job runs: a flow that the answer ended must not be told as going on.
      expect(closes()).toBe(0);
      progress(0);
      await flush();
      expect(closes()).toBe(1);
      // Closed again, the job goes on behind the hidden window.
      expect(await mock.requestClose()).toHaveProperty("keepRunning");
      mock.resolve("export_video", { path: String(sent.outputPath), bytes: 1, fileId: "export" });
      await done;
      expect(closes()).toBe(1);
    },
  );

  it("shows a hidden window again for the question after the job, and closes it after the answer", async () => {
    const done = studio.exportCurrent();
    await flush();
    // Closed while the export ran: the window hid.
    progress(10);
    expect(await mock.requestClose()).toHaveProperty("keepRunning");
    mock.closedByUser = true;
    mock.files.set(OUTPUT, "theirs");
    mock.resolve("export_video", { path: BESIDE, bytes: 1, fileId: "export", takenPath: OUTPUT });
    await flush();
    expect(view().outputQuestion).toEqual({ path: OUTPUT, alternative: BESIDE });
    expect(mock.window.showForQuestion).toHaveBeenCalledTimes(1);
    expect(studio.job.get().closeAfterAnswer).toBe(true);
    // Closed once more while it asks: it stays.
    expect(await mock.requestClose()).toEqual({ stayOpen: true });
    studio.answerOutputQuestion("rename");
    await done;
    await flush();
    expect(view().exportedPath).toBe(BESIDE);
    expect(closes()).toBe(1);
  });

  it("keeps the window for a question the flow asks again after the answer", async () => {
    mock.files.set(OUTPUT, "theirs");
    const done = studio.exportCurrent();
    await flush();
    expect(await mock.requestClose()).toEqual({ stayOpen: true });
    studio.answerOutputQuestion("overwrite");
    await flush();
    // The user's file was saved again meanwhile: the job went beside it, and asks.
    mock.files.set(OUTPUT, "saved again");
    mock.resolve("export_video", { path: BESIDE, bytes: 1, fileId: "export", takenPath: OUTPUT });
    await flush();
    expect(view().outputQuestion?.path).toBe(OUTPUT);
    expect(studio.job.get().closeAfterAnswer).toBe(true);
    expect(closes()).toBe(0);
    studio.answerOutputQuestion("cancel");
    await flush();
    mock.resolve("discard_output", null);
    await done;
    await flush();
    expect(closes()).toBe(1);
  });

  // A termination signal closes the window whatever the page says: the
  // question is answered 取消, which removes the job's own output first.
  it("answers 取消 when the program is to end, removing the output the job placed", async () => {
    const done = studio.exportCurrent();
    await flush();
    mock.files.set(OUTPUT, "theirs");
    mock.resolve("export_video", { path: BESIDE, bytes: 1, fileId: "export", takenPath: OUTPUT });
    await flush();
    expect(view().outputQuestion?.path).toBe(OUTPUT);
    const answer = mock.requestClose(true);
    await flush();
    expect(mock.pendingCall("discard_output").args).toEqual({ path: BESIDE, fileId: "export" });
    mock.resolve("discard_output", null);
    expect(await answer).toBeUndefined();
    await done;
    expect(view()).toMatchObject({ notice: "已取消", exportedPath: null, busy: false });
    expect(closes()).toBe(0);
  });
});
