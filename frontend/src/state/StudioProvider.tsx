/**
 * The page's one store of client state: the stored settings, the working
 * state of the current video, subtitle, dub and speech, the job flags and the
 * progress of the running job.
 */
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { bridge, errorText, isDesktop, listenJobProgress, pickPath } from "@/lib/bridge";
import type {
  DubMode,
  FontId,
  LogoPosition,
  Quality,
  SpeechLanguage,
  SubtitleAlign,
} from "@/lib/options";
import { defaultExportPathFor, type ExportAudio } from "@/lib/paths";
import { appendProgressMessage } from "@/lib/progressLog";
import { readSettings, writeSettings, type StoredSettings } from "@/lib/settings";
import type {
  CaptionTrack,
  DubVoice,
  EmbeddedSubtitleTrack,
  JobProgress,
  OmnivoiceStatus,
  ProxyTestResult,
  ToolStatus,
} from "@/lib/types";
import * as voices from "@/lib/voices";
import type { UserVoice, VoiceState } from "@/lib/voices";

import { useSubtitleEditor, type SubtitleEditor } from "./useSubtitleEditor";

export type StudioPage = "studio" | "captions" | "speech" | "settings";
export type SettingsSection = "general" | "tools" | "voice" | "account";
export type DubOutput = "dub" | "dub-export" | "speech";

export interface StudioVideo {
  title: string;
  /** null while a download runs. */
  path: string | null;
  duration: number | null;
  width: number | null;
  height: number | null;
  bytes: number | null;
  thumbnail: string | null;
  /** The site's video id; empty for a local file. */
  videoId: string;
}

/** The working state: not stored, fresh at every start. */
export interface WorkingState {
  page: StudioPage;
  settingsSection: SettingsSection;
  url: string;
  captionTracks: CaptionTrack[];
  /** The language chosen among the tracks of the current link. */
  captionLanguage: string;
  embeddedTracks: EmbeddedSubtitleTrack[];
  embeddedIndex: number | null;
  speechReady: boolean;
  proxyTesting: boolean;
  proxyTest: ProxyTestResult | null;
  tools: ToolStatus | null;
  toolsError: string | null;
  omnivoice: OmnivoiceStatus | null;
  video: StudioVideo | null;
  sourceVideoPath: string | null;
  dubPreviewPath: string | null;
  exportAudio: ExportAudio;
  exportPath: string | null;
  exportedPath: string | null;
  logoPreview: string | null;
  dubOutput: DubOutput | null;
  speechText: string;
  speechResult: string | null;
  speechRevision: number;
  busy: boolean;
  jobPaused: boolean;
  pipeline: boolean;
  progress: JobProgress;
  error: string | null;
  notice: string | null;
  log: readonly string[];
}

export const IDLE_PROGRESS: JobProgress = { phase: "idle", percent: null, message: "" };

export const INITIAL_WORKING_STATE: WorkingState = {
  page: "studio",
  settingsSection: "general",
  url: "",
  captionTracks: [],
  captionLanguage: "",
  embeddedTracks: [],
  embeddedIndex: null,
  speechReady: false,
  proxyTesting: false,
  proxyTest: null,
  tools: null,
  toolsError: null,
  omnivoice: null,
  video: null,
  sourceVideoPath: null,
  dubPreviewPath: null,
  exportAudio: "original",
  exportPath: null,
  exportedPath: null,
  logoPreview: null,
  dubOutput: null,
  speechText: "",
  speechResult: null,
  speechRevision: 0,
  busy: false,
  jobPaused: false,
  pipeline: false,
  progress: IDLE_PROGRESS,
  error: null,
  notice: null,
  log: [],
};

const REFERENCE_AUDIO_FILTER = {
  name: "音频",
  extensions: ["wav", "mp3", "m4a", "aac", "flac", "ogg", "opus", "mp4", "mkv", "webm"],
};

type Patch = Partial<WorkingState> | ((state: WorkingState) => Partial<WorkingState>);

export interface StudioValue
  extends
    Omit<WorkingState, "captionLanguage">,
    Omit<
      StoredSettings,
      "captionLanguage" | "userVoices" | "selectedUserVoiceId" | "voiceDraftId" | "dubVoice"
    >,
    Omit<SubtitleEditor, "dropSubtitle"> {
  /** The stored settings as one record (the language of the caption track saved last is `storedCaptionLanguage`). */
  settings: StoredSettings;
  storedCaptionLanguage: string;
  captionLanguage: string;

  setPage(page: StudioPage): void;
  openSettings(section: SettingsSection): void;
  setUrl(url: string): void;
  setCaptionLanguage(language: string): void;
  setQuality(quality: Quality): void;
  setProxy(proxy: string): void;
  setProxyEnabled(enabled: boolean): void;

  dubVoice: DubVoice;
  setDubVoice(voice: DubVoice): void;
  setDubMode(mode: DubMode): void;
  userVoices: UserVoice[];
  selectedUserVoiceId: string;
  setSelectedUserVoiceId(id: string): void;
  voiceDraftId: string;
  setVoiceDraftId(id: string): void;
  addUserVoice(): void;
  removeUserVoice(id: string): void;
  renameUserVoice(id: string, name: string): void;
  voiceRefPath: string | null;
  voiceRefText: string;
  setVoiceRefText(text: string): void;
  setUserVoiceRefText(id: string, text: string): void;
  pickVoiceRef(): Promise<void>;
  pickUserVoiceFile(id: string): Promise<void>;
  acceptVoiceRef(path: string): void;
  clearUserVoice(id: string): void;
  clearVoiceRef(): void;
  activeCloneVoice: UserVoice | null;

  setExportAudio(audio: ExportAudio): void;
  pickSrt(): Promise<void>;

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
  clearLogo(): Promise<void>;

  setSpeechText(text: string): void;
  setSpeechLanguage(language: SpeechLanguage): void;
  clearSpeechOutputDir(): void;
  speechSaveDir: string;

  clearError(): void;
}

const StudioContext = createContext<StudioValue | null>(null);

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

function pickVoiceState(s: StoredSettings): VoiceState {
  return {
    userVoices: s.userVoices,
    selectedUserVoiceId: s.selectedUserVoiceId,
    voiceDraftId: s.voiceDraftId,
    dubVoice: s.dubVoice,
  };
}

export function StudioProvider({ children, storage }: StudioProviderProps) {
  const store = useMemo(() => (storage === undefined ? defaultStorage() : storage), [storage]);
  const [restored] = useState(() => readSettings(store));
  const [settings, setSettings] = useState<StoredSettings>(restored.settings);
  const [working, setWorking] = useState<WorkingState>(INITIAL_WORKING_STATE);

  const patch = useCallback((change: Patch) => {
    setWorking((state) => ({
      ...state,
      ...(typeof change === "function" ? change(state) : change),
    }));
  }, []);
  const updateSettings = useCallback(
    (change: Partial<StoredSettings> | ((s: StoredSettings) => Partial<StoredSettings>)) => {
      setSettings((s) => ({ ...s, ...(typeof change === "function" ? change(s) : change) }));
    },
    [],
  );
  const updateVoices = useCallback(
    (op: (v: VoiceState) => VoiceState) => updateSettings((s) => op(pickVoiceState(s))),
    [updateSettings],
  );
  const reportError = useCallback((text: string) => patch({ error: text }), [patch]);
  const runAction = useCallback(
    async (action: () => Promise<void>) => {
      try {
        await action();
      } catch (error) {
        reportError(errorText(error));
      }
    },
    [reportError],
  );

  const editor = useSubtitleEditor(reportError);

  // The whole record is written after the first display and after every change,
  // so restored (normalised) values replace what was stored.
  useEffect(() => {
    writeSettings(store, settings);
  }, [store, settings]);

  const alive = useRef(true);
  const logoRequest = useRef(0);

  const loadLogoPreview = useCallback(
    async (path: string) => {
      const number = ++logoRequest.current;
      try {
        const answer = await bridge.previewLogo(path);
        if (alive.current && number === logoRequest.current) {
          patch({ logoPreview: `data:image/png;base64,${answer.pngBase64}` });
        }
      } catch (error) {
        if (alive.current && number === logoRequest.current) patch({ logoPreview: null });
        throw error;
      }
    },
    [patch],
  );

  // Start-up: only inside the desktop window; the calls run side by side and
  // each answer sets only its own members.
  const initialSvgPath = useRef(restored.settings.svgPath);
  useEffect(() => {
    alive.current = true;
    // Each run of this effect drops its own late answers once it is cleaned up.
    let active = true;
    const cleanup = () => {
      active = false;
      alive.current = false;
    };
    if (!isDesktop()) return cleanup;
    loadLogoPreview(initialSvgPath.current ?? "").catch(() => {});
    bridge.toolStatus().then(
      (tools) => {
        if (!active) return;
        patch({ tools });
        updateSettings((s) => {
          const next: Partial<StoredSettings> = {};
          if (s.outputDir === "") next.outputDir = tools.outputDir;
          if (!restored.proxyStored && tools.systemProxy && s.proxy.trim() === "") {
            next.proxy = tools.systemProxy;
          }
          return next;
        });
      },
      (error: unknown) => {
        if (active) patch({ toolsError: errorText(error) });
      },
    );
    bridge.omnivoiceStatus().then(
      (omnivoice) => active && patch({ omnivoice }),
      () => active && patch({ omnivoice: null }),
    );
    bridge.transcribeStatus().then(
      (answer) => active && patch({ speechReady: answer.ready === true }),
      () => active && patch({ speechReady: false }),
    );
    const unlisten = listenJobProgress((progress) => {
      patch((state) => ({
        progress,
        log: appendProgressMessage(state.log, progress.message),
      }));
    });
    return () => {
      cleanup();
      unlisten();
    };
  }, [loadLogoPreview, patch, updateSettings, restored.proxyStored]);

  const value = useMemo<StudioValue>(() => {
    const voiceState = pickVoiceState(settings);
    const draft = settings.userVoices.find((v) => v.id === settings.voiceDraftId);
    const selected = settings.userVoices.find((v) => v.id === settings.selectedUserVoiceId);
    const setter =
      <K extends keyof StoredSettings>(key: K) =>
      (v: StoredSettings[K]) =>
        updateSettings({ [key]: v } as Partial<StoredSettings>);

    return {
      ...working,
      ...settings,
      ...editor,
      settings,
      storedCaptionLanguage: settings.captionLanguage,
      captionLanguage: working.captionLanguage,
      dubVoice: voiceState.dubVoice,

      setPage: (page) => patch({ page }),
      openSettings: (settingsSection) => patch({ settingsSection, page: "settings" }),
      setUrl: (url) => patch({ url, captionTracks: [], captionLanguage: "" }),
      setCaptionLanguage: (captionLanguage) => patch({ captionLanguage }),
      setQuality: setter("quality"),
      setProxy: (proxy) => {
        updateSettings({ proxy });
        patch({ proxyTest: null });
      },
      setProxyEnabled: (proxyEnabled) => {
        updateSettings({ proxyEnabled });
        patch({ proxyTest: null });
      },

      setDubVoice: setter("dubVoice"),
      setDubMode: setter("dubMode"),
      setSelectedUserVoiceId: (id) => updateVoices((v) => voices.selectUserVoice(v, id)),
      setVoiceDraftId: setter("voiceDraftId"),
      addUserVoice: () => updateVoices((v) => voices.addUserVoice(v)),
      removeUserVoice: (id) => updateVoices((v) => voices.removeUserVoice(v, id)),
      renameUserVoice: (id, name) => updateVoices((v) => voices.renameUserVoice(v, id, name)),
      voiceRefPath: draft && draft.path.trim() !== "" ? draft.path : null,
      voiceRefText: draft?.refText ?? "",
      setVoiceRefText: (text) => updateVoices((v) => voices.setVoiceRefText(v, text)),
      setUserVoiceRefText: (id, text) =>
        updateVoices((v) => voices.setUserVoiceRefText(v, id, text)),
      pickVoiceRef: () =>
        runAction(async () => {
          const path = await pickPath({ title: "选择参考音频", filters: [REFERENCE_AUDIO_FILTER] });
          if (path) updateVoices((v) => voices.acceptVoiceRef(v, path));
        }),
      pickUserVoiceFile: (id) =>
        runAction(async () => {
          updateVoices((v) => voices.focusUserVoice(v, id));
          const path = await pickPath({ title: "选择参考音频", filters: [REFERENCE_AUDIO_FILTER] });
          if (path) updateVoices((v) => voices.setUserVoiceFile(v, id, path));
        }),
      acceptVoiceRef: (path) => updateVoices((v) => voices.acceptVoiceRef(v, path)),
      clearUserVoice: (id) => updateVoices((v) => voices.clearUserVoice(v, id)),
      clearVoiceRef: () => updateVoices((v) => voices.clearVoiceRef(v)),
      activeCloneVoice: selected && selected.path.trim() !== "" ? selected : null,

      setExportAudio: (exportAudio) =>
        patch((state) => {
          const videoPath = state.sourceVideoPath ?? state.video?.path ?? null;
          return videoPath
            ? {
                exportAudio,
                exportPath: defaultExportPathFor(state.exportPath, videoPath, exportAudio),
              }
            : { exportAudio };
        }),
      pickSrt: () =>
        runAction(async () => {
          const path = await pickPath({
            title: "选择字幕",
            filters: [{ name: "SRT 字幕", extensions: ["srt"] }],
          });
          if (!path) return;
          try {
            await editor.loadSubtitle(path);
          } catch (error) {
            editor.dropSubtitle();
            throw error;
          }
        }),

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
      clearLogo: async () => {
        updateSettings({ svgPath: null });
        await loadLogoPreview("").catch(() => {});
      },

      setSpeechText: (speechText) => patch({ speechText }),
      setSpeechLanguage: setter("speechLanguage"),
      clearSpeechOutputDir: () => updateSettings({ speechOutputDir: null }),
      speechSaveDir: settings.speechOutputDir ?? settings.outputDir,

      clearError: () => patch({ error: null }),
    };
  }, [working, settings, editor, patch, updateSettings, updateVoices, runAction, loadLogoPreview]);

  return <StudioContext.Provider value={value}>{children}</StudioContext.Provider>;
}

export function useStudio(): StudioValue {
  const value = useContext(StudioContext);
  if (!value) throw new Error("useStudio 必须在 StudioProvider 内使用");
  return value;
}
