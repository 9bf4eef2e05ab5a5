import { act, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SETTINGS_KEY } from "@/lib/settings";
import type { ToolStatus } from "@/lib/types";
import { StudioProvider, useStudio } from "@/state/StudioProvider";
import type { Studio } from "@/state/studio";

import { drawFramesByHand } from "./frames";
import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle } from "./studio";

const tools = (over: Partial<ToolStatus> = {}): ToolStatus => ({
  ytdlpPath: "/usr/bin/yt-dlp",
  ytdlpVersion: "2025.01.01",
  ffmpegPath: "/usr/bin/ffmpeg",
  ffmpegVersion: "5.1",
  ffprobePath: "/usr/bin/ffprobe",
  outputDir: "/home/u/Videos/Korvinta",
  ready: true,
  systemProxy: null,
  systemProxyEnabled: false,
  ...over,
});

/** What the page asks the back end once its first frame is on screen, in name order. */
const START_UP_CALLS = [
  "batch_state",
  "omnivoice_status",
  "page_state",
  "preview_logo",
  "tool_status",
  "transcribe_status",
];

const stored = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null");
const store = (value: unknown) => localStorage.setItem(SETTINGS_KEY, JSON.stringify(value));

afterEach(() => {
  localStorage.clear();
});

describe("useStudio", () => {
  it("fails outside the provider", () => {
    function Lonely() {
      useStudio();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Lonely />)).toThrow("useStudio 必须在 StudioProvider 内使用");
    vi.mocked(console.error).mockRestore();
  });
});

describe("outside the desktop window", () => {
  it("makes no start-up calls and writes the normalised settings at once", () => {
    store({ fontSize: 60, voiceRefPath: " /v/me.wav ", voiceRefText: "hi", extra: 1 });
    const studio = renderStudio();
    expect(studio.current.fontSize).toBe(48);
    expect(studio.current.tools).toBeNull();
    const written = stored();
    expect(written.fontSize).toBe(48);
    expect(written.userVoices).toEqual([
      { id: expect.any(String), name: "我的声音", path: "/v/me.wav", refText: "hi" },
    ]);
    expect(written).not.toHaveProperty("voiceRefPath");
    expect(written).not.toHaveProperty("extra");
  });
});

describe("start-up in the desktop window", () => {
  let mock: MockHost;
  beforeEach(() => {
    mock = installMockHost();
  });
  afterEach(() => mock.uninstall());

  it("asks for the logo, the tools, the voice environment, the recogniser and what the window kept together, then for the files handed over", async () => {
    store({ svgPath: "/home/u/brand.svg" });
    renderStudio();
    expect(mock.commandNames().sort()).toEqual(START_UP_CALLS);
    expect(mock.callsOf("preview_logo")[0].args).toEqual({ path: "/home/u/brand.svg" });
    expect(mock.listenerCount("job-progress")).toBe(1);
    // A page loaded again takes back what it had before the files given since.
    await settle();
    expect(mock.callsOf("take_opened_files")).toHaveLength(1);
  });

  it("takes each answer in whatever order they come", async () => {
    const studio = renderStudio();
    mock.resolve("transcribe_status", { ready: true });
    mock.resolve("omnivoice_status", { installed: true, device: "cpu", home: "/d/omnivoice" });
    mock.resolve("preview_logo", { pngBase64: "AAA=", width: 10, height: 5 });
    mock.resolve("tool_status", tools());
    await settle();
    expect(studio.current.speechReady).toBe(true);
    expect(studio.current.omnivoice).toEqual({
      installed: true,
      device: "cpu",
      home: "/d/omnivoice",
    });
    expect(studio.current.logoPreview).toBe("data:image/png;base64,AAA=");
    expect(studio.current.tools?.ready).toBe(true);
    expect(studio.current.outputDir).toBe("/home/u/Videos/Korvinta");
    expect(stored().outputDir).toBe("/home/u/Videos/Korvinta");
  });

  it("keeps a stored output folder", async () => {
    store({ outputDir: "/mine" });
    const studio = renderStudio();
    mock.resolve("tool_status", tools());
    await settle();
    expect(studio.current.outputDir).toBe("/mine");
  });

  it.each([
    ["no proxy was ever stored", {}, "http://10.0.0.1:7890"],
    ["the user cleared the proxy earlier", { proxy: "" }, ""],
    ["a proxy is stored", { proxy: "socks5://a:1" }, "socks5://a:1"],
  ])("takes the system proxy only when %s", async (_, settings, proxy) => {
    store(settings);
    const studio = renderStudio();
    mock.resolve("tool_status", tools({ systemProxy: "http://10.0.0.1:7890" }));
    await settle();
    expect(studio.current.proxy).toBe(proxy);
  });

  it("turns failed start-up calls into quiet states, never a banner", async () => {
    const studio = renderStudio();
    mock.reject("tool_status", "无法检查组件：boom");
    mock.reject("omnivoice_status", "x");
    mock.reject("transcribe_status", "y");
    mock.reject("preview_logo", "无法预览 Logo：z");
    await settle();
    expect(studio.current.toolsError).toBe("无法检查组件：boom");
    expect(studio.current.omnivoice).toBeNull();
    expect(studio.current.speechReady).toBe(false);
    expect(studio.current.logoPreview).toBeNull();
    expect(studio.current.error).toBeNull();
  });

  it("lets the latest logo request win", async () => {
    const studio = renderStudio();
    await act(async () => {
      void studio.current.clearLogo();
    });
    mock.resolve("preview_logo", { pngBase64: "NEW", width: 1, height: 1 }, 1);
    mock.resolve("preview_logo", { pngBase64: "OLD", width: 1, height: 1 }, 0);
    await settle();
    expect(studio.current.logoPreview).toBe("data:image/png;base64,NEW");
  });

  it("follows job-progress events and logs their messages by the log rules", async () => {
    const studio = renderStudio();
    const events = [
      { phase: "download", percent: 1, message: "正在读取视频信息…" },
      { phase: "download", percent: 1, message: "正在读取视频信息…" },
      { phase: "download", percent: 50, message: "正在下载视频… 50%" },
    ];
    act(() => events.forEach((e) => mock.emit("job-progress", e)));
    expect(studio.current.progress).toEqual(events[2]);
    expect(studio.current.log).toEqual(["正在读取视频信息…"]);
  });

  it.each([
    // An answer still gives an empty output folder its default.
    [
      "answers",
      (m: MockHost) => m.resolve("tool_status", tools({ ffmpegPath: "/usr/bin/ffmpeg" })),
      "/home/u/Videos/Korvinta",
    ],
    ["fails", (m: MockHost) => m.reject("tool_status", "无法检查组件：boom"), ""],
  ])(
    "keeps a tool picked while the first check runs, whether that check then %s",
    async (_, end, outputDir) => {
      const studio = renderStudio();
      mock.dialogAnswers.push("/opt/ffmpeg");
      const picked = studio.current.pickFfmpeg();
      await settle();
      mock.resolve("set_tool_path", tools({ ffmpegPath: "/opt/ffmpeg" }));
      await act(() => picked);
      end(mock);
      await settle();
      expect(studio.current.tools?.ffmpegPath).toBe("/opt/ffmpeg");
      expect(studio.current.toolsError).toBeNull();
      expect(studio.current.outputDir).toBe(outputDir);
    },
  );

  it.each([
    [
      "answers with the default folder",
      (m: MockHost) => m.resolve("tool_status", tools()),
      1,
      null,
    ],
    [
      "fails, leaving no folder",
      (m: MockHost) => m.reject("tool_status", "无法检查组件：boom"),
      0,
      "请先选择输出目录",
    ],
  ])(
    "judges a download asked for before the first check answers once that check %s",
    async (_, end, downloads, error) => {
      const studio = renderStudio();
      act(() => studio.current.setUrl("https://youtu.be/x"));
      // Clicked twice while the check runs: no banner yet, and at most one download.
      let clicks: Promise<void>[] = [];
      act(() => {
        clicks = [studio.current.download(), studio.current.download()];
      });
      await settle();
      expect(studio.current.error).toBeNull();
      expect(mock.callsOf("fetch_video_info")).toHaveLength(0);
      end(mock);
      await settle();
      expect(studio.current.error).toBe(error);
      expect(mock.callsOf("fetch_video_info")).toHaveLength(downloads);
      if (downloads > 0) {
        expect(mock.callsOf("fetch_video_info")[0].args).toMatchObject({
          url: "https://youtu.be/x",
        });
        mock.reject("fetch_video_info", "无法读取视频信息：x");
      }
      await act(() => Promise.all(clicks));
      // Once the check is over, a missing folder is said at once.
      act(() => studio.current.updateSettings({ outputDir: "" }));
      await act(() => studio.current.download());
      expect(studio.current.error).toBe("请先选择输出目录");
    },
  );

  it("in a shown window asks nothing before its next frame is on screen, and a download asked for meanwhile waits for the tool check", async () => {
    const frames = await drawFramesByHand();
    try {
      const studio = renderStudio();
      act(() => studio.current.setUrl("https://youtu.be/x"));
      let click: Promise<void> = Promise.resolve();
      act(() => {
        click = studio.current.download();
      });
      await settle();
      expect(mock.commandNames()).toEqual([]);
      expect(mock.listenerCount("job-progress")).toBe(1);
      // Drawn, but only the next frame's callbacks say it is on screen.
      frames.draw();
      expect(mock.commandNames()).toEqual([]);
      frames.draw();
      expect(mock.commandNames().sort()).toEqual(START_UP_CALLS);
      expect(studio.current.error).toBeNull();
      mock.resolve("tool_status", tools());
      await settle();
      expect(studio.current.error).toBeNull();
      expect(mock.callsOf("fetch_video_info")).toHaveLength(1);
      mock.reject("fetch_video_info", "无法读取视频信息：x");
      await act(() => click);
    } finally {
      frames.restore();
    }
  });

  it("keeps one job-progress listener and drops the first run's answers under StrictMode", async () => {
    let studio: Studio | null = null;
    function Probe() {
      studio = useStudio();
      return null;
    }
    render(
      <StrictMode>
        <StudioProvider>
          <Probe />
        </StudioProvider>
      </StrictMode>,
    );
    expect(mock.listenerCount("job-progress")).toBe(1);
    mock.resolve("tool_status", tools({ outputDir: "/second" }), 1);
    mock.resolve("tool_status", tools({ outputDir: "/first" }), 0);
    await settle();
    expect((studio as Studio | null)!.workspace.get().tools?.outputDir).toBe("/second");
  });

  it("drops answers after it has gone away and stops listening", async () => {
    const studio = renderStudio();
    studio.unmount();
    expect(mock.listenerCount("job-progress")).toBe(0);
    const errors = vi.spyOn(console, "error");
    mock.resolve("tool_status", tools());
    await settle();
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("working state and voices", () => {
  let mock: MockHost;
  beforeEach(() => {
    mock = installMockHost();
  });
  afterEach(() => mock.uninstall());

  it("empties the caption choice with a new link and stores the proxy as typed", () => {
    const studio = renderStudio();
    act(() => studio.current.setCaptionLanguage("en"));
    act(() => studio.current.setUrl("https://youtu.be/x"));
    expect([studio.current.url, studio.current.captionLanguage]).toEqual([
      "https://youtu.be/x",
      "",
    ]);
    act(() => studio.current.setProxy(" p:1 "));
    expect(stored().proxy).toBe(" p:1 ");
  });

  it("opens a settings section on the settings page", () => {
    const studio = renderStudio();
    act(() => studio.current.openSettings("voice"));
    expect([studio.current.page, studio.current.settingsSection]).toEqual(["settings", "voice"]);
  });

  it("gives a picked reference file to the draft voice and stores it", async () => {
    const studio = renderStudio();
    act(() => studio.current.addUserVoice());
    mock.dialogAnswers.push("/v/sample.wav");
    await act(() => studio.current.pickVoiceRef());
    expect(mock.dialogCalls[0]).toMatchObject({ title: "选择参考音频", multiple: false });
    expect(studio.current.voiceRefPath).toBe("/v/sample.wav");
    expect(studio.current.activeCloneVoice?.path).toBe("/v/sample.wav");
    expect(studio.current.dubVoice).toBe("clone");
    expect(stored().userVoices[0].path).toBe("/v/sample.wav");
  });

  it("shows a failing dialog in the banner", async () => {
    const studio = renderStudio();
    mock.dialogAnswers.push(new Error("对话框打不开"));
    await act(() => studio.current.pickUserVoiceFile("nobody"));
    expect(studio.current.error).toBe("对话框打不开");
    act(() => studio.current.clearError());
    expect(studio.current.error).toBeNull();
  });

  it("chooses cloning when a user voice is added or selected; only one with audio is sent", () => {
    const studio = renderStudio();
    act(() => studio.current.addUserVoice());
    const id = studio.current.userVoices[0].id;
    expect([studio.current.dubVoice, studio.current.selectedUserVoiceId]).toEqual(["clone", id]);
    act(() => studio.current.setDubVoice("male"));
    act(() => studio.current.setSelectedUserVoiceId(id));
    expect([studio.current.dubVoice, studio.current.activeCloneVoice]).toEqual(["clone", null]);
    act(() => studio.current.acceptVoiceRef("/s/a.wav"));
    expect([studio.current.dubVoice, studio.current.activeCloneVoice?.id]).toEqual(["clone", id]);
    act(() => studio.current.removeUserVoice(id));
    expect([studio.current.dubVoice, studio.current.activeCloneVoice]).toEqual(["clone", null]);
  });

  it("falls back to the output folder for speech until a folder of its own is set", () => {
    store({ outputDir: "/out", speechOutputDir: "/tts" });
    const studio = renderStudio();
    expect(studio.current.speechSaveDir).toBe("/tts");
    act(() => studio.current.clearSpeechOutputDir());
    expect(studio.current.speechSaveDir).toBe("/out");
  });
});
