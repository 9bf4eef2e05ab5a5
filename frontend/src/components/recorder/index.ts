export { VoiceRecorder, RECORDER_MAX_SECONDS, PLAYBACK_FAILED_TEXT } from "./VoiceRecorder";
export { recordVoice, RECORDER_TEXTS } from "./recordVoice";
export type { RecordOptions, RecordingHandle } from "./recordVoice";
export { blobToBase64, encodeWav } from "./wav";
