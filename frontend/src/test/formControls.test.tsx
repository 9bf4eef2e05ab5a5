import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import {
  ColorPicker,
  FormField,
  LogoColorPicker,
  OptionButtons,
  PathField,
  SliderRow,
  SwitchRow,
  TextArea,
  TextInput,
} from "@/components/form";
import { tailThatFits } from "@/components/form/tailThatFits";
import { QUALITY_OPTIONS, SUBTITLE_COLOR_PRESETS } from "@/lib/options";

const pressed = (name: string) => screen.getByRole("button", { name }).getAttribute("aria-pressed");
const customField = () => document.querySelector('[data-slot="color-custom"]')!;

describe("FormField", () => {
  it("shows the label, the control and the hint in that order", () => {
    const { container } = render(
      <FormField label="输出目录" hint="下载的视频保存在这里">
        <TextInput aria-label="目录" />
      </FormField>,
    );
    expect(container.textContent).toBe("输出目录下载的视频保存在这里");
    const field = container.firstElementChild!;
    expect(field.children[1]).toBe(screen.getByRole("textbox", { name: "目录" }));
    expect(field.children[2]).toHaveTextContent("下载的视频保存在这里");
  });

  it("names its control by the visible label, as label/for or as a labelled group", () => {
    render(
      <>
        <FormField label="代理地址" hint="例如 http://127.0.0.1:7890">
          <TextInput />
        </FormField>
        <FormField label="朗读文字">
          <TextArea />
        </FormField>
        <FormField label="画质">
          <OptionButtons value="720" options={QUALITY_OPTIONS} onChange={() => {}} />
        </FormField>
        <FormField label="输出目录" hint="下载的视频保存在这里">
          <PathField value="/v" placeholder="未选择" actionLabel="选择" onAction={() => {}} />
        </FormField>
        <FormField label="字幕颜色">
          <ColorPicker value="#ffffff" presets={SUBTITLE_COLOR_PRESETS} onChange={() => {}} />
        </FormField>
      </>,
    );
    const proxy = screen.getByLabelText("代理地址");
    expect(proxy).toBe(screen.getByRole("textbox", { name: "代理地址" }));
    expect(proxy).toHaveAccessibleDescription("例如 http://127.0.0.1:7890");
    expect(screen.getByRole("textbox", { name: "朗读文字" })).toHaveAttribute(
      "data-slot",
      "textarea",
    );
    const quality = screen.getByRole("group", { name: "画质" });
    expect(quality).toContainElement(screen.getByRole("button", { name: "720p" }));
    expect(screen.getByRole("group", { name: "输出目录" })).toHaveAccessibleDescription(
      "下载的视频保存在这里",
    );
    expect(screen.getByRole("group", { name: "字幕颜色" })).toContainElement(
      screen.getByLabelText("自定义颜色"),
    );
  });

  it("leaves the hint out when none is given", () => {
    const { container } = render(
      <FormField label="代理">
        <TextInput />
      </FormField>,
    );
    expect(container.firstElementChild!.children).toHaveLength(2);
  });
});

describe("text boxes", () => {
  it("pass every property through", async () => {
    const onChange = vi.fn();
    render(
      <>
        <TextInput aria-label="链接" placeholder="粘贴链接" onChange={onChange} />
        <TextArea aria-label="朗读" rows={3} defaultValue="你好" />
      </>,
    );
    await userEvent.type(screen.getByRole("textbox", { name: "链接" }), "a");
    expect(onChange).toHaveBeenCalled();
    expect(screen.getByPlaceholderText("粘贴链接")).toHaveClass("h-9", "w-full");
    expect(screen.getByRole("textbox", { name: "朗读" })).toHaveValue("你好");
    expect(screen.getByRole("textbox", { name: "朗读" })).toHaveClass("min-h-64", "resize-y");
  });
});

describe("PathField", () => {
  it.each([
    ["without a clear handler", "/v/a.mp4", false, false],
    ["with a clear handler but no value", "", true, false],
    ["with a clear handler and no value at all", null, true, false],
    ["with a clear handler and a value", "/v/a.mp4", true, true],
  ])("%s shows the clear button: %s", (_, value, clearable, shown) => {
    render(
      <PathField
        value={value}
        placeholder="未选择"
        actionLabel="选择"
        onAction={() => {}}
        onClear={clearable ? () => {} : undefined}
      />,
    );
    expect(screen.queryByRole("button", { name: "清除" }) !== null).toBe(shown);
  });

  it("shows the whole path as tooltip and the placeholder when empty", () => {
    const { rerender } = render(
      <PathField
        value="/very/long/path/to/video.mp4"
        placeholder="未选择"
        actionLabel="选择"
        onAction={() => {}}
      />,
    );
    expect(screen.getByTitle("/very/long/path/to/video.mp4")).toHaveTextContent(
      "/very/long/path/to/video.mp4",
    );
    rerender(
      <PathField value={null} placeholder="未选择" actionLabel="选择" onAction={() => {}} />,
    );
    expect(screen.getByText("未选择").closest('[data-slot="path-field-value"]')).toHaveClass(
      "text-muted-foreground",
    );
  });

  // Every code point as wide as the number given; "…" as wide as one.
  const fitsIn = (room: number) => (text: string) => Array.from(text).length <= room;

  it.each([
    ["a text that fits stays whole", "/v/a.mp4", 8, "/v/a.mp4"],
    ["a long path keeps its end behind an ellipsis", "/home/u/Videos/clip.mp4", 10, "…/clip.mp4"],
    ["one place short still cuts", "/v/a.mp4", 7, "…/a.mp4"],
    ["the cut falls between code points", "/视频/😀片段.mp4", 8, "…😀片段.mp4"],
    ["a surrogate pair is kept whole", "/a/😀b", 3, "…😀b"],
    ["no room leaves the ellipsis alone", "/v/a.mp4", 0, "…"],
    ["room for the ellipsis only", "/v/a.mp4", 1, "…"],
  ])("%s", (_, text, room, shown) => {
    expect(tailThatFits(text, fitsIn(room))).toBe(shown);
  });

  /** 10 px a character in the ruler; the drawn box as wide as `room` says. */
  const measureTenPixelsACharacter = (room: () => number) =>
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const width = this.getAttribute("aria-hidden")
        ? this.classList.contains("invisible")
          ? Array.from(this.textContent ?? "").length * 10
          : room()
        : 0;
      return { width } as DOMRect;
    });
  const drawnText = () =>
    document.querySelector('[data-slot="path-field-value"] [aria-hidden="true"]:not(.invisible)')!
      .textContent;

  it("draws the cut end it measured, and keeps the whole path as tooltip, accessible text and copy", () => {
    const box = measureTenPixelsACharacter(() => 100);
    // An observer that reports the size at once, as the engine does after layout.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly report: () => void) {}
        observe() {
          this.report();
        }
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      const path = "/home/user/Videos/a long clip.mp4";
      render(
        <FormField label="视频">
          <PathField value={path} placeholder="未选择" actionLabel="选择" onAction={() => {}} />
        </FormField>,
      );
      const field = screen.getByTitle(path);
      const drawn = field.querySelector('[aria-hidden="true"]:not(.invisible)')!;
      expect(drawn.textContent).toBe("… clip.mp4");
      expect(field.querySelector(".invisible")!.textContent).toBe("");
      expect(field.querySelector(".sr-only")!.textContent).toBe(path);
      expect(screen.getByRole("group", { name: "视频" })).toContainElement(field);
      // A copy of a selection in the drawn text (the engine fires it there)
      // gives the whole path, never the cut text.
      const copied = new Map<string, string>();
      const clipboardData = { setData: (type: string, data: string) => copied.set(type, data) };
      expect(fireEvent.copy(drawn, { clipboardData })).toBe(false);
      expect(Object.fromEntries(copied)).toEqual({ "text/plain": path });
    } finally {
      box.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("draws the cut before the observer first reports, and cuts again on each resize", () => {
    let room = 100;
    const box = measureTenPixelsACharacter(() => room);
    // An observer that reports only when the test says so, as a later task would.
    const reports: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly report: () => void) {}
        observe() {
          reports.push(this.report);
        }
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      render(
        <PathField
          value="/home/user/Videos/a long clip.mp4"
          placeholder="未选择"
          actionLabel="选择"
          onAction={() => {}}
        />,
      );
      expect(drawnText()).toBe("… clip.mp4");
      room = 60;
      act(() => reports.forEach((report) => report()));
      expect(drawnText()).toBe("…p.mp4");
    } finally {
      box.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it("reports its action and clear, and disables its buttons", async () => {
    const onAction = vi.fn();
    const onClear = vi.fn();
    const { rerender } = render(
      <PathField
        value="/a"
        placeholder="-"
        actionLabel="更换"
        onAction={onAction}
        onClear={onClear}
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "更换" }));
    await userEvent.click(screen.getByRole("button", { name: "清除" }));
    expect([onAction.mock.calls.length, onClear.mock.calls.length]).toEqual([1, 1]);
    rerender(
      <PathField
        value="/a"
        placeholder="-"
        actionLabel="更换"
        onAction={onAction}
        onClear={onClear}
        disabled
      />,
    );
    expect(screen.getByRole("button", { name: "更换" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "清除" })).toBeDisabled();
  });
});

describe("OptionButtons", () => {
  it("presses the current option and reports a click", async () => {
    const onChange = vi.fn();
    render(<OptionButtons value="720" options={QUALITY_OPTIONS} onChange={onChange} />);
    expect(["1080p", "720p", "最高"].map(pressed)).toEqual(["false", "true", "false"]);
    await userEvent.click(screen.getByRole("button", { name: "最高" }));
    expect(onChange).toHaveBeenCalledWith("best");
  });

  it("reports nothing while disabled", async () => {
    const onChange = vi.fn();
    render(<OptionButtons value="720" options={QUALITY_OPTIONS} onChange={onChange} disabled />);
    await userEvent.click(screen.getByRole("button", { name: "最高" }));
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("ColorPicker", () => {
  it("presses a matching preset and leaves the custom field unselected", () => {
    render(<ColorPicker value="#ffd400" presets={SUBTITLE_COLOR_PRESETS} onChange={() => {}} />);
    expect(["白色", "黄色", "黑色"].map(pressed)).toEqual(["false", "true", "false"]);
    expect(customField()).toHaveAttribute("data-selected", "false");
    expect(screen.getByLabelText("自定义颜色")).toHaveValue("#ffd400");
  });

  it("selects the custom field for a colour of no preset", () => {
    render(<ColorPicker value="#12ab34" presets={SUBTITLE_COLOR_PRESETS} onChange={() => {}} />);
    expect(["白色", "黄色", "黑色"].map(pressed)).toEqual(["false", "false", "false"]);
    expect(customField()).toHaveAttribute("data-selected", "true");
    expect(screen.getByLabelText("自定义颜色")).toHaveValue("#12ab34");
  });

  it("shows white in the chooser for a value that is no colour", () => {
    render(<ColorPicker value="red" presets={SUBTITLE_COLOR_PRESETS} onChange={() => {}} />);
    expect(screen.getByLabelText("自定义颜色")).toHaveValue("#ffffff");
  });

  it("reports presets and chosen colours in lower case", async () => {
    const onChange = vi.fn();
    render(<ColorPicker value="#ffffff" presets={SUBTITLE_COLOR_PRESETS} onChange={onChange} />);
    await userEvent.click(screen.getByRole("button", { name: "黑色" }));
    fireEvent.change(screen.getByLabelText("自定义颜色"), { target: { value: "#ABCDEF" } });
    expect(onChange.mock.calls).toEqual([["#000000"], ["#abcdef"]]);
  });
});

describe("LogoColorPicker", () => {
  it.each<[string | null, string, string, string]>([
    [null, "原色", "#ffffff", "false"],
    ["#ffffff", "白色", "#ffffff", "false"],
    ["#000000", "黑色", "#000000", "false"],
    ["#3366ff", "", "#3366ff", "true"],
  ])("with %j presses %j, shows %s and custom selected %s", (value, preset, chooser, selected) => {
    render(<LogoColorPicker value={value} onChange={() => {}} />);
    for (const name of ["原色", "白色", "黑色"])
      expect(pressed(name)).toBe(String(name === preset));
    expect(screen.getByLabelText("自定义 Logo 颜色")).toHaveValue(chooser);
    expect(customField()).toHaveAttribute("data-selected", selected);
  });

  it("reports the original colours as null and gives that preset no dot", async () => {
    const onChange = vi.fn();
    render(<LogoColorPicker value="#ffffff" onChange={onChange} />);
    const original = screen.getByRole("button", { name: "原色" });
    expect(original.querySelector('[data-slot="color-dot"]')).toBeNull();
    // Every dot and the chooser are edged in the theme's swatch colour, so white and black both show.
    expect(
      screen.getByRole("button", { name: "白色" }).querySelector('[data-slot="color-dot"]'),
    ).toHaveClass("border-swatch-ring");
    expect(screen.getByLabelText("自定义 Logo 颜色").className).toContain(
      "[&::-webkit-color-swatch]:border-swatch-ring",
    );
    await userEvent.click(original);
    fireEvent.change(screen.getByLabelText("自定义 Logo 颜色"), { target: { value: "#FF0000" } });
    expect(onChange.mock.calls).toEqual([[null], ["#ff0000"]]);
  });
});

describe("SwitchRow", () => {
  it("shows label and hint and reports the new state", async () => {
    const onCheckedChange = vi.fn();
    render(
      <SwitchRow
        label="使用代理"
        hint="下载和安装时使用"
        checked={false}
        onCheckedChange={onCheckedChange}
      />,
    );
    const toggle = screen.getByRole("switch", { name: "使用代理" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(screen.getByText("下载和安装时使用")).toBeInTheDocument();
    await userEvent.click(toggle);
    expect(onCheckedChange).toHaveBeenCalledWith(true);
  });

  it("does not switch while disabled", async () => {
    const onCheckedChange = vi.fn();
    render(<SwitchRow label="描边" checked onCheckedChange={onCheckedChange} disabled />);
    await userEvent.click(screen.getByRole("switch", { name: "描边" }));
    expect(onCheckedChange).not.toHaveBeenCalled();
  });
});

describe("SliderRow", () => {
  it("shows the value with its suffix and reports moves as numbers", () => {
    const onValueChange = vi.fn();
    render(
      <SliderRow
        label="字号"
        value={22}
        min={14}
        max={48}
        suffix="px"
        onValueChange={onValueChange}
      />,
    );
    expect(screen.getByText("22px")).toBeInTheDocument();
    const thumb = screen.getByRole("slider", { name: "字号" });
    expect(thumb).toHaveAttribute("aria-valuemin", "14");
    expect(thumb).toHaveAttribute("aria-valuemax", "48");
    fireEvent.keyDown(thumb, { key: "ArrowRight" });
    fireEvent.keyDown(thumb, { key: "End" });
    expect(onValueChange.mock.calls).toEqual([[23], [48]]);
  });

  it("moves by its step and stays within its bounds", () => {
    const onValueChange = vi.fn();
    render(
      <SliderRow
        label="不透明度"
        value={0.9}
        min={0.2}
        max={1}
        step={0.05}
        onValueChange={onValueChange}
      />,
    );
    const thumb = screen.getByRole("slider", { name: "不透明度" });
    fireEvent.keyDown(thumb, { key: "ArrowRight" });
    fireEvent.keyDown(thumb, { key: "Home" });
    expect(onValueChange.mock.calls[0][0]).toBeCloseTo(0.95, 10);
    expect(onValueChange.mock.calls[1][0]).toBeCloseTo(0.2, 10);
  });
});
