export { SpeechPage } from "./SpeechPage";
