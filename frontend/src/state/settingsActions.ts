/** Navigation and the plain setters of the stored settings and the working state. */
import type {
  DubBackground,
  DubMode,
  FontId,
  LogoPosition,
  Quality,
  SpeechLanguage,
  SubtitleAlign,
  SubtitleMode,
} from "@/lib/options";

import type { CueLimits } from "@/lib/readingSpeed";

import type { StudioCore } from "./core";
import type { SettingsState } from "./settingsStore";
import type { SettingsSection, StudioPage } from "./workspace";

export interface SettingsActions {
  setPage(page: StudioPage): void;
  openSettings(section: SettingsSection): void;
  /** A new link also empties the listed tracks and the chosen language. */
  setUrl(url: string): void;
  setCaptionLanguage(language: string): void;
  setQuality(quality: Quality): void;
  setProxy(proxy: string): void;
  setProxyEnabled(enabled: boolean): void;
  setDubMode(mode: DubMode): void;
  setDubBackground(background: DubBackground): void;
  setLogoEnabled(enabled: boolean): void;
  setFontSize(value: number): void;
  setSubtitleMargin(value: number): void;
  setSubtitleMarginLeft(value: number): void;
  setSubtitleMarginRight(value: number): void;
  setSubtitleFont(value: FontId): void;
  setSubtitleAlign(value: SubtitleAlign): void;
  setSubtitleColor(value: string): void;
  setSubtitleOutline(value: boolean): void;
  setSubtitleOutlineColor(value: string): void;
  setLogoPosition(value: LogoPosition): void;
  setLogoWidth(value: number): void;
  setLogoOpacity(value: number): void;
  setLogoMargin(value: number): void;
  setLogoColor(value: string | null): void;
  setSubtitleMode(value: SubtitleMode): void;
  setTidyBilingual(value: boolean): void;
  /** One limit of the cue rows' reading checks. */
  setCueLimit(key: keyof CueLimits, value: number): void;
  setSpeechText(text: string): void;
  setSpeechLanguage(language: SpeechLanguage): void;
  clearSpeechOutputDir(): void;
}

export function settingsActions(core: StudioCore): SettingsActions {
  const { patch, updateSettings } = core;
  const setter =
    <K extends keyof SettingsState>(key: K) =>
    (value: SettingsState[K]) =>
      updateSettings({ [key]: value } as Partial<SettingsState>);
  return {
    setPage: (page) => patch({ page }),
    openSettings: (settingsSection) => patch({ settingsSection, page: "settings" }),
    setUrl: (url) => patch({ url, captionTracks: [], captionLanguage: "" }),
    setCaptionLanguage: (captionLanguage) => patch({ captionLanguage }),
    setQuality: setter("quality"),
    // A changed proxy makes the last test's answer stale.
    setProxy(proxy) {
      updateSettings({ proxy });
      patch({ proxyTest: null });
    },
    setProxyEnabled(proxyEnabled) {
      updateSettings({ proxyEnabled });
      patch({ proxyTest: null });
    },
    setDubMode: setter("dubMode"),
    setDubBackground: setter("dubBackground"),
    setLogoEnabled: setter("logoEnabled"),
    setFontSize: setter("fontSize"),
    setSubtitleMargin: setter("subtitleMargin"),
    setSubtitleMarginLeft: setter("subtitleMarginLeft"),
    setSubtitleMarginRight: setter("subtitleMarginRight"),
    setSubtitleFont: setter("subtitleFont"),
    setSubtitleAlign: setter("subtitleAlign"),
    setSubtitleColor: setter("subtitleColor"),
    setSubtitleOutline: setter("subtitleOutline"),
    setSubtitleOutlineColor: setter("subtitleOutlineColor"),
    setLogoPosition: setter("logoPosition"),
    setLogoWidth: setter("logoWidth"),
    setLogoOpacity: setter("logoOpacity"),
    setLogoMargin: setter("logoMargin"),
    setLogoColor: setter("logoColor"),
    setSubtitleMode: setter("subtitleMode"),
    setTidyBilingual: setter("tidyBilingual"),
    setCueLimit: (key, value) =>
      updateSettings((s) => ({ cueLimits: { ...s.cueLimits, [key]: value } })),
    setSpeechText: (speechText) => patch({ speechText }),
    setSpeechLanguage: setter("speechLanguage"),
    clearSpeechOutputDir: () => updateSettings({ speechOutputDir: null }),
  };
}
