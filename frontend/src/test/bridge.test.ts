import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  DESKTOP_REQUIRED_TEXT,
  assetUrl,
  bridge,
  currentWindow,
  errorText,
  isDesktop,
  listenJobProgress,
  pickPath,
  withCurrentWindow,
} from "@/lib/bridge";
import type { DubRequest } from "@/lib/types";

import { exportRequestWith } from "./fixtures";
import { MockHost, installMockHost } from "./mockHost";

const exportRequest = exportRequestWith();

const speechRequest: DubRequest = {
  videoPath: "",
  outputPath: "/out/20260305-090703.mp3",
  voice: "female",
  refAudio: "",
  refText: "",
  audioOnly: true,
  continuous: true,
  proxy: "",
  cues: [{ text: "你好。", start: 0, end: 0.2 }],
};

type Case = [cmd: string, run: () => Promise<unknown>, args: Record<string, unknown> | undefined];

const cases: Case[] = [
  ["tool_status", () => bridge.toolStatus(), undefined],
  ["install_tools", () => bridge.installTools(), undefined],
  [
    "set_tool_path",
    () => bridge.setToolPath("ffmpeg", "/b/ffmpeg"),
    { kind: "ffmpeg", path: "/b/ffmpeg" },
  ],
  ["omnivoice_status", () => bridge.omnivoiceStatus(), undefined],
  ["install_omnivoice", () => bridge.installOmnivoice("http://p:1"), { proxy: "http://p:1" }],
  ["check_omnivoice_model", () => bridge.checkOmnivoiceModel(""), { proxy: "" }],
  ["test_proxy", () => bridge.testProxy("p:8080"), { proxy: "p:8080" }],
  [
    "fetch_video_info",
    () => bridge.fetchVideoInfo("https://y/w", ""),
    { url: "https://y/w", proxy: "" },
  ],
  [
    "download_video",
    () => bridge.downloadVideo({ url: "u", outputDir: "/o", quality: "720", proxy: "p" }),
    { url: "u", outputDir: "/o", quality: "720", proxy: "p" },
  ],
  ["list_captions", () => bridge.listCaptions("u", "p"), { url: "u", proxy: "p" }],
  [
    "download_captions",
    () =>
      bridge.downloadCaptions({
        url: "u",
        outputDir: "/o",
        language: "en",
        automatic: true,
        proxy: "",
      }),
    { url: "u", outputDir: "/o", language: "en", automatic: true, proxy: "" },
  ],
  ["probe_media", () => bridge.probeMedia("/v.mp4"), { path: "/v.mp4" }],
  ["list_embedded_subtitles", () => bridge.listEmbeddedSubtitles("/v.mkv"), { path: "/v.mkv" }],
  [
    "extract_embedded_subtitle",
    () => bridge.extractEmbeddedSubtitle("/v.mkv", 3),
    { videoPath: "/v.mkv", streamIndex: 3 },
  ],
  ["transcribe_status", () => bridge.transcribeStatus(), undefined],
  [
    "transcribe_media",
    () => bridge.transcribeMedia("/a.wav", "p"),
    { mediaPath: "/a.wav", proxy: "p" },
  ],
  ["preview_subtitle", () => bridge.previewSubtitle("/s.srt"), { path: "/s.srt" }],
  [
    "preview_subtitle",
    () => bridge.previewSubtitle("/s.srt", "windows-1252"),
    { path: "/s.srt", encoding: "windows-1252" },
  ],
  ["subtitle_encodings", () => bridge.subtitleEncodings("/s.srt"), { path: "/s.srt" }],
  [
    "save_subtitle",
    () =>
      bridge.saveSubtitle(
        "/s.srt",
        [
          { time: "00:00:01,000 --> 00:00:02,000", text: "a", start: 1, end: 2, origin: 0 },
          { time: "00:00:02,000 --> 00:00:03,000", text: "b", start: 2, end: 3 },
        ],
        7,
        true,
      ),
    {
      path: "/s.srt",
      cues: [
        { origin: 0, text: "a", time: "00:00:01,000 --> 00:00:02,000" },
        { origin: null, text: "b", time: "00:00:02,000 --> 00:00:03,000" },
      ],
      reading: 7,
      keepOriginal: true,
    },
  ],
  ["preview_logo", () => bridge.previewLogo(""), { path: "" }],
  ["export_video", () => bridge.exportVideo(exportRequest), { ...exportRequest }],
  [
    "tidy_subtitles",
    () =>
      bridge.tidySubtitles({
        outputPath: "/s.zh.srt",
        cues: [{ text: "a", start: 1, end: 2, time: "ignored" } as never],
      }),
    { request: { outputPath: "/s.zh.srt", cues: [{ text: "a", start: 1, end: 2 }] } },
  ],
  [
    "tidy_subtitles",
    () => bridge.tidySubtitles({ outputPath: "/s.zh.srt", cues: [] }, "http://127.0.0.1:7890"),
    { request: { outputPath: "/s.zh.srt", cues: [] }, proxy: "http://127.0.0.1:7890" },
  ],
  [
    "tidy_subtitles",
    () =>
      bridge.tidySubtitles(
        { outputPath: "/s.zh.srt", cues: [], bilingualPath: "/s-2.bilingual.srt" },
        "",
        "zh-id",
        "bi-id",
      ),
    {
      request: {
        outputPath: "/s.zh.srt",
        cues: [],
        bilingual: true,
        bilingualPath: "/s-2.bilingual.srt",
      },
      overwriteId: "zh-id",
      bilingualOverwriteId: "bi-id",
    },
  ],
  ["ai_service_status", () => bridge.aiServiceStatus(), undefined],
  [
    "save_ai_service",
    () =>
      bridge.saveAiService({
        mode: "own",
        baseUrl: "https://api.deepseek.com/v1",
        model: "deepseek-chat",
        chunkChars: 3500,
        apiKey: null,
      }),
    {
      service: {
        mode: "own",
        baseUrl: "https://api.deepseek.com/v1",
        model: "deepseek-chat",
        chunkChars: 3500,
        apiKey: null,
      },
    },
  ],
  ["test_ai_service", () => bridge.testAiService(""), {}],
  [
    "list_ai_models",
    () => bridge.listAiModels("socks5://127.0.0.1:1080"),
    { proxy: "socks5://127.0.0.1:1080" },
  ],
  [
    "dub_video",
    () => bridge.dubVideo({ ...speechRequest, language: "en" }),
    { request: { ...speechRequest, language: "en" } },
  ],
  ["reveal_path", () => bridge.revealPath("/o/a.mp4"), { path: "/o/a.mp4" }],
  ["save_voice_sample", () => bridge.saveVoiceSample("UklGRg=="), { wavBase64: "UklGRg==" }],
  ["system_resources", () => bridge.systemResources(), undefined],
  ["pause_job", () => bridge.pauseJob(), undefined],
  ["resume_job", () => bridge.resumeJob(), undefined],
  ["cancel_job", () => bridge.cancelJob(), undefined],
  ["account_status", () => bridge.accountStatus(), undefined],
  ["account_refresh", () => bridge.accountRefresh(), undefined],
  ["account_login_start", () => bridge.accountLoginStart(), undefined],
  ["account_login_cancel", () => bridge.accountLoginCancel(), undefined],
  ["account_logout", () => bridge.accountLogout(), undefined],
  ["account_login_reopen", () => bridge.accountLoginReopen(), undefined],
  ["account_usage", () => bridge.accountUsage(), undefined],
  ["account_open_page", () => bridge.accountOpenPage("ai-usage"), { page: "ai-usage" }],
];

describe("command wrappers", () => {
  let mock: MockHost;
  beforeEach(() => {
    mock = installMockHost();
  });
  afterEach(() => mock.uninstall());

  it.each(cases)("%s sends exactly its argument keys", async (cmd, run, args) => {
    const result = run();
    expect(mock.commandNames()).toEqual([cmd]);
    expect(mock.calls[0].args).toStrictEqual(args);
    mock.resolve(cmd, null);
    await result;
  });

  it("passes a rejection through unchanged", async () => {
    const result = bridge.accountUsage();
    const apiError = { code: "SESSION_EXPIRED", message: "请先登录后查看用量。" };
    mock.reject("account_usage", apiError);
    await expect(result).rejects.toBe(apiError);
  });

  it("drops the answers of the commands awaited only for completion", async () => {
    for (const run of [bridge.pauseJob, bridge.resumeJob, bridge.cancelJob]) {
      const result = run();
      mock.calls.at(-1)!.resolve("ignored");
      await expect(result).resolves.toBeUndefined();
    }
  });

  it("sends a speech dubbing request without language when none is chosen", async () => {
    void bridge.dubVideo(speechRequest);
    const sent = mock.calls[0].args!.request as Record<string, unknown>;
    expect(Object.keys(sent)).not.toContain("language");
    expect(Object.keys(sent)).toEqual([
      "videoPath",
      "outputPath",
      "voice",
      "refAudio",
      "refText",
      "audioOnly",
      "continuous",
      "proxy",
      "cues",
    ]);
  });

  it("sends all 22 export keys, null where unset", () => {
    void bridge.exportVideo({
      ...exportRequest,
      srtText: null,
      bundledLogo: false,
      subtitleMode: "track",
    });
    const sent = mock.calls[0].args!;
    expect(Object.keys(sent)).toHaveLength(22);
    expect(sent.srtText).toBeNull();
    expect(sent.audioPath).toBeNull();
    expect(sent.subtitleMode).toBe("track");
  });
});

describe("outside the desktop window", () => {
  it("reports no desktop and rejects studio commands before any call", async () => {
    expect(isDesktop()).toBe(false);
    await expect(bridge.toolStatus()).rejects.toThrow(DESKTOP_REQUIRED_TEXT);
    await expect(pickPath({ title: "x" })).rejects.toThrow(DESKTOP_REQUIRED_TEXT);
    expect(assetUrl("/v/a.mp4")).toBeNull();
    expect(currentWindow()).toBeNull();
    expect(listenJobProgress(() => {})).toBeTypeOf("function");
  });

  it("does not count a host that is not marked as desktop", () => {
    window.__KORVINTA__ = { ...new MockHost().host, isDesktop: false } as never;
    try {
      expect(isDesktop()).toBe(false);
    } finally {
      delete window.__KORVINTA__;
    }
  });
});

describe("pickPath", () => {
  let mock: MockHost;
  beforeEach(() => {
    mock = installMockHost();
  });
  afterEach(() => mock.uninstall());

  it.each([
    ["a path", "/v/a.mp4", "/v/a.mp4"],
    ["a list of paths", ["/a", "/b"], "/a"],
    ["an empty text", "", null],
    ["an empty list", [], null],
    ["a cancelled dialog", null, null],
  ] as [string, string | string[] | null, string | null][])(
    "reduces %s",
    async (_, answer, expected) => {
      mock.dialogAnswers.push(answer);
      await expect(pickPath({ title: "选择" })).resolves.toBe(expected);
    },
  );

  it("always asks for a single pick, a file unless told otherwise", async () => {
    await pickPath({ title: "选择字幕", filters: [{ name: "SRT 字幕", extensions: ["srt"] }] });
    await pickPath({ title: "选择输出目录", directory: true, recursive: true });
    expect(mock.dialogCalls).toStrictEqual([
      {
        title: "选择字幕",
        directory: false,
        multiple: false,
        filters: [{ name: "SRT 字幕", extensions: ["srt"] }],
      },
      { title: "选择输出目录", directory: true, recursive: true, multiple: false },
    ]);
  });
});

describe("errorText", () => {
  it.each([
    ["a text", "找不到视频文件", "找不到视频文件"],
    ["a text kept untrimmed", " 已取消", " 已取消"],
    ["an empty text", "", "操作失败"],
    ["a blank text", "  \n ", "操作失败"],
    ["an error", new Error("boom"), "boom"],
    ["an error with a blank message", new Error("  "), "操作失败"],
    [
      "an account error",
      { code: "SESSION_EXPIRED", message: "请先登录后查看用量。" },
      "请先登录后查看用量。",
    ],
    ["a record with a blank message", { code: "X", message: " " }, "操作失败"],
    ["a record with a non-text message", { message: 42 }, "操作失败"],
    ["null", null, "操作失败"],
    ["undefined", undefined, "操作失败"],
    ["a number", 7, "操作失败"],
  ])("turns %s into its text", (_, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe("window and asset helpers", () => {
  let mock: MockHost;
  beforeEach(() => {
    mock = installMockHost();
  });
  afterEach(() => mock.uninstall());

  it("runs window operations on the page's window and only logs a failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await withCurrentWindow((w) => w.minimize());
    expect(mock.window.minimize).toHaveBeenCalledOnce();

    const failure = new Error("denied");
    mock.window.close.mockRejectedValueOnce(failure);
    await expect(withCurrentWindow((w) => w.close())).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith("[window] 窗口操作失败:", failure);
    warn.mockRestore();
  });

  it("makes asset URLs through the host, none for an empty path", () => {
    expect(assetUrl("/home/u/Videos/a b.mp4")).toBe(
      "http://127.0.0.1:4100/token//home/u/Videos/a%20b.mp4",
    );
    expect(assetUrl("")).toBeNull();
    expect(assetUrl(null)).toBeNull();
  });

  it("delivers job-progress payloads until unsubscribed", () => {
    const seen: unknown[] = [];
    const stop = listenJobProgress((p) => seen.push(p));
    const payload = { phase: "export", percent: 5, message: "正在导出 5%" };
    mock.emit("job-progress", payload);
    stop();
    mock.emit("job-progress", payload);
    expect(seen).toEqual([payload]);
  });
});
