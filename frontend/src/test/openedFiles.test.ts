import { describe, expect, it } from "vitest";

import {
  UNSUPPORTED_HINT,
  droppedLink,
  dropZoneText,
  planOpenedFiles,
  roleOfPath,
  type OpenPlan,
  type OpenedFile,
} from "@/lib/openedFiles";

const ok = (path: string): OpenedFile => ({ path, status: "ok" });
const plan = (over: Partial<OpenPlan>): OpenPlan => ({
  video: null,
  subtitle: null,
  logo: null,
  problems: [],
  ...over,
});

describe("the role of a file", () => {
  it.each<[string, ReturnType<typeof roleOfPath>]>([
    ["/v/talk.mp4", "video"],
    ["/v/TALK.MP4", "video"],
    ["/v/a.b.Mkv", "video"],
    ["/v/clip.webm", "video"],
    ["/v/clip.mov", "video"],
    ["/v/clip.m4v", "video"],
    ["/v/talk.srt", "subtitle"],
    ["/v/Talk.SRT", "subtitle"],
    ["/v/logo.svg", "logo"],
    ["/v/song.mp3", null],
    ["/v/notes.txt", null],
    ["/v/no-extension", null],
    ["/v.mp4/no-extension", null],
    ["C:\\v\\talk.mp4", "video"],
  ])("%s is %s", (path, role) => {
    expect(roleOfPath(path)).toBe(role);
  });
});

describe("sending files to their flows", () => {
  it.each<[string, OpenedFile[], OpenPlan]>([
    ["nothing", [], plan({})],
    ["a video", [ok("/v/a.MP4")], plan({ video: "/v/a.MP4" })],
    [
      "a video and its subtitle, in either order",
      [ok("/v/a.srt"), ok("/v/a.mp4")],
      plan({ video: "/v/a.mp4", subtitle: "/v/a.srt" }),
    ],
    [
      "one of each kind",
      [ok("/v/logo.SVG"), ok("/v/a.srt"), ok("/v/a.mkv")],
      plan({ video: "/v/a.mkv", subtitle: "/v/a.srt", logo: "/v/logo.SVG" }),
    ],
    [
      "a second video or subtitle is named, not opened",
      [ok("/v/a.mp4"), ok("/v/b.webm"), ok("/v/a.srt"), ok("/v/b.srt")],
      plan({
        video: "/v/a.mp4",
        subtitle: "/v/a.srt",
        problems: [
          "一次只能打开一个视频，没有打开：b.webm",
          "一次只能载入一个字幕，没有载入：b.srt",
        ],
      }),
    ],
    [
      "another type",
      [ok("/d/报告.pdf")],
      plan({ problems: [`无法打开「报告.pdf」：${UNSUPPORTED_HINT}`] }),
    ],
    [
      "missing, unreadable and no file at all, each by its path",
      [
        { path: "/v/gone.mp4", status: "missing" },
        { path: "/v/locked.srt", status: "unreadable" },
        { path: "/v/folder.mp4", status: "not-a-file" },
        ok("/v/a.mp4"),
      ],
      plan({
        video: "/v/a.mp4",
        problems: [
          "找不到文件：/v/gone.mp4",
          "无法读取文件：/v/locked.srt",
          "不是文件，无法打开：/v/folder.mp4",
        ],
      }),
    ],
    [
      "a name that is no UTF-8, with its bytes escaped",
      [{ path: "/v/caf\uDCE9.mp4", status: "missing" }],
      plan({ problems: ["找不到文件：/v/caf\\xE9.mp4"] }),
    ],
    [
      "a missing video leaves room for the next one",
      [{ path: "/v/gone.mp4", status: "missing" }, ok("/v/b.mp4")],
      plan({ video: "/v/b.mp4", problems: ["找不到文件：/v/gone.mp4"] }),
    ],
  ])("%s", (_, files, expected) => {
    expect(planOpenedFiles(files)).toEqual(expected);
  });
});

describe("what the drop zone says", () => {
  it.each<[string, Parameters<typeof dropZoneText>, ReturnType<typeof dropZoneText>]>([
    ["no drag", [null, false], null],
    ["a drag of neither files nor a link", [{ files: [], link: false }, false], null],
    [
      "a video",
      [{ files: ["/v/talk.mp4"], link: false }, false],
      { title: "松开即可打开视频", detail: "talk.mp4", refused: false },
    ],
    [
      "a video and its subtitle",
      [{ files: ["/v/talk.srt", "/v/talk.mp4"], link: false }, false],
      { title: "松开即可打开视频和字幕", detail: "talk.mp4、talk.srt", refused: false },
    ],
    [
      "a video, a subtitle and a logo",
      [{ files: ["/v/a.mp4", "/v/a.srt", "/v/l.svg"], link: false }, false],
      { title: "松开即可打开视频、字幕和 Logo", detail: "a.mp4、a.srt、l.svg", refused: false },
    ],
    [
      "a subtitle",
      [{ files: ["/v/talk.srt"], link: false }, false],
      { title: "松开即可载入字幕", detail: "talk.srt", refused: false },
    ],
    [
      "a logo",
      [{ files: ["/v/logo.svg"], link: false }, false],
      { title: "松开即可设为 Logo", detail: "logo.svg", refused: false },
    ],
    [
      "nothing that opens",
      [{ files: ["/v/a.pdf"], link: false }, false],
      { title: "不能打开这种文件", detail: UNSUPPORTED_HINT, refused: true },
    ],
    [
      "a web link",
      [{ files: [], link: true }, false],
      { title: "松开即可填入视频链接", detail: "", refused: false },
    ],
    [
      "anything while a flow runs",
      [{ files: ["/v/talk.mp4"], link: false }, true],
      { title: "任务进行中", detail: "请等当前任务结束后再拖入", refused: true },
    ],
    [
      "a web link while a flow runs",
      [{ files: [], link: true }, true],
      { title: "任务进行中", detail: "请等当前任务结束后再拖入", refused: true },
    ],
  ])("%s", (_, args, expected) => {
    expect(dropZoneText(...args)).toEqual(expected);
  });
});

describe("the link of a drop", () => {
  it.each<[string, string, string, string | null]>([
    [
      "a browser's link",
      "https://www.youtube.com/watch?v=x\r\n",
      "",
      "https://www.youtube.com/watch?v=x",
    ],
    ["a comment line first", "# title\r\nhttp://a.example/v", "", "http://a.example/v"],
    ["text alone", "", "  https://youtu.be/x  ", "https://youtu.be/x"],
    ["a file's address", "file:///v/a.mp4", "file:///v/a.mp4", null],
    ["no address", "", "你好", null],
  ])("%s", (_, uriList, text, expected) => {
    expect(droppedLink(uriList, text)).toBe(expected);
  });
});
