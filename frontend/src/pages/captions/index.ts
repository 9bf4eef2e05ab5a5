export { CaptionsPage } from "./CaptionsPage";
