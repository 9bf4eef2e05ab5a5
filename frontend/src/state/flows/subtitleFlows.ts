/** Flows that produce or change the subtitle being edited. */
import { pickPath } from "@/lib/bridge";

import type { StudioCore } from "../core";
import type { SubtitleEditor } from "../subtitleEditor";

export interface SubtitleFlows {
  pickSrt(): Promise<void>;
}

export function subtitleFlows(core: StudioCore, editor: SubtitleEditor): SubtitleFlows {
  const { runAction, loadSubtitle } = core;
  return {
    pickSrt: () =>
      runAction(async () => {
        const path = await pickPath({
          title: "选择字幕",
          filters: [{ name: "SRT 字幕", extensions: ["srt"] }],
        });
        if (!path) return;
        try {
          await loadSubtitle(path);
        } catch (failure) {
          editor.dropSubtitle(path);
          throw failure;
        }
      }),
  };
}
