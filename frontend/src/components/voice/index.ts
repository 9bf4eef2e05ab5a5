export { SpeechLanguageSelect, VoiceSelect } from "./VoiceSelect";
export type { SpeechLanguageSelectProps, VoiceSelectProps } from "./VoiceSelect";
