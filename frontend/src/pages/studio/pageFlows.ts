/**
 * The flows the studio page's buttons start. A flow that the page's state
 * does not offer yet is null, and its button stays disabled.
 */
import { useStudio } from "@/state";

export interface StudioPageFlows {
  download: (() => Promise<void>) | null;
  pickVideo: (() => Promise<void>) | null;
  processCurrent: (() => Promise<void>) | null;
  reveal: ((path: string) => Promise<void>) | null;
  fetchCaptions: (() => Promise<void>) | null;
  extractEmbedded: ((index?: number) => Promise<void>) | null;
  recognizeSpeech: ((source: "video" | "audio") => Promise<void>) | null;
  saveCaptions: ((language?: string) => Promise<void>) | null;
  tidySubtitles: (() => Promise<void>) | null;
  dubCurrent: (() => Promise<void>) | null;
  dubAndExportCurrent: (() => Promise<void>) | null;
  pickDubFile: (() => Promise<void>) | null;
  pickExportPath: (() => Promise<void>) | null;
  exportCurrent: (() => Promise<void>) | null;
}

type MaybeFlows = { [K in keyof StudioPageFlows]?: StudioPageFlows[K] | undefined };

export function useStudioPageFlows(): StudioPageFlows {
  const studio = useStudio() as ReturnType<typeof useStudio> & MaybeFlows;
  return {
    download: studio.download ?? null,
    pickVideo: studio.pickVideo ?? null,
    processCurrent: studio.processCurrent ?? null,
    reveal: studio.reveal ?? null,
    fetchCaptions: studio.fetchCaptions ?? null,
    extractEmbedded: studio.extractEmbedded ?? null,
    recognizeSpeech: studio.recognizeSpeech ?? null,
    saveCaptions: studio.saveCaptions ?? null,
    tidySubtitles: studio.tidySubtitles ?? null,
    dubCurrent: studio.dubCurrent ?? null,
    dubAndExportCurrent: studio.dubAndExportCurrent ?? null,
    pickDubFile: studio.pickDubFile ?? null,
    pickExportPath: studio.pickExportPath ?? null,
    exportCurrent: studio.exportCurrent ?? null,
  };
}
