/**
 * The stored settings as two stores, the user's voices apart from the rest,
 * restored once from local storage and written back after every change.
 */
import { readSettings, writeSettings, type StoredSettings } from "@/lib/settings";
import type { VoiceState } from "@/lib/voices";

import { createStore, type Store } from "./store";

/** The stored settings but the voices (those are `VoiceState`). */
export type SettingsState = Omit<StoredSettings, keyof VoiceState>;

export interface SettingsStores {
  settings: Store<SettingsState>;
  voices: Store<VoiceState>;
  /** Whether a proxy text was stored at all (the system proxy is taken only at the first start). */
  proxyStored: boolean;
  /** Writes the whole record now and after every change; the answer stops writing. */
  persist(): () => void;
}

function splitSettings(all: StoredSettings): { settings: SettingsState; voices: VoiceState } {
  const { userVoices, selectedUserVoiceId, voiceDraftId, dubVoice, ...settings } = all;
  return { settings, voices: { userVoices, selectedUserVoiceId, voiceDraftId, dubVoice } };
}

export function createSettingsStores(storage: Storage | null): SettingsStores {
  const restored = readSettings(storage);
  const initial = splitSettings(restored.settings);
  const settings = createStore<SettingsState>(initial.settings);
  const voices = createStore<VoiceState>(initial.voices);
  const write = () => writeSettings(storage, { ...settings.get(), ...voices.get() });
  return {
    settings,
    voices,
    proxyStored: restored.proxyStored,
    persist() {
      // The first write replaces what was stored with the restored, normalised values.
      write();
      const stops = [settings.subscribe(write), voices.subscribe(write)];
      return () => stops.forEach((stop) => stop());
    },
  };
}
