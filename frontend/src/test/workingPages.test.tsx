import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { EmbeddedSubtitleTrack, SubtitleCue } from "@/lib/types";
import { CaptionsPage } from "@/pages/captions";
import { SpeechPage } from "@/pages/speech";
import { speechCharCount, speechSummary, speechTextFigures } from "@/pages/speech/speechRules";

import { toolStatus, voiceStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

let host: MockHost;

beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
});
afterEach(() => host.uninstall());

const button = (name: string | RegExp) => screen.getByRole("button", { name });

const cue = (i: number): SubtitleCue => ({
  time: `00:00:${String(i).padStart(2, "0")},000 --> 00:00:${String(i).padStart(2, "0")},500`,
  text: `第 ${i} 句`,
  start: i,
  end: i + 0.5,
});

async function loadCues(h: StudioHarness, count: number) {
  const loading = h.studio.loadSubtitle("/v/movie.srt");
  host.resolve("preview_subtitle", {
    cueCount: count,
    cues: Array.from({ length: count }, (_, i) => cue(i + 1)),
  });
  await act(() => loading);
  await settle();
}

describe("the captions page", { timeout: 30_000 }, () => {
  async function open() {
    const h = renderStudio(window.localStorage, <CaptionsPage />);
    // The page shown: its flows' messages are its own.
    act(() => h.studio.setPage("captions"));
    await settle();
    return h;
  }

  it("lists the first 40 of 120 cues and counts them all", async () => {
    const h = await open();
    await loadCues(h, 120);
    expect(document.querySelector('[data-slot="srt-file"]')).toHaveTextContent(
      "movie.srt · 120 条",
    );
    const rows = document.querySelectorAll('[data-slot="cue-preview"] li');
    expect(rows).toHaveLength(40);
    expect(rows[39]).toHaveTextContent("第 40 句");
    expect(button("翻译整理字幕")).toBeEnabled();
  });

  it("says there is no subtitle yet for a file without cues, and cannot tidy it", async () => {
    const h = await open();
    await loadCues(h, 0);
    expect(document.querySelector('[data-slot="srt-file"]')).toHaveTextContent("movie.srt · 0 条");
    expect(screen.getByText("还没有字幕。")).toBeInTheDocument();
    expect(button("翻译整理字幕")).toBeDisabled();
  });

  it("works on the studio's video, and recognises audio without one", async () => {
    const h = await open();
    expect(button("提取内嵌字幕")).toBeDisabled();
    expect(button("识别视频声音")).toBeDisabled();
    expect(button("从音频识别")).toBeEnabled();
    expect(screen.getByText(/第一次识别会下载约 466 MB 的模型/)).toBeInTheDocument();

    act(() => h.studio.patch({ sourceVideoPath: "/v/movie.mp4" }));
    expect(screen.getByTitle("/v/movie.mp4")).toBeInTheDocument();
    fireEvent.click(button("识别视频声音"));
    await settle();
    expect(host.pendingCall("transcribe_media").args).toEqual({
      mediaPath: "/v/movie.mp4",
      proxy: "",
    });
    expect(button("从音频识别")).toBeDisabled();
  });

  it("waits for ffmpeg when the tools are known to be missing", async () => {
    const h = await open();
    host.resolve("tool_status", toolStatus(false));
    await settle();
    act(() => h.studio.patch({ sourceVideoPath: "/v/movie.mp4" }));
    expect(screen.getByText("需要先在设置 › 通用里一键安装 ffmpeg。")).toBeInTheDocument();
    for (const name of ["提取内嵌字幕", "识别视频声音", "从音频识别"]) {
      expect(button(name)).toBeDisabled();
    }
  });

  it.each<[string, EmbeddedSubtitleTrack[], boolean]>([
    [
      "one text track among image tracks",
      [
        { index: 2, language: "en", name: "English", codec: "subrip", text: true },
        { index: 3, language: "en", name: "PGS", codec: "hdmv_pgs_subtitle", text: false },
      ],
      false,
    ],
    [
      "two text tracks",
      [
        { index: 2, language: "en", name: "英语 · English", codec: "subrip", text: true },
        { index: 4, language: "中文", name: "中文 · 中文", codec: "ass", text: true },
      ],
      true,
    ],
  ])("offers the track select only for a choice: %s", async (_, tracks, shown) => {
    const h = await open();
    act(() => h.studio.patch({ sourceVideoPath: "/v/movie.mp4", embeddedTracks: tracks }));
    const select = screen.queryByRole("combobox", { name: "内嵌字幕" });
    expect(select !== null).toBe(shown);
    if (!select) return;
    expect(screen.getByText("字幕轨")).toBeInTheDocument();
    // Each track is named once.
    expect([...(select as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      "",
      "英语 · English",
      "中文",
    ]);
    fireEvent.change(select, { target: { value: "4" } });
    await settle();
    expect(host.pendingCall("extract_embedded_subtitle").args).toEqual({
      videoPath: "/v/movie.mp4",
      streamIndex: 4,
    });
  });

  it("shows the extracted track only while its file is the loaded subtitle", async () => {
    const h = await open();
    act(() =>
      h.studio.patch({
        sourceVideoPath: "/v/movie.mp4",
        embeddedTracks: [
          { index: 2, language: "en", name: "English", codec: "subrip", text: true },
          { index: 4, language: "zh", name: "中文", codec: "ass", text: true },
        ],
      }),
    );
    const shown = () =>
      (screen.getByRole("combobox", { name: "内嵌字幕" }) as HTMLSelectElement).value;
    const answerLoad = async (path: string) => {
      await settle();
      host.resolve("preview_subtitle", { cueCount: 1, cues: [cue(1)] });
      await settle();
      expect(h.current.srtPath).toBe(path);
    };

    fireEvent.change(screen.getByRole("combobox", { name: "内嵌字幕" }), {
      target: { value: "4" },
    });
    await settle();
    host.resolve("extract_embedded_subtitle", { path: "/v/movie.zh.srt" });
    await answerLoad("/v/movie.zh.srt");
    expect(shown()).toBe("4");

    // Another subtitle is no track of the video; the extracted file picked again is.
    for (const [path, expected] of [
      ["/v/other.srt", ""],
      ["/v/movie.zh.srt", "4"],
    ]) {
      host.dialogAnswers.push(path);
      act(() => void h.studio.pickSrt());
      await answerLoad(path);
      expect(shown()).toBe(expected);
    }
  });
});

describe("the speech page", { timeout: 30_000 }, () => {
  async function open(setup?: (h: StudioHarness) => void) {
    const h = renderStudio(window.localStorage, <SpeechPage />);
    act(() => h.studio.setPage("speech"));
    if (setup) act(() => setup(h));
    await settle();
    return h;
  }

  it.each([
    ["", 0, null],
    [" \n \n", 0, null],
    ["你好 \n世界", 4, "4 字 · 2 段"],
    ["第一句。第二句！", 8, "8 字 · 2 段"],
    ["𠀀好", 2, "2 字 · 1 段"],
  ])("counts %j as %d characters", (text, count, summary) => {
    expect(speechCharCount(text)).toBe(count);
    expect(speechSummary(speechTextFigures(text))).toBe(summary);
  });

  it("counts every character but those /\\s/ matches, and a lone surrogate as one", () => {
    const wrong: string[] = [];
    for (let unit = 0; unit <= 0xffff; unit++) {
      const ch = String.fromCharCode(unit);
      if (speechCharCount(`${ch}😀`) !== (/\s/.test(ch) ? 1 : 2)) wrong.push(unit.toString(16));
    }
    expect(wrong).toEqual([]);
    expect(speechCharCount("\udc00\ud800 \ud800\udc00")).toBe(3);
  });

  it("offers to choose a folder and disables 生成 MP3 when no folder is set anywhere", async () => {
    await open((h) => {
      h.studio.patch({ omnivoice: voiceStatus() });
      h.studio.setSpeechText("你好。");
    });
    expect(screen.getByText("先在设置里指定输出目录，或在此选择文件夹")).toBeInTheDocument();
    expect(button("选择文件夹")).toBeEnabled();
    expect(button("生成 MP3")).toBeDisabled();
    expect(button("生成 MP3")).toHaveAttribute(
      "title",
      "请先选择保存文件夹，或在设置里指定输出目录",
    );
    expect(screen.queryByRole("button", { name: "前往设置安装" })).not.toBeInTheDocument();
  });

  // Cloning stays chosen when its voice loses its audio or a voice is added:
  // the page says what is missing and speaks only once a usable voice is chosen.
  // The select shows 女声, or the voice now chosen ("（未配置录音）").
  it.each<[string, (h: StudioHarness, id: string) => void, "female" | "chosen", boolean]>([
    ["deleting the last voice", (h, id) => h.studio.removeUserVoice(id), "female", true],
    ["emptying its audio", (h, id) => h.studio.clearUserVoice(id), "chosen", false],
    ["adding a voice not recorded yet", (h) => h.studio.addUserVoice(), "chosen", false],
  ])(
    "after %s, says what is missing and speaks only in a voice that can",
    async (_, change, shown, hint) => {
      const h = await open((s) => {
        s.studio.patch({ omnivoice: voiceStatus() });
        s.studio.updateSettings({ outputDir: "/out" });
        s.studio.setSpeechText("你好。");
        s.studio.acceptVoiceRef("/s/a.wav");
      });
      expect(button("生成 MP3")).toBeEnabled();
      act(() => change(h, h.current.selectedUserVoiceId));
      expect(h.current.dubVoice).toBe("clone");
      const voice = screen.getByRole("combobox", { name: "音色" });
      const chosen = `user:${h.current.selectedUserVoiceId}`;
      expect(voice).toHaveValue(shown === "female" ? "female" : chosen);
      expect([
        screen.queryByText("还没有保存的用户音色。可到设置里录音或选择参考音频。") !== null,
        screen.queryByRole("button", { name: "前往语音设置" }) !== null,
      ]).toEqual([hint, hint]);
      expect(button("生成 MP3")).toBeDisabled();
      expect(button("生成 MP3")).toHaveAttribute("title", "请先在设置里添加并选择用户音色");
      fireEvent.click(button("前往设置准备声音"));
      expect([h.current.page, h.current.settingsSection]).toEqual(["settings", "voice"]);

      fireEvent.change(voice, { target: { value: "male" } });
      expect(screen.queryByRole("button", { name: "前往设置准备声音" })).not.toBeInTheDocument();
      fireEvent.click(button("生成 MP3"));
      await settle();
      const request = host.pendingCall("dub_video").args!.request as Record<string, unknown>;
      expect(request).toMatchObject({ voice: "male" });
    },
  );

  it("shows 女声, the hint and the way to the voice settings for cloning without voices", async () => {
    const h = await open((s) => {
      s.studio.updateSettings({ outputDir: "/out" });
      s.studio.setSpeechText("你好。");
      s.studio.addUserVoice();
      s.studio.removeUserVoice(s.current.selectedUserVoiceId);
    });
    expect([h.current.dubVoice, h.current.userVoices]).toEqual(["clone", []]);
    const voice = screen.getByRole("combobox", { name: "音色" });
    expect(voice).toHaveValue("female");
    expect(
      screen.getByText("还没有保存的用户音色。可到设置里录音或选择参考音频。"),
    ).toBeInTheDocument();
    expect(button("生成 MP3")).toBeDisabled();
    expect(button("前往设置安装")).toBeEnabled();
    expect(button("前往设置准备声音")).toBeEnabled();
    fireEvent.click(button("前往语音设置"));
    expect([h.current.page, h.current.settingsSection]).toEqual(["settings", "voice"]);
  });

  it("lists a voice without a recording as not choosable and shows the first ready voice", async () => {
    const h = await open((s) => {
      s.studio.addUserVoice();
      s.studio.addUserVoice();
      s.studio.acceptVoiceRef("/s/b.wav");
      s.studio.voices.set({ selectedUserVoiceId: "" });
    });
    const [bare, ready] = h.current.userVoices;
    const voice = screen.getByRole("combobox", { name: "音色" });
    expect(voice).toHaveValue(`user:${ready.id}`);
    const options = within(voice).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual([
      "女声",
      "男声",
      "我的声音（未配置录音）",
      "我的声音 2",
    ]);
    expect(options[2]).toBeDisabled();
    fireEvent.change(voice, { target: { value: "male" } });
    expect(h.current.dubVoice).toBe("male");
    fireEvent.change(voice, { target: { value: `user:${ready.id}` } });
    expect([h.current.dubVoice, h.current.selectedUserVoiceId]).toEqual(["clone", ready.id]);
    expect(bare.path).toBe("");
  });

  it("speaks the text into the folder and plays the result, afresh for every new MP3", async () => {
    const h = await open((s) => {
      s.studio.patch({ omnivoice: voiceStatus() });
      s.studio.updateSettings({ outputDir: "/out", speechLanguage: "en" });
      s.studio.setSpeechText("Hello there! How are you?");
    });
    expect(screen.getByRole("combobox", { name: "朗读语言" })).toHaveValue("en");
    fireEvent.click(button("生成 MP3"));
    await settle();
    const request = host.pendingCall("dub_video").args!.request as Record<string, unknown>;
    expect(request).toMatchObject({ continuous: true, language: "en", voice: "female" });
    expect(request.cues).toEqual([
      { text: "Hello there!", start: 0, end: 0.2 },
      { text: "How are you?", start: 1, end: 1.2 },
    ]);
    expect(screen.getByRole("textbox", { name: "朗读文字" })).toBeDisabled();
    host.resolve("dub_video", { path: "/out/20260305-090703.mp3" });
    await settle();
    expect(screen.getByText("MP3 已生成：20260305-090703.mp3")).toBeInTheDocument();
    const player = document.querySelector("audio")!;
    expect(player.getAttribute("src")).toContain("/out/20260305-090703.mp3");

    fireEvent.click(button("在文件夹中显示"));
    expect(host.pendingCall("reveal_path").args).toEqual({ path: "/out/20260305-090703.mp3" });

    act(() => h.studio.patch((w) => ({ speechRevision: w.speechRevision + 1 })));
    expect(document.querySelector("audio")).not.toBe(player);
  });
});
