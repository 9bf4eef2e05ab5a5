/**
 * The provider of the page's client state and the hooks that read it. The
 * context value never changes: components read the stores through selectors
 * and render again only when what they selected changed.
 */
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

import type { VoiceState } from "@/lib/voices";

import type { BatchView } from "./batch";
import type { JobState } from "./job";
import type { SettingsState } from "./settingsStore";
import { useStoreSelector } from "./store";
import { createStudio, type Studio } from "./studio";
import type { SubtitleState } from "./subtitleEditor";
import type { WorkspaceState } from "./workspace";

const StudioContext = createContext<Studio | null>(null);

export interface StudioProviderProps {
  children?: ReactNode;
  /** Where the settings are kept; the web view's local storage unless given. */
  storage?: Storage | null;
}

function defaultStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function StudioProvider({ children, storage }: StudioProviderProps) {
  const [studio] = useState(() => createStudio(storage === undefined ? defaultStorage() : storage));
  useEffect(() => studio.start(), [studio]);
  return <StudioContext.Provider value={studio}>{children}</StudioContext.Provider>;
}

/** Every operation of the page and the stores; the value is the same for the page's whole life. */
export function useStudio(): Studio {
  const studio = useContext(StudioContext);
  if (!studio) throw new Error("useStudio 必须在 StudioProvider 内使用");
  return studio;
}

type Equality<S> = (a: S, b: S) => boolean;

export function useSettings<S>(selector: (state: SettingsState) => S, isEqual?: Equality<S>): S {
  return useStoreSelector(useStudio().settings, selector, isEqual);
}

export function useVoices<S>(selector: (state: VoiceState) => S, isEqual?: Equality<S>): S {
  return useStoreSelector(useStudio().voices, selector, isEqual);
}

export function useWorkspace<S>(selector: (state: WorkspaceState) => S, isEqual?: Equality<S>): S {
  return useStoreSelector(useStudio().workspace, selector, isEqual);
}

export function useJob<S>(selector: (state: JobState) => S, isEqual?: Equality<S>): S {
  return useStoreSelector(useStudio().job, selector, isEqual);
}

export function useSubtitle<S>(selector: (state: SubtitleState) => S, isEqual?: Equality<S>): S {
  return useStoreSelector(useStudio().subtitle, selector, isEqual);
}

export function useBatch<S>(selector: (state: BatchView) => S, isEqual?: Equality<S>): S {
  return useStoreSelector(useStudio().batch.store, selector, isEqual);
}
