/** The user voices and the voice choice (the rules are in lib/voices). */
import { pickPath } from "@/lib/bridge";
import type { DubVoice } from "@/lib/types";
import * as voices from "@/lib/voices";

import type { StudioCore } from "./core";

const REFERENCE_AUDIO_FILTER = {
  name: "音频",
  extensions: ["wav", "mp3", "m4a", "aac", "flac", "ogg", "opus", "mp4", "mkv", "webm"],
};

const pickReferenceAudio = () =>
  pickPath({ title: "选择参考音频", filters: [REFERENCE_AUDIO_FILTER] });

export interface VoiceActions {
  setDubVoice(voice: DubVoice): void;
  /** Also chooses cloning. */
  setSelectedUserVoiceId(id: string): void;
  setVoiceDraftId(id: string): void;
  addUserVoice(): void;
  removeUserVoice(id: string): void;
  renameUserVoice(id: string, name: string): void;
  setVoiceRefText(text: string): void;
  setUserVoiceRefText(id: string, text: string): void;
  pickVoiceRef(): Promise<void>;
  pickUserVoiceFile(id: string): Promise<void>;
  /** A sample just recorded and saved, or picked. */
  acceptVoiceRef(path: string): void;
  clearUserVoice(id: string): void;
  clearVoiceRef(): void;
}

export function voiceActions(core: StudioCore): VoiceActions {
  const { updateVoices, runAction } = core;
  return {
    setDubVoice: (dubVoice) => updateVoices((v) => ({ ...v, dubVoice })),
    setSelectedUserVoiceId: (id) => updateVoices((v) => voices.selectUserVoice(v, id)),
    setVoiceDraftId: (voiceDraftId) => updateVoices((v) => ({ ...v, voiceDraftId })),
    addUserVoice: () => updateVoices((v) => voices.addUserVoice(v)),
    removeUserVoice: (id) => updateVoices((v) => voices.removeUserVoice(v, id)),
    renameUserVoice: (id, name) => updateVoices((v) => voices.renameUserVoice(v, id, name)),
    setVoiceRefText: (text) => updateVoices((v) => voices.setVoiceRefText(v, text)),
    setUserVoiceRefText: (id, text) => updateVoices((v) => voices.setUserVoiceRefText(v, id, text)),
    pickVoiceRef: () =>
      runAction(async () => {
        const path = await pickReferenceAudio();
        if (path) updateVoices((v) => voices.acceptVoiceRef(v, path));
      }),
    pickUserVoiceFile: (id) =>
      runAction(async () => {
        updateVoices((v) => voices.focusUserVoice(v, id));
        const path = await pickReferenceAudio();
        if (!path) return false;
        updateVoices((v) => voices.setUserVoiceFile(v, id, path));
      }, "pickUserVoiceFile"),
    acceptVoiceRef: (path) => updateVoices((v) => voices.acceptVoiceRef(v, path)),
    clearUserVoice: (id) => updateVoices((v) => voices.clearUserVoice(v, id)),
    clearVoiceRef: () => updateVoices((v) => voices.clearVoiceRef(v)),
  };
}
