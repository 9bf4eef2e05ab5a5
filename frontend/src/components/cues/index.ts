export { CueListPanel } from "./CueListPanel";
