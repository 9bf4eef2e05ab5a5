import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect } from "react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CueListPanel } from "@/components/cues";
import { LOCKED_TEXT } from "@/components/cues/CueListPanel";
import { ROW_ESTIMATE_PX } from "@/components/cues/CueRun";
import { RUN_ROWS, SECTION_RUNS } from "@/components/cues/cueRules";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { SubtitleCue, SubtitlePreview } from "@/lib/types";
import { PlaybackProvider, usePlaybackActions, usePlaybackSelector } from "@/state/playback";
import { StudioProvider, useStudio } from "@/state/StudioProvider";
import type { Studio } from "@/state/studio";

import { installMockHost, type MockHost } from "./mockHost";
import { settle } from "./studio";

const cue = (start: number, end: number, text: string): SubtitleCue => ({
  start,
  end,
  text,
  time: `T${start}`,
});

const LONG = "今天的天气非常好，我们一起去公园散步吧。公园里有很多人在跑步和打太极拳！";

let mock: MockHost;
let studio: Studio;
let seek: ReturnType<typeof usePlaybackActions>;
let seeks: { id: number; time: number }[];

function renderPanel() {
  function Probe() {
    const found = { studio: useStudio(), seek: usePlaybackActions() };
    const request = usePlaybackSelector((p) => p.seekRequest);
    useEffect(() => {
      studio = found.studio;
      seek = found.seek;
    });
    useEffect(() => {
      if (request) seeks.push(request);
    }, [request]);
    return null;
  }
  return render(
    <StudioProvider storage={localStorage}>
      <PlaybackProvider>
        <TooltipProvider>
          <Probe />
          <CueListPanel />
        </TooltipProvider>
      </PlaybackProvider>
    </StudioProvider>,
  );
}

async function load(...cues: SubtitleCue[]) {
  const preview: SubtitlePreview = { cueCount: cues.length, cues };
  act(() => void studio.loadSubtitle("/s/movie.srt"));
  mock.resolve("preview_subtitle", preview);
  await settle();
}

/** The text box of cue n: a plain box until it has the focus, then a text area. */
const box = (n: number) =>
  screen.getByRole<HTMLTextAreaElement>("textbox", { name: `第 ${n} 条字幕` });
/** The text cue n's box holds, whichever element it is. */
const textOf = (n: number) => {
  const element: HTMLElement = box(n);
  return element instanceof HTMLTextAreaElement
    ? element.value
    : element.textContent!.replace(/\u200b$/u, "");
};
const rows = () => [...document.querySelectorAll<HTMLElement>("[data-cue-index]")];
const rowOf = (n: number) => document.querySelector<HTMLElement>(`[data-cue-index="${n - 1}"]`)!;

beforeEach(async () => {
  mock = installMockHost();
  for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
    mock.autoAnswers.set(cmd, () => {
      throw "skip";
    });
  }
  seeks = [];
  renderPanel();
  await settle();
});

afterEach(() => {
  mock.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

describe("the cue list", () => {
  it("invites the user to pick a subtitle while there are no cues", async () => {
    expect(screen.getByText("选择字幕文件后，这里会列出每一条，可以直接修改文字。")).toBeVisible();
    expect(screen.queryByRole("searchbox")).toBeNull();
    await load();
    expect(screen.getByText("选择字幕文件后，这里会列出每一条，可以直接修改文字。")).toBeVisible();
  });

  it("lists every cue with its number, times, reading speed and text", async () => {
    await load(cue(7, 10, "你好"), cue(59.6, 61.4, "世界"), cue(3725, 3726, "再见"));
    expect(screen.getByText("3 条")).toBeVisible();
    expect(rows().map((r) => r.firstElementChild!.textContent)).toEqual([
      "1.00:00:07,000–00:00:10,0000.7 字/秒",
      "2.00:00:59,600–00:01:01,4001.1 字/秒",
      "3.01:02:05,000–01:02:06,0002.0 字/秒",
    ]);
    expect(screen.getByRole("textbox", { name: "第 2 条开始时间" })).toHaveTextContent(
      "00:00:59,600",
    );
    expect(textOf(2)).toBe("世界");
    expect(box(2)).toHaveAttribute("spellcheck", "false");
    expect(box(2)).toHaveAttribute("tabindex", "0");
  });

  it("shows the cue an undo changed with the caret where the change was, clearing a search that hides it", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "雨天"), cue(1, 2, "晴天"), cue(2, 3, "阴天"));
    await user.click(box(2));
    await user.keyboard("{ArrowLeft}很");
    expect(textOf(2)).toBe("晴很天");
    await user.type(screen.getByRole("searchbox"), "雨");
    expect(rows()).toHaveLength(1);
    act(() => studio.undoCueChange());
    expect(screen.getByRole("searchbox")).toHaveValue("");
    expect(textOf(2)).toBe("晴天");
    expect(document.activeElement).toBe(box(2));
    expect(box(2)).toHaveProperty("selectionStart", 1);
    act(() => studio.redoCueChange());
    expect(textOf(2)).toBe("晴很天");
    expect(box(2)).toHaveProperty("selectionStart", 2);
  });

  it("ends a run of typing when the user moves to another cue, even back within a second", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "雨"), cue(1, 2, "晴"));
    await user.click(box(1));
    await user.keyboard("天");
    await user.click(box(2));
    await user.click(box(1));
    await user.keyboard("气");
    expect(textOf(1)).toBe("雨天气");
    act(() => studio.undoCueChange());
    expect(textOf(1)).toBe("雨天");
    act(() => studio.undoCueChange());
    expect(textOf(1)).toBe("雨");
  });

  it("searches by number and text, counts the matches and empties the query with Escape", async () => {
    const user = userEvent.setup();
    const texts = ["开始", "第二句", "雨", "看2遍", "x", "y", "z", "a", "b", "c", "d", "e"];
    await load(...texts.map((t, i) => cue(i, i + 1, t)));
    const search = screen.getByRole("searchbox", { name: "搜索字幕" });
    await user.type(search, "2");
    expect(rows().map((r) => r.dataset.cueIndex)).toEqual(["1", "3", "11"]);
    expect(screen.getByText("3 / 12")).toBeVisible();
    await user.keyboard("{Escape}");
    expect(search).toHaveValue("");
    expect(rows()).toHaveLength(12);
    await user.type(search, "没有这句");
    expect(screen.getByText("没有匹配的字幕")).toBeVisible();
    expect(screen.getByText("0 / 12")).toBeVisible();
    await user.click(screen.getByRole("button", { name: "清除搜索" }));
    expect(rows()).toHaveLength(12);
    expect(screen.queryByRole("button", { name: "清除搜索" })).toBeNull();
  });

  it("keeps the query when another subtitle is loaded and counts its matches", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "雨"), cue(1, 2, "晴"));
    await user.type(screen.getByRole("searchbox"), "雨");
    await load(cue(0, 1, "雨"), cue(1, 2, "雨"), cue(2, 3, "雪"));
    expect(screen.getByText("2 / 3")).toBeVisible();
  });

  it("seeks once per click on a row, into its text box too", async () => {
    const user = userEvent.setup();
    await load(cue(10, 12, "甲"), cue(20, 20.06, "乙"));
    await user.click(rowOf(1).firstElementChild as HTMLElement);
    await user.click(box(2));
    expect(seeks.map((s) => s.time)).toEqual([10.04, 20.03]);
    // Asking for the same cue again is a new request.
    await user.click(box(2));
    expect(seeks).toHaveLength(3);
  });

  it("edits a cue in place and saves the file 400 ms after the last edit", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await load(cue(1, 2, "你好"), cue(3, 4, "世界"));
    await user.type(box(1), "吗");
    expect(box(1)).toHaveValue("你好吗");
    expect(mock.callsOf("save_subtitle")).toHaveLength(0);
    act(() => vi.advanceTimersByTime(400));
    expect(mock.callsOf("save_subtitle").map((c) => c.args)).toEqual([
      {
        path: "/s/movie.srt",
        cues: [
          { origin: 0, text: "你好吗", time: "T1" },
          { origin: 1, text: "世界", time: "T3" },
        ],
        keepOriginal: true,
      },
    ]);
    expect(screen.queryByText("已保存")).toBeNull();
    mock.resolve("save_subtitle", null);
    await settle();
    expect(screen.getByText("已保存")).toBeVisible();
    await user.type(box(2), "！");
    expect(screen.queryByText("已保存")).toBeNull();
  });

  it("offers split, merge and delete while a text box has the focus, and keeps that focus on a press", async () => {
    const user = userEvent.setup();
    await load(cue(0, 4, LONG), cue(4, 5, "一".repeat(30)), cue(5, 6, "最后"));
    expect(screen.queryByRole("button", { name: "按句拆开" })).toBeNull();

    await user.click(box(2));
    // Exactly 30 visible characters is not long: merging and deleting only.
    expect(
      within(rowOf(2))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["并入下一条", "删除这条"]);

    await user.click(box(3));
    // The last cue: nothing to merge with.
    expect(
      within(rowOf(3))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["删除这条"]);

    await user.click(box(1));
    expect(
      within(rowOf(1))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["按句拆开", "在光标处拆开", "并入下一条", "删除这条"]);
    const before = seeks.length;
    await user.click(within(rowOf(1)).getByRole("button", { name: "按句拆开" }));
    expect(seeks).toHaveLength(before); // a press on the buttons is no click on the cue
    expect(rows().map((r) => textOf(Number(r.dataset.cueIndex) + 1))).toEqual([
      "今天的天气非常好，我们一起去公园散步吧。",
      "公园里有很多人在跑步和打太极拳！",
      "一".repeat(30),
      "最后",
    ]);
  });

  // After a split, merge or delete the keys stay with the cue acted on, so
  // the next key goes on with the editing instead of to the page.
  it.each([
    // the action on cue 1, the cue that has the keys after it, its caret
    ["按句拆开", 1, "今天的天气非常好，我们一起去公园散步吧。".length],
    ["在光标处拆开", 2, 0],
    ["并入下一条", 1, LONG.length],
    ["删除这条", 1, "短句".length],
  ] as const)("keeps the keys on the cue after %s", async (action, n, caret) => {
    const user = userEvent.setup();
    await load(cue(0, 4, LONG), cue(4, 5, "短句"), cue(5, 6, "末句"));
    await user.click(box(1));
    // The caret where the first sentence ends, for the split at the caret.
    const area = box(1);
    area.setSelectionRange(20, 20);
    await user.click(within(rowOf(1)).getByRole("button", { name: action }));
    await waitFor(() => expect(document.activeElement).toBe(box(n)));
    expect(box(n)).toBeInstanceOf(HTMLTextAreaElement);
    expect(box(n)).toHaveProperty("selectionStart", caret);
    // The next key goes on with the editing.
    await user.keyboard("啊");
    expect(textOf(n).includes("啊")).toBe(true);
  });

  it("keeps a search when the cue a delete leaves in place is hidden by it", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "雨"), cue(1, 2, "晴"), cue(2, 3, "雨"));
    await user.type(screen.getByRole("searchbox"), "雨");
    await user.click(box(1));
    await user.click(within(rowOf(1)).getByRole("button", { name: "删除这条" }));
    expect(screen.getByRole("searchbox")).toHaveValue("雨");
    expect(studio.subtitle.get().subtitle?.cues.map((c) => c.text)).toEqual(["晴", "雨"]);
  });

  it("splits a long cue at the caret with Ctrl+Enter; a short cue is not split", async () => {
    const user = userEvent.setup();
    await load(cue(0, 4, LONG), cue(4, 5, "短句"));
    await user.click(box(1));
    box(1).setSelectionRange(9, 9);
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(textOf(1)).toBe("今天的天气非常好，");
    expect(textOf(2)).toBe("我们一起去公园散步吧。公园里有很多人在跑步和打太极拳！");
    await user.click(box(3));
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(rows()).toHaveLength(3);
    await user.keyboard("{Enter}");
    expect(box(3)).toHaveValue("短句\n");
  });

  it("merges with the next cue of the whole list, even when the search hides it", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "雨"), cue(1, 2, "晴"), cue(2, 3, "雨"));
    await user.type(screen.getByRole("searchbox"), "雨");
    await user.click(box(1));
    await user.click(within(rowOf(1)).getByRole("button", { name: "并入下一条" }));
    expect(studio.subtitle.get().subtitle?.cues.map((c) => c.text)).toEqual(["雨晴", "雨"]);
    // The last cue of the whole list offers no merge.
    await user.click(box(2));
    expect(within(rowOf(2)).queryByRole("button", { name: "并入下一条" })).toBeNull();
  });

  it("locks every text box while a job runs; a click on a row still seeks", async () => {
    const user = userEvent.setup();
    await load(cue(0, 4, LONG), cue(4, 5, "短句"), cue(5, 6, "末句"));
    // The cue being edited keeps its text area, disabled; the others cannot be entered.
    await user.click(box(1));
    let finish: () => void = () => {};
    act(() => void studio.runJob(() => new Promise<void>((resolve) => (finish = resolve))));
    expect(box(1)).toBeDisabled();
    for (const n of [2, 3]) {
      expect(box(n)).toHaveAttribute("aria-disabled", "true");
      expect(box(n)).not.toHaveAttribute("tabindex");
    }
    fireEvent.focus(box(2));
    expect(box(2)).not.toBeInstanceOf(HTMLTextAreaElement);
    expect(screen.queryByRole("button", { name: "并入下一条" })).toBeNull();
    await user.click(rowOf(2).firstElementChild as HTMLElement);
    expect(seeks.at(-1)?.time).toBeCloseTo(4.04, 9);
    await act(async () => finish());
    expect(box(1)).toBeEnabled();
    expect(box(2)).toHaveAttribute("tabindex", "0");
  });

  it("says why a locked list takes no typing, and only when the user tries", async () => {
    const user = userEvent.setup();
    await load(cue(0, 4, LONG), cue(4, 5, "短句"));
    const told = () => screen.queryByText(LOCKED_TEXT);
    await user.click(box(2));
    let finish: () => void = () => {};
    act(() => void studio.runJob(() => new Promise<void>((resolve) => (finish = resolve))));
    expect(told()).toBeNull();
    // The box that had the keys is locked with the rest: typing on says why.
    act(() => (document.activeElement as HTMLElement | null)?.blur());
    await user.keyboard("a");
    expect(told()).toHaveAttribute("role", "status");
    await act(async () => finish());
    expect(told()).toBeNull();

    // Keys meant elsewhere say nothing: the search, or a shortcut.
    act(() => void studio.runJob(() => new Promise<void>((resolve) => (finish = resolve))));
    await user.click(screen.getByRole("searchbox"));
    await user.keyboard("短");
    await user.keyboard("{Control>}z{/Control}");
    expect(told()).toBeNull();
    // A press into a locked text box does.
    await user.click(box(2));
    expect(told()).not.toBeNull();
    await act(async () => finish());
  });

  it("lets the keyboard reach every cue, opening its text box with the caret at the end and closing it on leaving", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "雨天"), cue(1, 2, "晴天"));
    await user.click(screen.getByRole("searchbox"));
    // The first cue's start and end fields, then its text box.
    await user.tab();
    expect(document.activeElement).toHaveAccessibleName("第 1 条开始时间");
    expect(document.activeElement).toBeInstanceOf(HTMLInputElement);
    await user.tab();
    expect(document.activeElement).toHaveAccessibleName("第 1 条结束时间");
    await user.tab();
    expect(document.activeElement).toBeInstanceOf(HTMLTextAreaElement);
    expect(document.activeElement).toBe(box(1));
    expect(box(1)).toHaveProperty("selectionStart", 2);
    await user.keyboard("了");
    expect(textOf(1)).toBe("雨天了");
    // The merge and delete buttons of the first cue, then the second cue's text box.
    await user.tab();
    expect(document.activeElement).toBe(
      within(rowOf(1)).getByRole("button", { name: "并入下一条" }),
    );
    await user.tab();
    expect(document.activeElement).toBe(within(rowOf(1)).getByRole("button", { name: "删除这条" }));
    await user.tab();
    await user.tab();
    await user.tab();
    expect(document.activeElement).toBe(box(2));
    // The first cue is a plain box again, with the edit in it.
    expect(box(1)).not.toBeInstanceOf(HTMLTextAreaElement);
    expect(textOf(1)).toBe("雨天了");
    // Going back reaches the first cue's text box.
    for (let k = 0; k < 3; k++) await user.tab({ shift: true });
    expect(document.activeElement).toBe(box(1));
  });

  it("puts the caret where the plain box was clicked, and keeps a trailing line feed visible", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "一二三四\n"), cue(1, 2, "五六"));
    expect(box(1).textContent).toBe("一二三四\n\u200b");
    const text = box(2).firstChild!;
    const caretRangeFromPoint = vi.fn(() => {
      const range = document.createRange();
      range.setStart(text, 1);
      return range;
    });
    Object.assign(document, { caretRangeFromPoint });
    try {
      await user.click(box(2));
    } finally {
      delete (document as Partial<typeof document & { caretRangeFromPoint: unknown }>)
        .caretRangeFromPoint;
    }
    expect(caretRangeFromPoint).toHaveBeenCalled();
    expect(document.activeElement).toBe(box(2));
    expect(box(2)).toHaveProperty("selectionStart", 1);
    await user.keyboard("和");
    expect(textOf(2)).toBe("五和六");
  });
});

/** jsdom lays nothing out: rows stand `row` px apart, each `row` px high. */
function layRowsOut(row: number) {
  vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return Number(this.dataset.cueIndex ?? 0) * row;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(row);
}

describe("a cue's times and reading", () => {
  const field = (n: number, edge: "开始" | "结束") =>
    screen.getByRole("textbox", { name: `第 ${n} 条${edge}时间` });

  it("takes a start typed as seconds on Enter, and shows it as the file writes times", async () => {
    const user = userEvent.setup();
    await load(cue(1, 3, "你好"), cue(4, 6, "世界"));
    await user.click(field(2, "开始"));
    expect(field(2, "开始")).toBeInstanceOf(HTMLInputElement);
    await user.keyboard("{Control>}a{/Control}3.25{Enter}");
    expect(studio.subtitle.get().subtitle!.cues[1]).toMatchObject({
      start: 3.25,
      time: "00:00:03,250 --> 00:00:06,000",
    });
    // The field keeps the focus and shows the time in full.
    expect(document.activeElement).toBe(field(2, "开始"));
    expect(field(2, "开始")).toHaveValue("00:00:03,250");
  });

  it("refuses a time it cannot read, or an end not after the start, with a hint under the field", async () => {
    const user = userEvent.setup();
    await load(cue(1, 3, "你好"), cue(4, 6, "世界"));
    const before = studio.subtitle.get().subtitle;
    await user.click(field(1, "结束"));
    await user.keyboard("{Control>}a{/Control}三秒{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent(
      "看不懂这个时间，请写成 00:01:02,500、62.5 或 1:02.5",
    );
    expect(field(1, "结束")).toHaveAttribute("aria-invalid", "true");
    await user.keyboard("{Control>}a{/Control}0:00.5{Enter}");
    expect(screen.getByRole("alert")).toHaveTextContent("结束时间要晚于开始时间");
    // Leaving the field commits nothing either: the refused text stays to be fixed.
    await user.click(screen.getByRole("searchbox"));
    expect(studio.subtitle.get().subtitle).toBe(before);
    expect(field(1, "结束")).toHaveTextContent("0:00.5");
    // Escape gives the cue's own time back.
    await user.click(field(1, "结束"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field(1, "结束")).toHaveValue("00:00:03,000");
  });

  it("moves a time by 100 ms with Alt+arrows, each move one step back", async () => {
    const user = userEvent.setup();
    await load(cue(1, 3, "你好"));
    await user.click(field(1, "开始"));
    await user.keyboard("{Alt>}{ArrowRight}{ArrowRight}{/Alt}");
    expect(studio.subtitle.get().subtitle!.cues[0].start).toBe(1.2);
    await user.keyboard("{Alt>}{ArrowLeft}{/Alt}");
    expect(studio.subtitle.get().subtitle!.cues[0].start).toBe(1.1);
    expect(document.activeElement).toBe(field(1, "开始"));
    act(() => studio.undoCueChange());
    expect(studio.subtitle.get().subtitle!.cues[0].start).toBe(1.2);
  });

  it("shows each cue's reading speed, amber flags past the limits", async () => {
    await load(
      cue(0, 2, "你好世界"),
      cue(2, 3, "一二三四五六七八九十"),
      cue(3, 10, "一二三四五六七八九十一二三四五六七"),
    );
    const flags = (n: number) => rows()[n - 1].firstElementChild!.textContent;
    expect(flags(1)).toContain("2.0 字/秒");
    expect(flags(1)).not.toMatch(/过快|过长/u);
    expect(flags(2)).toContain("10.0 字/秒过快");
    expect(flags(3)).toContain("过长");
  });

  it("selects rows with Ctrl and Shift clicks, and makes a plain click the current row", async () => {
    const user = userEvent.setup();
    await load(cue(0, 1, "一"), cue(1, 2, "二"), cue(2, 3, "三"), cue(3, 4, "四"));
    const selected = () =>
      rows()
        .filter((r) => r.dataset.selected === "true")
        .map((r) => r.dataset.cueIndex);
    await user.click(rows()[0].firstElementChild!);
    expect(selected()).toEqual(["0"]);
    await user.keyboard("{Shift>}");
    await user.click(rows()[2].firstElementChild!);
    await user.keyboard("{/Shift}");
    expect(selected()).toEqual(["0", "1", "2"]);
    await user.keyboard("{Control>}");
    await user.click(rows()[1].firstElementChild!);
    await user.click(rows()[3].firstElementChild!);
    await user.keyboard("{/Control}");
    expect(selected()).toEqual(["0", "2", "3"]);
    expect(studio.subtitle.get().currentCue).toBe(3);
  });
});

describe("following the play position", () => {
  const ROW = 50;
  beforeEach(() => {
    // Rows 50 px apart in a list 200 px high.
    layRowsOut(ROW);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
  });
  afterEach(() => vi.restoreAllMocks());

  it("highlights the cue of the play position and scrolls it into view", async () => {
    await load(...Array.from({ length: 20 }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    expect(list.scrollTop).toBe(0);

    act(() => seek.setTime(10.2));
    expect(rowOf(11)).toHaveAttribute("data-active", "true");
    expect(list.scrollTop).toBe(11 * ROW - 200);

    // Between two cues nothing is highlighted and nothing scrolls.
    list.scrollTop = 0;
    act(() => seek.setTime(12.7));
    expect(document.querySelector("[data-active]")).toBeNull();
    expect(list.scrollTop).toBe(0);

    // A row already wholly in view stays where it is.
    act(() => seek.setTime(2.1));
    expect(rowOf(3)).toHaveAttribute("data-active", "true");
    expect(list.scrollTop).toBe(0);
  });

  it("keeps the cue being edited in view: the keys go where the user sees", async () => {
    const user = userEvent.setup();
    await load(...Array.from({ length: 20 }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    // A click into cue 3 seeks there; the video, shorter than the subtitle,
    // stops at its end, in cue 16.
    await user.click(box(3));
    expect(seeks.at(-1)?.time).toBeCloseTo(2.04);
    act(() => seek.setTime(15.2));
    expect(rowOf(16)).toHaveAttribute("data-active", "true");
    expect(list.scrollTop).toBe(0);
    await user.keyboard("啊");
    expect(textOf(3)).toBe("第3句啊");
    expect(document.activeElement).toBe(box(3));

    // A cue spoken close by is followed while cue 3 stays wholly in view
    // (rows 1 to 4, then 2 to 5), and not once following would hide it.
    act(() => seek.setTime(4.2));
    expect(list.scrollTop).toBe(5 * ROW - 200);
    act(() => seek.setTime(6.2));
    expect(rowOf(7)).toHaveAttribute("data-active", "true");
    expect(list.scrollTop).toBe(5 * ROW - 200);

    // Left, the list follows again from the next cue spoken.
    act(() => box(3).blur());
    act(() => seek.setTime(9.2));
    expect(list.scrollTop).toBe(10 * ROW - 200);
  });

  it("follows a cue of a later run to where the list shows it", async () => {
    // As the engine lays the list out: a run contains its rows, so a row's
    // offset counts from its run, and a run's from the list.
    vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      if (this.dataset.cueIndex !== undefined)
        return (Number(this.dataset.cueIndex) % RUN_ROWS) * ROW;
      const first = this.querySelector<HTMLElement>("[data-cue-index]");
      return this.dataset.slot === "cue-run" && first ? Number(first.dataset.cueIndex) * ROW : 0;
    });
    vi.spyOn(HTMLElement.prototype, "offsetParent", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.dataset.slot === "cue-list"
        ? null
        : (this.closest('[data-slot="cue-run"]:not(:scope)') ??
            this.closest('[data-slot="cue-list"]'));
    });
    await load(...Array.from({ length: 60 }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    await waitFor(() => expect(rows()).toHaveLength(60), { timeout: 10000 });
    act(() => seek.setTime(54.2));
    expect(rowOf(55)).toHaveAttribute("data-active", "true");
    expect(list.scrollTop).toBe(55 * ROW - 200);
    // Wholly in view now: another look moves nothing.
    act(() => seek.setTime(53.2));
    expect(list.scrollTop).toBe(55 * ROW - 200);
  });

  it("shows a long list's first rows at once, the others a few frames later, and follows a cue that was still to come", async () => {
    // More rows than one section holds, so that rows enter across a section's edge.
    const count = RUN_ROWS * SECTION_RUNS + 150;
    await load(...Array.from({ length: count }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    expect(rows().length).toBeGreaterThanOrEqual(RUN_ROWS);
    expect(rows().length).toBeLessThan(count);
    act(() => seek.setTime(count - 9.8));
    await waitFor(() => expect(rows()).toHaveLength(count), { timeout: 10000 });
    expect(rowOf(count - 9)).toHaveAttribute("data-active", "true");
    await waitFor(() => expect(list.scrollTop).toBe((count - 9) * ROW - 200), { timeout: 10000 });
    // Every row stays, in list order, each once.
    expect(rows().map((r) => Number(r.dataset.cueIndex))).toEqual([...Array(count).keys()]);
  }, 30000);
});

/**
 * As the engine lays a long list out (without a search): rows `row` px high,
 * a run's offset counting from the list and a row's from its run, which
 * contains it; a run still to come keeps the room of its rows.
 */
function layRunsOut(row: number) {
  const runPx = RUN_ROWS * row;
  vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    const { slot, run, firstRun, cueIndex } = this.dataset;
    if (slot === "cue-run") return Number(run) * runPx;
    if (slot === "cue-waiting") return Number(firstRun) * runPx;
    return cueIndex === undefined ? 0 : (Number(cueIndex) % RUN_ROWS) * row;
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    const { slot, runs } = this.dataset;
    if (slot === "cue-run") return this.children.length * row;
    return slot === "cue-waiting" ? Number(runs) * runPx : row;
  });
  vi.spyOn(HTMLElement.prototype, "offsetParent", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    if (this.dataset.slot === "cue-list") return null;
    if (this.dataset.cueIndex !== undefined) return this.closest('[data-slot="cue-run"]');
    return this.closest('[data-slot="cue-list"]');
  });
}

describe("jumping into a long list", () => {
  afterEach(() => vi.restoreAllMocks());

  it("shows the rows a jump lands on at once, while the rows before them still wait", async () => {
    const runPx = RUN_ROWS * ROW_ESTIMATE_PX;
    // Before the runs have their real heights, each keeps its estimated room.
    layRunsOut(ROW_ESTIMATE_PX);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
    const count = RUN_ROWS * SECTION_RUNS + 150;
    await load(...Array.from({ length: count }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    const target = 22 * RUN_ROWS + 3;
    expect(rowOf(target + 1)).toBeNull();

    // The scroll bar dragged to run 22: its rows are in the page when the scroll has been handled.
    list.scrollTop = 22 * runPx + 3 * ROW_ESTIMATE_PX;
    fireEvent.scroll(list);
    expect(rowOf(target + 1)).not.toBeNull();
    expect(
      within(rowOf(target + 1)).getByRole("textbox", { name: `第 ${target + 1} 条字幕` }),
    ).toHaveTextContent(`第${target + 1}句`);
    expect(rows().length).toBeLessThan(count);
    const shown = rows().map((r) => Number(r.dataset.cueIndex));
    expect(shown).toEqual([...shown].sort((a, b) => a - b));

    // The others still come, in their places: every row once, in list order.
    await waitFor(() => expect(rows()).toHaveLength(count), { timeout: 10000 });
    expect(rows().map((r) => Number(r.dataset.cueIndex))).toEqual([...Array(count).keys()]);
    expect(document.querySelector('[data-slot="cue-waiting"]')).toBeNull();
  }, 30000);

  it("shows at once the rows a split adds in a new run at the end of a list whose rows are all in", async () => {
    const user = userEvent.setup();
    await load(
      ...Array.from({ length: RUN_ROWS - 1 }, (_, i) => cue(i, i + 1, `第${i + 1}句`)),
      cue(90, 94, LONG),
    );
    await waitFor(() => expect(rows()).toHaveLength(RUN_ROWS));
    await user.click(box(RUN_ROWS));
    await user.click(within(rowOf(RUN_ROWS)).getByRole("button", { name: "按句拆开" }));
    // The second half stands in a run of its own, in the page without waiting for a frame.
    expect(rows()).toHaveLength(RUN_ROWS + 1);
    expect(textOf(RUN_ROWS + 1)).toBe("公园里有很多人在跑步和打太极拳！");
    expect(document.querySelector('[data-slot="cue-waiting"]')).toBeNull();
  });
});

describe("a change that renumbers a long list", () => {
  const ROW = 50;
  const runPx = RUN_ROWS * ROW;
  const count = RUN_ROWS * 12;
  beforeEach(() => {
    layRunsOut(ROW);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
  });
  afterEach(() => vi.restoreAllMocks());

  /** Whether the k-th row of the page draws cue k of the list as it is now. */
  const rowRight = (k: number) => {
    const row = rows()[k];
    const text = row.querySelector<HTMLElement>('textarea, [data-slot="cue-text"]')!;
    const shown =
      text instanceof HTMLTextAreaElement ? text.value : text.textContent!.replace(/\u200b$/u, "");
    return (
      row.dataset.cueIndex === String(k) &&
      row.firstElementChild!.textContent!.startsWith(`${k + 1}.`) &&
      text.getAttribute("aria-label") === `第 ${k + 1} 条字幕` &&
      shown === studio.subtitle.get().subtitle!.cues[k].text
    );
  };
  const rightFrom = (first: number, end: number) =>
    Array.from({ length: end - first }, (_, k) => rowRight(first + k)).every(Boolean);

  it("draws the rows in view in the change's own render, the others over the next frames, and finds a row out of view up to date", async () => {
    await load(
      cue(0, 4, LONG),
      ...Array.from({ length: count - 1 }, (_, i) => cue(10 + i, 10.5 + i, `第${i + 2}句`)),
    );
    await waitFor(() => expect(rows()).toHaveLength(count), { timeout: 10000 });
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    act(() => studio.updateCueText(250, "改过的第251句"));

    // A split of the first cue moves every later cue down by one: the rows
    // in view show it at once, a row further down still draws the list as it was.
    act(() => studio.splitCueSentences(0));
    expect(rows()).toHaveLength(count + 1);
    expect(rightFrom(0, RUN_ROWS)).toBe(true);
    expect(rows()[RUN_ROWS].textContent).toContain(`第${RUN_ROWS + 1}句`);
    expect(rowRight(RUN_ROWS)).toBe(false);

    // A jump far down shows the rows it lands on up to date.
    list.scrollTop = 8 * runPx;
    fireEvent.scroll(list);
    expect(rightFrom(8 * RUN_ROWS, 9 * RUN_ROWS)).toBe(true);

    // The cue spoken further down is highlighted and followed up to date.
    act(() => seek.setTime(10 + 279.2));
    const spoken = document.querySelector<HTMLElement>("[data-active]")!;
    expect(spoken.dataset.cueIndex).toBe("281");
    expect(rowRight(281)).toBe(true);
    expect(list.scrollTop).toBe(11 * runPx + 7 * ROW - 200);

    // Two undos: the split, then the typing in cue 251, which the list shows
    // in its place with the caret where the typing ended.
    act(() => studio.undoCueChange());
    act(() => studio.undoCueChange());
    expect(document.activeElement).toBe(box(251));
    expect(textOf(251)).toBe("第251句");
    expect(rowRight(250)).toBe(true);
    expect(list.scrollTop).toBeLessThanOrEqual(10 * runPx);
    expect(list.scrollTop).toBeGreaterThanOrEqual(10 * runPx + ROW - 200);

    // The rest catch up: every row draws the list as it is now.
    await waitFor(() => expect(rightFrom(0, count)).toBe(true), { timeout: 10000 });
    expect(rows()).toHaveLength(count);
  }, 30000);
});

describe("keeping the caret in view while typing", () => {
  const ROW = 50;
  const LIST_TOP = 100;
  const LIST_HEIGHT = 200;
  const LINE = 22;
  beforeEach(() => {
    // jsdom lays nothing out: the list shows 200 px from y = 100, rows are 50 px
    // apart (a click seeks, and the list follows the cue played), and a text box
    // starts 10 px into its row, 22 px a line plus 8.
    layRowsOut(ROW);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.dataset.slot === "cue-list" ? LIST_HEIGHT : 0;
    });
    // The action bar is 24 px high, 6 px under the box.
    const boxRect = (area: HTMLTextAreaElement) => {
      const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
      const row = Number(area.closest<HTMLElement>("[data-cue-index]")!.dataset.cueIndex);
      const lines = area.value.split("\n").length;
      const top = LIST_TOP + row * ROW + 10 - list.scrollTop;
      return DOMRect.fromRect({ y: top, height: lines * LINE + 8, width: 280 });
    };
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
      this: Element,
    ) {
      const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
      if (this === list) return DOMRect.fromRect({ y: LIST_TOP, height: LIST_HEIGHT, width: 300 });
      if (this instanceof HTMLTextAreaElement) return boxRect(this);
      if (this instanceof HTMLElement && this.dataset.slot === "cue-actions") {
        const area = this.closest("[data-cue-index]")!.querySelector("textarea")!;
        return DOMRect.fromRect({ y: boxRect(area).bottom + 6, height: 24, width: 280 });
      }
      return DOMRect.fromRect();
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it("scrolls the list just enough to show the growing box and its buttons, and only when they leave the view", async () => {
    const user = userEvent.setup();
    await load(...Array.from({ length: 10 }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    list.scrollTop = 10 * ROW - LIST_HEIGHT;
    await user.click(box(10));
    // The last cue's delete button under its box: its bar's bottom edge (290 + 6 + 24 = 320)
    // comes to 8 px above the list's (300).
    expect(list.scrollTop).toBe(328);

    // A character on the same line: the box still fits and nothing moves.
    await user.keyboard("啊");
    expect(list.scrollTop).toBe(328);
    // A new line: the box grows by a line of 22 px, and the list follows it.
    await user.keyboard("{Enter}二");
    expect(list.scrollTop).toBe(350);
    expect(document.activeElement).toBe(box(10));
    expect(textOf(10)).toBe("第10句啊\n二");

    // Scrolled away by the user, the list stays there until the next edit shows the caret again.
    list.scrollTop = 0;
    fireEvent.scroll(list);
    fireEvent.wheel(list, { deltaY: -300 });
    expect(list.scrollTop).toBe(0);
    await user.keyboard("{Enter}");
    expect(list.scrollTop).toBe(9 * ROW + 10 + 3 * LINE + 8 + 6 + 24 - LIST_HEIGHT + 8);
    expect(window.scrollY).toBe(0);

    // A box wholly in view never scrolls the list.
    list.scrollTop = 0;
    await user.click(box(2));
    await user.keyboard("{Enter}三{Enter}");
    expect(list.scrollTop).toBe(0);
  });

  it("brings the split and merge buttons of a cue opened or grown at the lower edge into view", async () => {
    const user = userEvent.setup();
    await load(...Array.from({ length: 11 }, (_, i) => cue(i, i + 0.5, `第${i + 1}句`)));
    const list = document.querySelector<HTMLElement>('[data-slot="cue-list"]')!;
    const bar = () => rowOf(10).querySelector<HTMLElement>('[data-slot="cue-actions"]')!;
    const viewBottom = LIST_TOP + LIST_HEIGHT;
    // Cue 10's box (one line, 30 px) ends 10 px above the list's lower edge: its buttons would not show.
    list.scrollTop = 10 * ROW - LIST_HEIGHT;
    await user.click(box(10));
    expect(within(bar()).getByRole("button", { name: "并入下一条" })).toBeInTheDocument();
    // The bar's bottom edge (290 + 6 + 24 = 320) comes to 8 px above the list's.
    expect(list.scrollTop).toBe(300 + 320 + 8 - viewBottom);
    expect(document.activeElement).toBe(box(10));

    // A new line pushes the bar down again: it follows, with the caret's line above it.
    await user.keyboard("{Enter}");
    expect(bar().getBoundingClientRect().bottom).toBe(viewBottom - 8);
    // A key that keeps the box's height moves nothing.
    const before = list.scrollTop;
    await user.keyboard("二");
    expect(list.scrollTop).toBe(before);

    // A box taller than the list: its last line, with the caret, still shows above the bar.
    await user.keyboard("{Enter}三{Enter}四{Enter}五{Enter}六{Enter}七{Enter}八");
    expect(box(10).getBoundingClientRect().top).toBeLessThan(LIST_TOP);
    expect(bar().getBoundingClientRect().bottom).toBe(viewBottom - 8);
  });
});
