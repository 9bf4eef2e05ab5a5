import { describe, expect, it } from "vitest";

import { fileMenuEnabled } from "@/app/menuRules";

describe("the 文件 menu's enable rules", () => {
  it.each([
    [{ busy: false, outputDir: "/v", videoPath: "/v/a.mp4" }, [true, true, true, true, true]],
    [{ busy: true, outputDir: "/v", videoPath: "/v/a.mp4" }, [false, false, false, true, true]],
    [{ busy: false, outputDir: "", videoPath: null }, [true, true, true, false, false]],
    // A download still running: the video has no file yet.
    [{ busy: true, outputDir: "/v", videoPath: null }, [false, false, false, true, false]],
    [{ busy: false, outputDir: "/v", videoPath: "" }, [true, true, true, true, false]],
  ] as const)("%j", (input, expected) => {
    const e = fileMenuEnabled(input);
    expect([e.pickVideo, e.pickSrt, e.pickLogo, e.revealOutputDir, e.revealVideo]).toEqual(
      expected,
    );
  });
});
