import { describe, expect, it } from "vitest";

import { fileMenuEnabled } from "@/app/menuRules";

describe("the 文件 menu's enable rules", () => {
  it.each([
    [
      { busy: false, outputDir: "/v", videoPath: "/v/a.mp4", subtitleLoaded: true },
      [true, true, true, true, true, true],
    ],
    [
      { busy: true, outputDir: "/v", videoPath: "/v/a.mp4", subtitleLoaded: true },
      [false, false, false, false, true, true],
    ],
    [
      { busy: false, outputDir: "", videoPath: null, subtitleLoaded: false },
      [true, true, false, true, false, false],
    ],
    // A download still running: the video has no file yet.
    [
      { busy: true, outputDir: "/v", videoPath: null, subtitleLoaded: false },
      [false, false, false, false, true, false],
    ],
    [
      { busy: false, outputDir: "/v", videoPath: "", subtitleLoaded: false },
      [true, true, false, true, true, false],
    ],
  ] as const)("%j", (input, expected) => {
    const e = fileMenuEnabled(input);
    expect([
      e.pickVideo,
      e.pickSrt,
      e.reopenSubtitle,
      e.pickLogo,
      e.revealOutputDir,
      e.revealVideo,
    ]).toEqual(expected);
  });
});
