import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { SubtitleCue } from "@/lib/types";

import { voiceStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";
import { openStudioPage, settle, type StudioHarness } from "./studio";

let host: MockHost;

beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
});
afterEach(() => host.uninstall());

const button = (name: string) => screen.getByRole("button", { name });
const dubSection = () => within(screen.getByRole("region", { name: "配音" }));

const cues: SubtitleCue[] = [
  { time: "00:00:01,000 --> 00:00:02,000", text: "第一句", start: 1, end: 2 },
  { time: "00:00:03,000 --> 00:00:04,000", text: "第二句", start: 3, end: 4 },
];

async function open(setup?: (h: StudioHarness) => void) {
  const h = await openStudioPage();
  const loading = h.studio.loadSubtitle("/v/movie.srt");
  host.resolve("preview_subtitle", { cueCount: cues.length, cues });
  await act(() => loading);
  act(() => {
    h.studio.patch({ omnivoice: voiceStatus() });
    setup?.(h);
  });
  await settle();
  return h;
}

describe("the studio's dub section", { timeout: 30_000 }, () => {
  it("offers the voice select, labelled 配音音色, only for a dub made from the subtitle", async () => {
    const h = await open();
    expect(screen.queryByRole("combobox", { name: "配音音色" })).not.toBeInTheDocument();
    fireEvent.click(dubSection().getByRole("button", { name: "根据字幕配音" }));
    const voice = screen.getByRole("combobox", { name: "配音音色" });
    expect(
      within(voice)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["女声", "男声"]);
    fireEvent.change(voice, { target: { value: "male" } });
    expect(h.current.dubVoice).toBe("male");

    // The dub is spoken in the chosen voice.
    fireEvent.click(button("生成配音"));
    await settle();
    const request = host.pendingCall("dub_video").args!.request as Record<string, unknown>;
    expect(request).toMatchObject({ voice: "male", outputPath: "/v/movie_zh_dub.mp3" });
    expect(voice).toBeDisabled();
  });

  it("offers 背景声 with three choices, keeps the choice with the settings and sends it", async () => {
    const h = await open((s) => s.studio.setDubMode("subtitle"));
    const field = within(screen.getByRole("group", { name: "背景声" }));
    expect(field.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "替换为配音",
      "保留背景声（压低原声）",
      "保留背景声（去掉原人声）",
    ]);
    expect(field.getByRole("button", { name: "替换为配音" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );

    fireEvent.click(field.getByRole("button", { name: "保留背景声（去掉原人声）" }));
    expect(h.current.dubBackground).toBe("separate");
    expect(JSON.parse(window.localStorage.getItem("korvinta:settings")!)).toMatchObject({
      dubBackground: "separate",
    });
    // Without the separator the section says where to install it.
    expect(
      screen.getByText("去掉原人声需要先在 设置 → 语音模型 安装「人声分离」。"),
    ).toBeInTheDocument();
    act(() => h.studio.patch({ omnivoice: voiceStatus({ separator: true }) }));
    expect(
      screen.queryByText("去掉原人声需要先在 设置 → 语音模型 安装「人声分离」。"),
    ).not.toBeInTheDocument();

    fireEvent.click(field.getByRole("button", { name: "保留背景声（压低原声）" }));
    fireEvent.click(button("生成配音"));
    await settle();
    const request = host.pendingCall("dub_video").args!.request as Record<string, unknown>;
    expect(request).toMatchObject({ background: "duck", audioOnly: true });
    expect(field.getByRole("button", { name: "替换为配音" })).toBeDisabled();
  });

  it("disables both dub buttons for a clone voice without a recording, but not 选择配音", async () => {
    const h = await open((s) => {
      s.studio.setDubMode("subtitle");
      s.studio.acceptVoiceRef("/s/a.wav");
      // The last recorded voice is deleted: cloning stays chosen.
      s.studio.removeUserVoice(s.current.selectedUserVoiceId);
    });
    expect(h.current.dubVoice).toBe("clone");
    expect(screen.getByRole("combobox", { name: "配音音色" })).toHaveValue("female");
    expect(
      screen.getByText("还没有保存的用户音色。可到设置里录音或选择参考音频。"),
    ).toBeInTheDocument();
    expect(button("生成配音")).toBeDisabled();
    expect(button("生成配音导出视频")).toBeDisabled();
    expect(button("选择配音")).toBeEnabled();
    fireEvent.click(button("前往语音设置"));
    expect([h.current.page, h.current.settingsSection]).toEqual(["settings", "voice"]);
  });

  it.each<[string, (h: StudioHarness, id: string) => void, "female" | "chosen"]>([
    ["deleting the chosen voice", (h, id) => h.studio.removeUserVoice(id), "female"],
    ["emptying its audio", (h, id) => h.studio.clearUserVoice(id), "chosen"],
    ["adding a voice not recorded yet", (h) => h.studio.addUserVoice(), "chosen"],
  ])(
    "after %s, dubs again only once a voice that can speak is chosen",
    async (_, change, shown) => {
      const h = await open((s) => {
        s.studio.setDubMode("subtitle");
        s.studio.acceptVoiceRef("/s/a.wav");
      });
      const voice = screen.getByRole("combobox", { name: "配音音色" });
      expect(button("生成配音")).toBeEnabled();
      act(() => change(h, h.current.selectedUserVoiceId));
      expect(voice).toHaveValue(
        shown === "female" ? "female" : `user:${h.current.selectedUserVoiceId}`,
      );
      expect(button("生成配音")).toBeDisabled();
      expect(button("选择配音")).toBeEnabled();
      fireEvent.change(voice, { target: { value: "male" } });
      expect(voice).toHaveValue("male");
      fireEvent.click(button("生成配音"));
      await settle();
      const request = host.pendingCall("dub_video").args!.request as Record<string, unknown>;
      expect(request).toMatchObject({ voice: "male" });
    },
  );
});
