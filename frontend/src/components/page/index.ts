export { ErrorBanner, Notice, PageFrame } from "./PageFrame";
export type { PageFrameProps } from "./PageFrame";
