export { BilingualTidyCheckbox } from "./BilingualTidyCheckbox";
export { CloseErrorButton } from "./CloseErrorButton";
export { ErrorBanner, Notice, PageFrame } from "./PageFrame";
export type { PageFrameProps } from "./PageFrame";
export { FlowIcon, Section } from "./Section";
export type { SectionProps } from "./Section";
export { EmbeddedTrackSelect } from "./EmbeddedTrackSelect";
export { PathText } from "./PathText";
export { ReadingNotice } from "./ReadingNotice";
