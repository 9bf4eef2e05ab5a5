/** The current video and its export. */
import { defaultExportPathFor, type ExportAudio } from "@/lib/paths";

import type { StudioCore } from "../core";
import { selectCurrentVideoPath } from "../selectors";

export interface VideoFlows {
  /** With a current video, a default export name follows the audio choice; a path the user chose stays. */
  setExportAudio(audio: ExportAudio): void;
}

export function videoFlows(core: StudioCore): VideoFlows {
  const { patch } = core;
  return {
    setExportAudio: (exportAudio) =>
      patch((w) => {
        const videoPath = selectCurrentVideoPath(w);
        return videoPath
          ? { exportAudio, exportPath: defaultExportPathFor(w.exportPath, videoPath, exportAudio) }
          : { exportAudio };
      }),
  };
}
