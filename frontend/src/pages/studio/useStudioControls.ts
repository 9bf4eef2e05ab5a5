import {
  selectActiveCloneVoice,
  selectCurrentVideoPath,
  shallowEqual,
  useJob,
  useSettings,
  useSubtitle,
  useVoices,
  useWorkspace,
} from "@/state";

import { studioControls, type StudioControlInput, type StudioControls } from "./studioRules";

/** What the page's enable rules read, each from its own store. */
export function useStudioControlInput(): StudioControlInput {
  const job = useJob(
    (j) => ({
      busy: j.busy,
      pipeline: j.pipeline,
      phase: j.progress.phase,
      dubOutput: j.dubOutput,
    }),
    shallowEqual,
  );
  const work = useWorkspace(
    (w) => ({
      url: w.url,
      tools: w.tools,
      sourceVideoPath: w.sourceVideoPath,
      videoPath: w.video?.path ?? null,
      currentVideoPath: selectCurrentVideoPath(w),
      exportAudio: w.exportAudio,
      dubPreviewPath: w.dubPreviewPath,
      voiceInstalled: w.omnivoice?.installed === true,
      captionLanguage: w.captionLanguage,
    }),
    shallowEqual,
  );
  const subtitle = useSubtitle(
    (s) => ({ srtPath: s.srtPath, hasCues: (s.subtitle?.cues.length ?? 0) > 0 }),
    shallowEqual,
  );
  const logoEnabled = useSettings((s) => s.logoEnabled);
  const cloneVoiceMissing = useVoices(
    (v) => v.dubVoice === "clone" && selectActiveCloneVoice(v) === null,
  );
  return { ...job, ...work, ...subtitle, logoEnabled, cloneVoiceMissing };
}

export function useStudioControls(): StudioControls {
  return studioControls(useStudioControlInput());
}
