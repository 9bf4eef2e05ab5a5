import { describe, expect, it } from "vitest";

import {
  FAILED_TITLE,
  KEEP_RUNNING_TITLE,
  UNFINISHED_TITLE,
  flowEndNotice,
  keepRunningNotice,
  type FlowEnd,
  type FlowResults,
} from "@/lib/jobNotices";
import type { JobProgress } from "@/lib/types";

const progress = (phase: string, percent: number | null, message: string): JobProgress => ({
  phase,
  percent,
  message,
});
const results: FlowResults = {
  exportedPath: "/v/talk_subtitled.mp4",
  videoPath: "/v/talk.mp4",
  srtPath: "/v/talk.srt",
  dubPath: "/v/talk_zh_dub.mp3",
};
const end = (over: Partial<FlowEnd>): FlowEnd => ({
  outcome: "done",
  ranJob: true,
  error: null,
  notice: null,
  progress: progress("idle", null, ""),
  ...over,
});

describe("the notification of a flow's end", () => {
  it.each<[string, FlowEnd, ReturnType<typeof flowEndNotice>]>([
    [
      "an export: its file, shown by a click",
      end({ notice: "导出完成", progress: progress("export", 100, "导出完成") }),
      { title: "导出完成", body: "talk_subtitled.mp4", revealPath: "/v/talk_subtitled.mp4" },
    ],
    [
      "a download: the video, shown by a click",
      end({ notice: "下载完成", progress: progress("download", 100, "下载完成") }),
      { title: "下载完成", body: "talk.mp4", revealPath: "/v/talk.mp4" },
    ],
    [
      "a recognition: the subtitle's name",
      end({ notice: "已识别 3 条字幕。", progress: progress("transcribe", 100, "字幕已识别") }),
      { title: "字幕已识别", body: "talk.srt", revealPath: null },
    ],
    [
      "a dub: the audio's name",
      end({
        notice: "配音已保存：talk_zh_dub.mp3",
        progress: progress("omnivoice", 100, "配音已保存"),
      }),
      { title: "配音已保存", body: "talk_zh_dub.mp3", revealPath: null },
    ],
    [
      "a flow without a final record: its notice",
      end({ notice: "组件已就绪", progress: progress("tools", 40, "正在安装") }),
      { title: "组件已就绪", body: "", revealPath: null },
    ],
    [
      "a failure: its text",
      end({ outcome: "failed", error: "ffmpeg 导出失败：磁盘已满" }),
      { title: FAILED_TITLE, body: "ffmpeg 导出失败：磁盘已满", revealPath: null },
    ],
    [
      "a flow stopped early with a banner",
      end({ error: "这个视频没有可用字幕", progress: progress("download", 100, "下载完成") }),
      { title: UNFINISHED_TITLE, body: "这个视频没有可用字幕", revealPath: null },
    ],
    ["a cancelled flow: none", end({ outcome: "cancelled", notice: "已取消" }), null],
    [
      "a flow that ran no job (a probe): none",
      end({ ranJob: false, progress: progress("export", 100, "导出完成") }),
      null,
    ],
  ])("%s", (_, flowEnd, expected) => {
    expect(flowEndNotice(flowEnd, results)).toEqual(expected);
  });
});

describe("the word when the window closes during a flow", () => {
  const places = {
    exportPath: "/v/out.mp4",
    outputDir: "/home/u/Videos/Korvinta",
    srtPath: "/v/a.srt",
  };
  it.each<[string, string, string | null]>([
    ["an export says its file", "export", "/v/out.mp4"],
    ["a download says the output folder", "download", "/home/u/Videos/Korvinta"],
    ["a tidy says its subtitle", "tidy", "/v/a.zh.srt"],
    ["a recognition says no place", "transcribe", null],
  ])("%s", (_, phase, place) => {
    const notice = keepRunningNotice(progress(phase, 10, "…"), places);
    expect(notice.title).toBe(KEEP_RUNNING_TITLE);
    expect(notice.body.startsWith("窗口已隐藏")).toBe(true);
    if (place) expect(notice.body.endsWith(`结果将保存到：${place}`)).toBe(true);
    else expect(notice.body).not.toContain("结果将保存到");
  });
});
