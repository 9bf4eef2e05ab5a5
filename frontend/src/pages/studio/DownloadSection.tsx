/** "下载视频": the link, the quality, the three ways to a video, and the video itself with its player. */
import { Clapperboard, Download, FolderOpen, FolderSearch, Zap } from "lucide-react";
import { useState, type FormEvent } from "react";

import { FormField, OptionButtons, TextInput } from "@/components/form";
import { FlowIcon, Section } from "@/components/page";
import { dubKindOf, VideoPreview, WaveformStrip } from "@/components/preview";
import { Button } from "@/components/ui/button";
import { assetUrl } from "@/lib/bridge";
import { QUALITY_OPTIONS } from "@/lib/options";
import { fileNameOf } from "@/lib/paths";
import { selectCurrentVideoPath, useJob, useSettings, useStudio, useWorkspace } from "@/state";

import {
  dubPreviewFor,
  previewErrorCount,
  PREVIEW_TRIES,
  QUALITY_HINTS,
  videoSummary,
  withPreviewError,
  type PreviewErrors,
  type StudioControls,
} from "./studioRules";

export const NO_VIDEO_TEXT =
  "粘贴一个视频链接后开始下载。也可以直接选择本机上的视频，只做字幕和 Logo。";
export const UNPLAYABLE_TEXT = "窗口里暂时放不了这个文件，导出仍然可以使用。";
const LINK_PLACEHOLDER = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

export interface DownloadSectionProps {
  controls: StudioControls;
}

export function DownloadSection({ controls }: DownloadSectionProps) {
  const studio = useStudio();
  const url = useWorkspace((w) => w.url);
  const quality = useSettings((s) => s.quality);
  const busy = useJob((j) => j.busy);

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (controls.download.enabled) void studio.download();
  };

  return (
    <Section title="下载视频" icon={<Clapperboard />}>
      <form className="flex flex-col gap-4" onSubmit={onSubmit}>
        <FormField label="YouTube 链接">
          <TextInput
            value={url}
            placeholder={LINK_PLACEHOLDER}
            spellCheck={false}
            autoComplete="off"
            disabled={busy}
            onChange={(event) => studio.setUrl(event.target.value)}
          />
        </FormField>
        <FormField label="清晰度" hint={QUALITY_HINTS[quality]}>
          <OptionButtons
            value={quality}
            options={QUALITY_OPTIONS}
            onChange={studio.setQuality}
            disabled={busy}
          />
        </FormField>
        <div className="flex flex-wrap gap-2">
          <Button type="submit" disabled={!controls.download.enabled}>
            <FlowIcon spinning={controls.download.spinning} icon={<Download />} />
            下载高清视频
          </Button>
          <Button
            type="button"
            variant="outline"
            disabled={!controls.pickVideo.enabled}
            onClick={() => void studio.pickVideo()}
          >
            <FolderOpen />
            选择本地视频
          </Button>
          <Button
            type="button"
            disabled={!controls.processCurrent.enabled}
            onClick={() => void studio.processCurrent()}
          >
            <FlowIcon spinning={controls.processCurrent.spinning} icon={<Zap />} />
            一键处理
          </Button>
        </div>
      </form>
      <CurrentVideo />
    </Section>
  );
}

/** The video under the form: its title, figures, file, picture or player, and the way to its folder. */
function CurrentVideo() {
  const { reveal } = useStudio();
  const video = useWorkspace((w) => w.video);
  const path = useWorkspace(selectCurrentVideoPath);
  const dubPreviewPath = useWorkspace((w) => w.dubPreviewPath);
  // The errors of the last load that failed, for as long as the page is shown.
  const [errors, setErrors] = useState<PreviewErrors | null>(null);

  if (!video) return <p className="text-sm text-muted-foreground">{NO_VIDEO_TEXT}</p>;

  const errorCount = path ? previewErrorCount(errors, path, video) : 0;
  const failed = errorCount >= PREVIEW_TRIES;

  const src = assetUrl(path);
  const dubPath = dubPreviewFor(dubPreviewPath, path);
  const summary = videoSummary(video);
  return (
    <div data-slot="current-video" className="flex flex-col gap-2">
      <h3 className="text-sm font-medium break-words">{video.title}</h3>
      {summary ? (
        <p data-slot="video-summary" className="text-xs text-muted-foreground">
          {summary}
        </p>
      ) : null}
      {path ? (
        <p className="truncate text-xs text-muted-foreground" title={path}>
          {fileNameOf(path)}
        </p>
      ) : null}
      {video.thumbnail && !src ? (
        <div className="aspect-video w-full overflow-hidden rounded-lg bg-muted">
          <img src={video.thumbnail} alt="" className="size-full object-cover" />
        </div>
      ) : null}
      {src && path && !failed ? (
        <VideoPreview
          // A retry is a new preview with a new media element, as a new path is.
          key={`${errorCount}:${path}`}
          src={src}
          dubSrc={assetUrl(dubPath)}
          dubFile={dubPath}
          dubKind={dubPath ? dubKindOf(dubPath) : null}
          onError={() => setErrors((old) => withPreviewError(old, path, video))}
        />
      ) : null}
      {/* The sound is read by the back end: it shows even when the window cannot play the video. */}
      {src && path ? <WaveformStrip path={path} /> : null}
      {path && failed ? (
        <p className="rounded-lg border border-dashed border-border px-3 py-6 text-center text-sm text-muted-foreground">
          {UNPLAYABLE_TEXT}
        </p>
      ) : null}
      {path ? (
        <div>
          <Button type="button" variant="outline" size="sm" onClick={() => void reveal(path)}>
            <FolderSearch />
            在文件夹中显示
          </Button>
        </div>
      ) : null}
    </div>
  );
}
