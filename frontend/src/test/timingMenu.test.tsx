import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { AppMenuBar } from "@/app/AppMenuBar";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { SubtitleCue } from "@/lib/types";
import { PlaybackProvider } from "@/state/playback";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

const cue = (start: number, end: number, text: string): SubtitleCue => ({
  start,
  end,
  text,
  time: "",
});

let mock: MockHost;
let studio: StudioHarness;

beforeEach(async () => {
  mock = installMockHost();
  for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
    mock.autoAnswers.set(cmd, () => {
      throw "skip";
    });
  }
  mock.autoAnswers.set("save_subtitle", () => null);
  studio = renderStudio(
    localStorage,
    <PlaybackProvider>
      <TooltipProvider>
        <AppMenuBar toggleSidebar={() => {}} toggleCues={() => {}} />
      </TooltipProvider>
    </PlaybackProvider>,
  );
  await settle();
});

afterEach(() => {
  studio.unmount();
  mock.uninstall();
  localStorage.clear();
});

async function load(...cues: SubtitleCue[]) {
  act(() => void studio.current.loadSubtitle("/s/a.srt"));
  mock.resolve("preview_subtitle", { cueCount: cues.length, cues });
  await settle();
}

const starts = () => studio.current.subtitle!.cues.map((c) => c.start);
const item = (name: string) => screen.getByRole("menuitem", { name: new RegExp(`^${name}`, "u") });

async function choose(name: string) {
  const user = userEvent.setup();
  await user.click(screen.getByRole("menuitem", { name: "时间轴" }));
  await user.click(item(name));
  return user;
}

describe("the 时间轴 menu", () => {
  it("offers nothing without cues, and shows the keys of the play-position items", async () => {
    const user = userEvent.setup();
    await user.click(screen.getByRole("menuitem", { name: "时间轴" }));
    for (const name of ["整体平移…", "两点同步…", "修正时间轴…", "拆分过长字幕"]) {
      expect(item(name)).toHaveAttribute("aria-disabled", "true");
    }
    expect(item("开始时间设为播放位置")).toHaveTextContent("[");
    expect(item("结束时间设为播放位置")).toHaveTextContent("]");
  });

  it("shifts all cues by the seconds typed, and refuses a shift before 0 with its count", async () => {
    await load(cue(1, 2, "一"), cue(3, 4, "二"), cue(5, 6, "三"));
    const user = await choose("整体平移…");
    const seconds = screen.getByRole("textbox", { name: "平移秒数" });
    await user.type(seconds, "-3.5{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("有 2 条字幕会移到 0 秒之前，没有平移。");
    expect(starts()).toEqual([1, 3, 5]);
    await user.clear(seconds);
    await user.type(seconds, "-0.5");
    await user.click(screen.getByRole("button", { name: "平移" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(starts()).toEqual([0.5, 2.5, 4.5]);
    expect(studio.current.notice).toBe("已平移 3 条字幕");
  });

  it("shifts the selected cues when some are selected", async () => {
    await load(cue(1, 2, "一"), cue(3, 4, "二"), cue(5, 6, "三"));
    act(() => studio.current.selectCue(1, "only"));
    act(() => studio.current.selectCue(2, "toggle"));
    const user = await choose("整体平移…");
    expect(screen.getByRole("radio", { name: /选中的字幕/u })).toBeChecked();
    await user.type(screen.getByRole("textbox", { name: "平移秒数" }), "1.2{Enter}");
    expect(starts()).toEqual([1, 4.2, 6.2]);
  });

  it("syncs by two points typed into its four fields", async () => {
    await load(cue(10, 11, "一"), cue(20, 21, "二"), cue(30, 31, "三"));
    const user = await choose("两点同步…");
    // The fields start from the first and last cue as they are.
    expect(screen.getByRole("textbox", { name: "第一个同步点的字幕序号" })).toHaveValue("1");
    expect(screen.getByRole("textbox", { name: "第二个同步点的正确时间" })).toHaveValue(
      "00:00:30,000",
    );
    const second = screen.getByRole("textbox", { name: "第二个同步点的字幕序号" });
    await user.clear(second);
    await user.type(second, "2");
    expect(screen.getByRole("textbox", { name: "第二个同步点的正确时间" })).toHaveValue(
      "00:00:20,000",
    );
    const firstTime = screen.getByRole("textbox", { name: "第一个同步点的正确时间" });
    await user.clear(firstTime);
    await user.type(firstTime, "8");
    const secondTime = screen.getByRole("textbox", { name: "第二个同步点的正确时间" });
    await user.clear(secondTime);
    await user.type(secondTime, "0:22");
    await user.click(screen.getByRole("button", { name: "同步" }));
    expect(starts()).toEqual([8, 22, 36]);
  });

  it("says which sync point it cannot use", async () => {
    await load(cue(10, 11, "一"), cue(20, 21, "二"));
    const user = await choose("两点同步…");
    const number = screen.getByRole("textbox", { name: "第二个同步点的字幕序号" });
    await user.clear(number);
    await user.type(number, "9{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("第二个同步点的字幕序号不存在");
    await user.clear(number);
    await user.type(number, "x{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("请填写第二个同步点的字幕序号");
  });

  it("fixes short cues and overlaps with the minimum and gap typed, and says how many changed", async () => {
    await load(cue(1, 1.2, "一"), cue(1.5, 4, "二"), cue(3.9, 6, "三"));
    const user = await choose("修正时间轴…");
    expect(screen.getByRole("textbox", { name: "最短显示时间（秒）" })).toHaveValue("0.8");
    expect(screen.getByRole("textbox", { name: "最短间隔（秒）" })).toHaveValue("0.1");
    await user.click(screen.getByRole("button", { name: "修正" }));
    expect(studio.current.subtitle!.cues.map((c) => c.end)).toEqual([1.4, 3.8, 6]);
    expect(studio.current.notice).toBe("已修正 2 条字幕的时间");
  });

  it("splits the cues over the line limit and says so", async () => {
    await load(cue(0, 4, "一二三四五六七八九十，一二三四五六七八九十"), cue(5, 6, "短句"));
    await choose("拆分过长字幕");
    expect(studio.current.subtitle!.cues.map((c) => c.text)).toEqual([
      "一二三四五六七八九十，",
      "一二三四五六七八九十",
      "短句",
    ]);
    expect(studio.current.notice).toBe("已把 1 条过长的字幕拆成 2 条");
  });

  it("sets the current cue's start at the play position with [", async () => {
    await load(cue(1, 3, "一"), cue(4, 6, "二"));
    act(() => studio.current.selectCue(1, "only"));
    const user = userEvent.setup();
    await user.keyboard("]");
    // The preview is at 0: an end there is refused, the cue stays.
    expect(studio.current.error).toBe("结束时间要晚于开始时间");
    await user.keyboard("[[");
    expect(starts()).toEqual([1, 0]);
  });
});
