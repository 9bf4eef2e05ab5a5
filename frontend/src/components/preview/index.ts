export { VideoPreview } from "./VideoPreview";
export type { VideoPreviewProps } from "./VideoPreview";
export { dubKindOf } from "./playbackRules";
export type { DubKind } from "./playbackRules";
export { WaveformStrip } from "./WaveformStrip";
