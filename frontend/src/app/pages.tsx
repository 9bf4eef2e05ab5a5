/**
 * What the panels of the window show. A page folder (src/pages/<page>)
 * registers its page component here under its page id, and the cue list
 * registers its panel; until then the slot stays empty.
 *
 * The window opens on the studio, so only the studio page is in the first
 * bundle. The other pages are separate chunks, fetched as soon as the first
 * frame is on screen (`preloadPages`), so a switch finds them loaded.
 */
import { lazy, type ComponentType } from "react";

import { CueListPanel } from "@/components/cues";
import { StudioPage as StudioPageView } from "@/pages/studio";

import type { StudioPage } from "./shellState";

const loadCaptions = () => import("@/pages/captions").then((m) => ({ default: m.CaptionsPage }));
const loadSpeech = () => import("@/pages/speech").then((m) => ({ default: m.SpeechPage }));
const loadSettings = () => import("@/pages/settings").then((m) => ({ default: m.SettingsPage }));

export const PAGE_COMPONENTS: Partial<Record<StudioPage, ComponentType>> = {
  studio: StudioPageView,
  captions: lazy(loadCaptions),
  speech: lazy(loadSpeech),
  settings: lazy(loadSettings),
};

/** Fetches the pages outside the first bundle; a failure shows when the page is opened. */
export function preloadPages(): Promise<unknown> {
  return Promise.allSettled([loadCaptions(), loadSpeech(), loadSettings()]);
}

/** The content of the right-hand panel beside the studio page. */
export const CUE_LIST_PANEL: ComponentType | null = CueListPanel;
