/** Renders the page's state provider and hands the test its stores and operations. */
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";

import { StudioPage } from "@/pages/studio";

import {
  selectActiveCloneVoice,
  selectSpeechSaveDir,
  selectVoiceRefPath,
  selectVoiceRefText,
} from "@/state/selectors";
import { StudioProvider, useStudio } from "@/state/StudioProvider";
import { PlaybackProvider } from "@/state/playback";
import type { Studio } from "@/state/studio";

/** Every operation, and every member of every store as it is now (read afresh on each access). */
export function studioView(studio: Studio) {
  const settings = studio.settings.get();
  const voices = studio.voices.get();
  const workspace = studio.workspace.get();
  return {
    ...studio,
    ...settings,
    ...voices,
    ...workspace,
    ...studio.job.get(),
    ...studio.subtitle.get(),
    storedCaptionLanguage: settings.captionLanguage,
    captionLanguage: workspace.captionLanguage,
    voiceRefPath: selectVoiceRefPath(voices),
    voiceRefText: selectVoiceRefText(voices),
    activeCloneVoice: selectActiveCloneVoice(voices),
    speechSaveDir: selectSpeechSaveDir(settings),
  };
}

export type StudioView = ReturnType<typeof studioView>;

export interface StudioHarness {
  readonly studio: Studio;
  /** The state of every store now, with the operations. */
  readonly current: StudioView;
  unmount(): void;
}

/** Renders the provider, with `children` (a page) inside it when given. */
export function renderStudio(
  storage: Storage = window.localStorage,
  children?: ReactNode,
): StudioHarness {
  let studio: Studio | null = null;
  function Probe() {
    studio = useStudio();
    return null;
  }
  const view = render(
    <StudioProvider storage={storage}>
      <Probe />
      {children}
    </StudioProvider>,
  );
  const get = () => {
    if (!studio) throw new Error("the studio did not render");
    return studio;
  };
  return {
    get studio() {
      return get();
    },
    get current() {
      return studioView(get());
    },
    unmount: () => view.unmount(),
  };
}

/** Lets pending promise callbacks run and React apply their updates. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

/** Renders the studio page with its providers and lets its first calls settle. */
export async function openStudioPage(
  storage: Storage = window.localStorage,
): Promise<StudioHarness> {
  const h = renderStudio(
    storage,
    <PlaybackProvider>
      <StudioPage />
    </PlaybackProvider>,
  );
  await settle();
  return h;
}
