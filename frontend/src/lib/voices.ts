/** User voices (saved reference recordings for cloning) and the voice choice. */
import type { DubVoice } from "./types";

export interface UserVoice {
  id: string;
  name: string;
  /** The reference audio file; empty until a sample is recorded or picked. */
  path: string;
  /** What is said in the sample; may be empty. */
  refText: string;
}

export interface VoiceState {
  userVoices: UserVoice[];
  selectedUserVoiceId: string;
  voiceDraftId: string;
  dubVoice: DubVoice;
}

export const DEFAULT_VOICE_NAME = "我的声音";

/** What the user reads aloud for a recorded voice; a saved recording takes it as its reference text. */
export const voiceReferenceSentence = "大家好。今天我用平稳清楚的声音，把这段话完整地读出来。";

/** A random UUID (version 4); built by hand where randomUUID is missing (pages outside a secure context). */
export function newVoiceId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The voice picker's value: "user:" + id for a chosen clone voice, else the voice itself. */
export function voiceSelectValue(voice: DubVoice, userVoiceId: string): string {
  return voice === "clone" && userVoiceId !== "" ? `user:${userVoiceId}` : voice;
}

export function parseVoiceSelectValue(value: string): { voice: DubVoice; userVoiceId?: string } {
  if (value.startsWith("user:")) return { voice: "clone", userVoiceId: value.slice(5) };
  if (value === "male" || value === "female") return { voice: value };
  return { voice: "female" };
}

/** A user voice can speak once it has a recording. */
export function voiceReady(voice: UserVoice): boolean {
  return voice.path.trim() !== "";
}

/** What the voice picker shows: a built-in voice, or the chosen user voice (also one without a recording). */
export function currentVoiceSelectValue(state: VoiceState): string {
  const candidate = voiceSelectValue(state.dubVoice, state.selectedUserVoiceId);
  if (candidate === "female" || candidate === "male") return candidate;
  if (candidate.startsWith("user:")) {
    const id = candidate.slice(5);
    if (state.userVoices.some((v) => v.id === id)) return candidate;
  }
  if (state.dubVoice === "clone") {
    const ready = state.userVoices.find(voiceReady);
    if (ready) return `user:${ready.id}`;
  }
  return "female";
}

export interface VoiceSelectItem {
  value: string;
  label: string;
  /** A voice without a recording cannot be chosen. */
  disabled: boolean;
}

/** The built-in voices, then the user voices in list order. */
export function voiceSelectItems(
  builtIn: readonly { value: string; label: string }[],
  userVoices: readonly UserVoice[],
): VoiceSelectItem[] {
  return [
    ...builtIn.map((v) => ({ value: v.value, label: v.label, disabled: false })),
    ...userVoices.map((v) => ({
      value: `user:${v.id}`,
      label: voiceReady(v) ? v.name : `${v.name}（未配置录音）`,
      disabled: !voiceReady(v),
    })),
  ];
}

/** The reference audio and text to send for a clone voice, or null when it has no recording. */
export function cloneVoiceRef(
  voices: readonly UserVoice[],
  id: string,
): { path: string; refText: string } | null {
  const voice = voices.find((v) => v.id === id);
  if (!voice || voice.path.trim() === "") return null;
  return { path: voice.path.trim(), refText: voice.refText.trim() };
}

const isText = (v: unknown): v is string => typeof v === "string";
const notBlank = (v: unknown): v is string => isText(v) && v.trim() !== "";

/**
 * Restores the stored voices. Falls back to the single voice of older
 * versions (`voiceRefPath`, `voiceRefText`), then to no voices.
 */
export function restoreVoices(
  stored: Record<string, unknown>,
  newId: () => string = newVoiceId,
): Pick<VoiceState, "userVoices" | "selectedUserVoiceId" | "voiceDraftId"> {
  const list = Array.isArray(stored.userVoices) ? stored.userVoices : [];
  const kept: UserVoice[] = [];
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const v = item as Record<string, unknown>;
    if (notBlank(v.id) && notBlank(v.name) && isText(v.path) && isText(v.refText)) {
      kept.push({ id: v.id.trim(), name: v.name.trim(), path: v.path.trim(), refText: v.refText });
    }
  }
  if (kept.length > 0) {
    const pick = (id: unknown) => (isText(id) && kept.some((v) => v.id === id) ? id : kept[0].id);
    return {
      userVoices: kept,
      selectedUserVoiceId: pick(stored.selectedUserVoiceId),
      voiceDraftId: pick(stored.voiceDraftId),
    };
  }
  if (notBlank(stored.voiceRefPath)) {
    const voice: UserVoice = {
      id: newId(),
      name: DEFAULT_VOICE_NAME,
      path: stored.voiceRefPath.trim(),
      refText: isText(stored.voiceRefText) ? stored.voiceRefText : "",
    };
    return { userVoices: [voice], selectedUserVoiceId: voice.id, voiceDraftId: voice.id };
  }
  return { userVoices: [], selectedUserVoiceId: "", voiceDraftId: "" };
}

/**
 * Appends a voice to be recorded. It becomes the draft and the chosen voice,
 * and cloning is chosen: until it has audio the pickers say so, point to the
 * voice settings and keep the dub and speech buttons disabled.
 */
export function addUserVoice(state: VoiceState, newId: () => string = newVoiceId): VoiceState {
  const count = state.userVoices.length;
  const voice: UserVoice = {
    id: newId(),
    name: count === 0 ? DEFAULT_VOICE_NAME : `${DEFAULT_VOICE_NAME} ${count + 1}`,
    path: "",
    refText: "",
  };
  return {
    userVoices: [...state.userVoices, voice],
    selectedUserVoiceId: voice.id,
    voiceDraftId: voice.id,
    dubVoice: "clone",
  };
}

/**
 * Removes a voice; a selection or draft on it moves to the first voice left
 * (none when the list is empty). The voice kind stays: cloning with no voice
 * to clone is shown as such, not swapped silently for a built-in voice.
 */
export function removeUserVoice(state: VoiceState, id: string): VoiceState {
  const userVoices = state.userVoices.filter((v) => v.id !== id);
  const fallback = userVoices[0]?.id ?? "";
  const keep = (current: string) => (current === id ? fallback : current);
  return {
    ...state,
    userVoices,
    selectedUserVoiceId: keep(state.selectedUserVoiceId),
    voiceDraftId: keep(state.voiceDraftId),
  };
}

function updateVoice(state: VoiceState, id: string, change: Partial<UserVoice>): VoiceState {
  if (!state.userVoices.some((v) => v.id === id)) return state;
  return {
    ...state,
    userVoices: state.userVoices.map((v) => (v.id === id ? { ...v, ...change } : v)),
  };
}

/**
 * Renames a voice. A blank name is refused (the voice keeps its name): the
 * stored list only keeps named voices, so a blank one would be lost with its
 * recording at the next start.
 */
export function renameUserVoice(state: VoiceState, id: string, name: string): VoiceState {
  if (name.trim() === "") return state;
  return updateVoice(state, id, { name });
}

export function setUserVoiceRefText(state: VoiceState, id: string, refText: string): VoiceState {
  return updateVoice(state, id, { refText });
}

/** Sets the reference text of the draft voice, when there is one. */
export function setVoiceRefText(state: VoiceState, refText: string): VoiceState {
  return updateVoice(state, state.voiceDraftId, { refText });
}

/**
 * A voice with new reference audio. What was said in audio it replaces no
 * longer matches, and the voice environment would clone with the wrong
 * transcript, so that text goes (an empty text lets the model transcribe the
 * new audio itself). A text typed while the voice had no audio stays.
 */
function withAudio(voice: UserVoice, path: string): UserVoice {
  const before = voice.path.trim();
  const replaced = before !== "" && before !== path.trim();
  return { ...voice, path, refText: replaced ? "" : voice.refText };
}

/** A sample just recorded or picked becomes the reference of the draft voice (creating one when there is none). */
export function acceptVoiceRef(
  state: VoiceState,
  path: string,
  newId: () => string = newVoiceId,
): VoiceState {
  let userVoices: UserVoice[];
  let id: string;
  if (state.userVoices.some((v) => v.id === state.voiceDraftId)) {
    id = state.voiceDraftId;
    userVoices = state.userVoices.map((v) => (v.id === id ? withAudio(v, path) : v));
  } else if (state.userVoices.length === 0) {
    id = newId();
    userVoices = [{ id, name: DEFAULT_VOICE_NAME, path, refText: "" }];
  } else {
    id = state.userVoices[0].id;
    userVoices = state.userVoices.map((v, i) => (i === 0 ? withAudio(v, path) : v));
  }
  return { userVoices, voiceDraftId: id, selectedUserVoiceId: id, dubVoice: "clone" };
}

const listed = (state: VoiceState, id: string) => state.userVoices.some((v) => v.id === id);

/** Makes a voice the draft and the chosen one (before its file dialog opens). */
export function focusUserVoice(state: VoiceState, id: string): VoiceState {
  if (!listed(state, id)) return state;
  return { ...state, voiceDraftId: id, selectedUserVoiceId: id };
}

/** A picked file becomes that voice's reference; the voice is the chosen clone voice. */
export function setUserVoiceFile(state: VoiceState, id: string, path: string): VoiceState {
  if (!listed(state, id)) return state;
  return {
    ...state,
    userVoices: state.userVoices.map((v) => (v.id === id ? withAudio(v, path) : v)),
    selectedUserVoiceId: id,
    dubVoice: "clone",
  };
}

/** Empties a voice's audio and text; the voice and the choice stay. */
export function clearUserVoice(state: VoiceState, id: string): VoiceState {
  return updateVoice(state, id, { path: "", refText: "" });
}

export function clearVoiceRef(state: VoiceState): VoiceState {
  return clearUserVoice(state, state.voiceDraftId);
}

/**
 * Chooses a user voice: it becomes selected and cloning is chosen. An id not
 * in the list changes nothing, so the choice never names a voice that is gone.
 */
export function selectUserVoice(state: VoiceState, id: string): VoiceState {
  if (!listed(state, id)) return state;
  return { ...state, selectedUserVoiceId: id, dubVoice: "clone" };
}
