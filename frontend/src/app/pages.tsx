/**
 * What the panels of the window show. A page folder (src/pages/<page>)
 * registers its page component here under its page id, and the cue list
 * registers its panel; until then the slot stays empty.
 */
import type { ComponentType } from "react";

import { CueListPanel } from "@/components/cues";
import { BatchPage } from "@/pages/batch";
import { CaptionsPage } from "@/pages/captions";
import { SettingsPage } from "@/pages/settings";
import { SpeechPage } from "@/pages/speech";
import { StudioPage as StudioPageView } from "@/pages/studio";

import type { StudioPage } from "./shellState";

export const PAGE_COMPONENTS: Partial<Record<StudioPage, ComponentType>> = {
  studio: StudioPageView,
  captions: CaptionsPage,
  speech: SpeechPage,
  batch: BatchPage,
  settings: SettingsPage,
};

/** The content of the right-hand panel beside the studio page. */
export const CUE_LIST_PANEL: ComponentType | null = CueListPanel;
