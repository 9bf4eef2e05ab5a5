/** When the items of the "文件" menu can be chosen. The other menus' items always can. */

export interface FileMenuInput {
  busy: boolean;
  outputDir: string;
  /** The current video's file, if there is a current video with one. */
  videoPath: string | null | undefined;
  /** A subtitle file is loaded (its cues are in the list). */
  subtitleLoaded: boolean;
}

export interface FileMenuEnabled {
  pickVideo: boolean;
  pickSrt: boolean;
  reopenSubtitle: boolean;
  pickLogo: boolean;
  revealOutputDir: boolean;
  revealVideo: boolean;
}

export function fileMenuEnabled({
  busy,
  outputDir,
  videoPath,
  subtitleLoaded,
}: FileMenuInput): FileMenuEnabled {
  return {
    pickVideo: !busy,
    pickSrt: !busy,
    reopenSubtitle: !busy && subtitleLoaded,
    pickLogo: !busy,
    revealOutputDir: outputDir !== "",
    revealVideo: typeof videoPath === "string" && videoPath !== "",
  };
}
