import { describe, expect, it } from "vitest";

import { cssFontFamilyFor, fontFamilyFor } from "@/lib/options";
import {
  DEFAULT_SETTINGS,
  restoreSettings,
  serializeSettings,
  type StoredSettings,
} from "@/lib/settings";

const ids = () => {
  let n = 0;
  return () => `uuid-${++n}`;
};

const restore = (stored: unknown) => restoreSettings(JSON.stringify(stored), ids()).settings;

describe("restoring stored settings", () => {
  it.each([
    ["nothing stored", null],
    ["an empty text", ""],
    ["text that is not JSON", "{not json"],
    ["a JSON list", "[1,2]"],
    ["a JSON text", '"hello"'],
    ["JSON null", "null"],
  ])("gives the defaults for %s", (_, raw) => {
    expect(restoreSettings(raw, ids())).toEqual({ settings: DEFAULT_SETTINGS, proxyStored: false });
  });

  it.each<[string, Record<string, unknown>, Partial<StoredSettings>]>([
    ["opacity in percent", { logoOpacity: 85 }, { logoOpacity: 0.85 }],
    ["opacity above 100 %", { logoOpacity: 150 }, { logoOpacity: 1 }],
    ["opacity below the minimum", { logoOpacity: 0.1 }, { logoOpacity: 0.2 }],
    ["opacity stored as text", { logoOpacity: "0.5" }, { logoOpacity: 0.9 }],
    ["opacity exactly 1", { logoOpacity: 1 }, { logoOpacity: 1 }],
    ["a font size above the range", { fontSize: 60 }, { fontSize: 48 }],
    ["a fractional font size", { fontSize: 22.5 }, { fontSize: 22.5 }],
    ["a font size stored as text", { fontSize: "30" }, { fontSize: 22 }],
    ["a negative margin", { subtitleMargin: -5 }, { subtitleMargin: 0 }],
    [
      "side margins out of range",
      { subtitleMarginLeft: 500, subtitleMarginRight: -1 },
      { subtitleMarginLeft: 160, subtitleMarginRight: 0 },
    ],
    [
      "logo width and margin out of range",
      { logoWidth: 2, logoMargin: 999 },
      { logoWidth: 6, logoMargin: 160 },
    ],
    [
      "a colour with blanks and upper case",
      { subtitleColor: "  #FFD400 " },
      { subtitleColor: "#ffd400" },
    ],
    ["a three-digit colour", { subtitleColor: "#fff" }, { subtitleColor: "#ffffff" }],
    [
      "an outline colour without #",
      { subtitleOutlineColor: "000000" },
      { subtitleOutlineColor: "#000000" },
    ],
    ["a logo colour name", { logoColor: "red" }, { logoColor: null }],
    ["a valid logo colour", { logoColor: "#AbCdEf" }, { logoColor: "#abcdef" }],
    ["an unknown quality", { quality: "4k" }, { quality: "1080" }],
    ["a known quality", { quality: "best" }, { quality: "best" }],
    ["an unknown voice", { dubVoice: "robot" }, { dubVoice: "female" }],
    ["the clone voice, with no voice to clone", { dubVoice: "clone" }, { dubVoice: "clone" }],
    ["an unknown speech language", { speechLanguage: "ja" }, { speechLanguage: "auto" }],
    ["an unknown alignment", { subtitleAlign: "justify" }, { subtitleAlign: "center" }],
    ["an unknown font", { subtitleFont: "comic-sans" }, { subtitleFont: "microsoft-yahei" }],
    ["a known font", { subtitleFont: "kaiti" }, { subtitleFont: "kaiti" }],
    ["an unknown corner", { logoPosition: "middle" }, { logoPosition: "top-right" }],
    ["the subtitle dub mode", { dubMode: "subtitle" }, { dubMode: "subtitle" }],
    ["the subtitle track", { subtitleMode: "track" }, { subtitleMode: "track" }],
    ["an unknown subtitle mode", { subtitleMode: "soft" }, { subtitleMode: "burn" }],
    ["a kept background", { dubBackground: "separate" }, { dubBackground: "separate" }],
    ["an unknown background", { dubBackground: "both" }, { dubBackground: "replace" }],
    ["no background stored", {}, { dubBackground: "replace" }],
    ["the bilingual tidy", { tidyBilingual: true }, { tidyBilingual: true }],
    ["a bilingual tidy stored as text", { tidyBilingual: "true" }, { tidyBilingual: false }],
    [
      "cue limits, each by its own rule",
      { cueLimits: { zhSpeed: 12.5, zhLine: 1, otherSpeed: "17", otherLine: 1000 } },
      { cueLimits: { zhSpeed: 12.5, zhLine: 4, otherSpeed: 20, otherLine: 200 } },
    ],
    [
      "cue limits that are no object",
      { cueLimits: [3] },
      { cueLimits: { zhSpeed: 9, zhLine: 16, otherSpeed: 20, otherLine: 42 } },
    ],
    [
      "switches stored as text",
      { proxyEnabled: "false", subtitleOutline: 0 },
      { proxyEnabled: true, subtitleOutline: true },
    ],
    [
      "switches stored off",
      { proxyEnabled: false, subtitleOutline: false, logoEnabled: false },
      { proxyEnabled: false, subtitleOutline: false, logoEnabled: false },
    ],
    ["a logo switch stored as text", { logoEnabled: "no" }, { logoEnabled: true }],
    [
      "the built-in logo's path with forward slashes",
      { svgPath: "C:/dev/Korvinta/public/logo-norquill.svg" },
      { svgPath: null },
    ],
    [
      "the built-in logo's path in upper case",
      { svgPath: "D:\\SRC\\KORVINTA\\PUBLIC\\LOGO-NORQUILL.SVG" },
      { svgPath: null },
    ],
    [
      "another SVG path, kept untrimmed",
      { svgPath: " /home/u/logo.svg" },
      { svgPath: " /home/u/logo.svg" },
    ],
    ["a blank SVG path", { svgPath: "   " }, { svgPath: null }],
    [
      "a speech folder with blanks",
      { speechOutputDir: "  /home/u/tts  " },
      { speechOutputDir: "/home/u/tts" },
    ],
    ["a blank speech folder", { speechOutputDir: " " }, { speechOutputDir: null }],
    [
      "texts of the wrong type",
      { outputDir: 5, proxy: null, captionLanguage: ["en"] },
      { outputDir: "", proxy: "", captionLanguage: "" },
    ],
    [
      "texts kept as stored",
      { outputDir: " /o ", captionLanguage: "en" },
      { outputDir: " /o ", captionLanguage: "en" },
    ],
  ])("restores %s", (_, stored, expected) => {
    expect(restore(stored)).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });

  it("tells whether a proxy text was stored at all", () => {
    expect(restoreSettings(JSON.stringify({ proxy: "" }), ids()).proxyStored).toBe(true);
    expect(restoreSettings(JSON.stringify({ proxyEnabled: true }), ids()).proxyStored).toBe(false);
  });
});

describe("restoring voices", () => {
  it("turns the older single voice into one selected draft voice, dropped from the next write", () => {
    const settings = restore({ voiceRefPath: "  /v/me.wav ", voiceRefText: "大家好" });
    expect(settings.userVoices).toEqual([
      { id: "uuid-1", name: "我的声音", path: "/v/me.wav", refText: "大家好" },
    ]);
    expect(settings.selectedUserVoiceId).toBe("uuid-1");
    expect(settings.voiceDraftId).toBe("uuid-1");
    const written = JSON.parse(serializeSettings(settings));
    expect(written).not.toHaveProperty("voiceRefPath");
    expect(written).not.toHaveProperty("voiceRefText");
  });

  it("keeps only valid voices and moves ids that named a dropped one", () => {
    const settings = restore({
      userVoices: [
        { id: " ", name: "坏的", path: "/a.wav", refText: "" },
        { id: "v2", name: "第二个", path: "", refText: "x" },
      ],
      selectedUserVoiceId: " ",
      voiceDraftId: " ",
    });
    expect(settings.userVoices).toEqual([{ id: "v2", name: "第二个", path: "", refText: "x" }]);
    expect(settings.selectedUserVoiceId).toBe("v2");
    expect(settings.voiceDraftId).toBe("v2");
  });

  it.each<[string, unknown]>([
    ["a blank name", { id: "a", name: "  ", path: "", refText: "" }],
    ["a missing path", { id: "a", name: "n", refText: "" }],
    ["a numeric reference text", { id: "a", name: "n", path: "", refText: 1 }],
    ["a non-object", "voice"],
    ["null", null],
  ])("drops a voice with %s", (_, voice) => {
    expect(restore({ userVoices: [voice] }).userVoices).toEqual([]);
  });

  it("trims id, name and path but keeps the reference text", () => {
    const settings = restore({
      userVoices: [{ id: " a ", name: " 名 ", path: " /p.wav ", refText: " 原文 " }],
      selectedUserVoiceId: "a",
    });
    expect(settings.userVoices).toEqual([
      { id: "a", name: "名", path: "/p.wav", refText: " 原文 " },
    ]);
    expect(settings.selectedUserVoiceId).toBe("a");
  });

  it("keeps stored ids that name kept voices", () => {
    const voices = [
      { id: "a", name: "A", path: "", refText: "" },
      { id: "b", name: "B", path: "", refText: "" },
    ];
    const settings = restore({ userVoices: voices, selectedUserVoiceId: "b", voiceDraftId: "a" });
    expect([settings.selectedUserVoiceId, settings.voiceDraftId]).toEqual(["b", "a"]);
  });

  it("prefers a stored voice list over the older members, and falls back to no voices", () => {
    const listed = restore({
      userVoices: [{ id: "a", name: "A", path: "", refText: "" }],
      voiceRefPath: "/old.wav",
    });
    expect(listed.userVoices.map((v) => v.id)).toEqual(["a"]);
    const none = restore({ userVoices: [], voiceRefPath: "  " });
    expect([none.userVoices, none.selectedUserVoiceId, none.voiceDraftId]).toEqual([[], "", ""]);
  });
});

describe("restoring the voice choice", () => {
  const recorded = { id: "r", name: "录好的", path: "/r.wav", refText: "" };
  const bare = { id: "n", name: "没录的", path: "", refText: "" };
  // Cloning is kept as stored, also when its voice has no audio yet: the
  // pages then say so and keep the dub and speech buttons disabled.
  it.each<[string, Record<string, unknown>, [string, string]]>([
    [
      "cloning with its recorded voice",
      { dubVoice: "clone", userVoices: [bare, recorded], selectedUserVoiceId: "r" },
      ["clone", "r"],
    ],
    [
      "cloning with a voice not recorded, beside a recorded one",
      { dubVoice: "clone", userVoices: [bare, recorded], selectedUserVoiceId: "n" },
      ["clone", "n"],
    ],
    [
      "cloning with nothing recorded",
      { dubVoice: "clone", userVoices: [bare], selectedUserVoiceId: "n" },
      ["clone", "n"],
    ],
    [
      "cloning with a chosen voice that is gone",
      { dubVoice: "clone", userVoices: [bare, recorded], selectedUserVoiceId: "x" },
      ["clone", "n"],
    ],
    [
      "cloning from a single older reference",
      { dubVoice: "clone", voiceRefPath: "/old.wav" },
      ["clone", "uuid-1"],
    ],
    ["cloning with no voices at all", { dubVoice: "clone" }, ["clone", ""]],
    [
      "男声 beside a voice not recorded",
      { dubVoice: "male", userVoices: [bare], selectedUserVoiceId: "n" },
      ["male", "n"],
    ],
  ])("restores %s as stored", (_, stored, expected) => {
    const settings = restore(stored);
    expect([settings.dubVoice, settings.selectedUserVoiceId]).toEqual(expected);
  });
});

describe("writing stored settings", () => {
  it("writes exactly its members in their fixed order", () => {
    const written = JSON.parse(serializeSettings(DEFAULT_SETTINGS));
    expect(Object.keys(written)).toEqual([
      "outputDir",
      "proxy",
      "proxyEnabled",
      "quality",
      "fontSize",
      "subtitleMargin",
      "subtitleMarginLeft",
      "subtitleMarginRight",
      "subtitleFont",
      "subtitleAlign",
      "subtitleColor",
      "subtitleOutline",
      "subtitleOutlineColor",
      "logoPosition",
      "logoWidth",
      "logoOpacity",
      "logoMargin",
      "logoColor",
      "svgPath",
      "logoEnabled",
      "captionLanguage",
      "dubVoice",
      "dubMode",
      "userVoices",
      "selectedUserVoiceId",
      "voiceDraftId",
      "speechLanguage",
      "speechOutputDir",
      "subtitleMode",
      "dubBackground",
      "tidyBilingual",
      "cueLimits",
      "batch",
    ]);
  });

  it("restores what it wrote unchanged", () => {
    const settings: StoredSettings = {
      ...DEFAULT_SETTINGS,
      outputDir: "/o",
      logoColor: "#123456",
      svgPath: "/l.svg",
      userVoices: [{ id: "a", name: "A", path: "/a.wav", refText: "t" }],
      selectedUserVoiceId: "a",
      voiceDraftId: "a",
      speechOutputDir: "/tts",
      subtitleMode: "track",
      dubBackground: "duck",
      tidyBilingual: true,
      cueLimits: { zhSpeed: 7, zhLine: 14, otherSpeed: 17, otherLine: 37 },
    };
    expect(restoreSettings(serializeSettings(settings), ids()).settings).toEqual(settings);
  });
});

describe("font families", () => {
  it.each([
    ["simsun", ["SimSun", "宋体", "serif"]],
    ["arial", ["Arial", "sans-serif"]],
    ["unknown", ["Microsoft YaHei", "微软雅黑", "sans-serif"]],
  ])("for %s", (id, families) => {
    expect(fontFamilyFor(id)).toEqual(families);
  });

  it("quotes named families for CSS", () => {
    expect(cssFontFamilyFor("kaiti")).toBe('"KaiTi", "楷体", serif');
  });
});
