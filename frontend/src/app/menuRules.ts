/** When the items of the "文件" menu can be chosen. The other menus' items always can. */

export interface FileMenuInput {
  busy: boolean;
  outputDir: string;
  /** The current video's file, if there is a current video with one. */
  videoPath: string | null | undefined;
}

export interface FileMenuEnabled {
  pickVideo: boolean;
  pickSrt: boolean;
  pickLogo: boolean;
  revealOutputDir: boolean;
  revealVideo: boolean;
}

export function fileMenuEnabled({ busy, outputDir, videoPath }: FileMenuInput): FileMenuEnabled {
  return {
    pickVideo: !busy,
    pickSrt: !busy,
    pickLogo: !busy,
    revealOutputDir: outputDir !== "",
    revealVideo: typeof videoPath === "string" && videoPath !== "",
  };
}
