/** 视频提取字幕: subtitles from a video's own track or from its speech, and their AI tidy. */
import { AudioWaveform, Captions, FolderOpen, Sparkles } from "lucide-react";

import { FormField, PathField } from "@/components/form";
import {
  BilingualTidyCheckbox,
  EmbeddedTrackSelect,
  FlowIcon,
  PageFrame,
  Section,
} from "@/components/page";
import { Button } from "@/components/ui/button";
import { fileNameOf } from "@/lib/paths";
import { shallowEqual, useJob, useStudio, useSubtitle, useWorkspace } from "@/state";

import { LISTED_CUES, subtitleFileLine, textTracks, toolsUsable } from "./captionsRules";

export const TOOLS_MISSING_HINT = "需要先在设置 › 通用里一键安装 ffmpeg。";
export const FIRST_RECOGNITION_HINT =
  "第一次识别会下载约 466 MB 的模型，之后不用再下，也不消耗 AI tokens。";

export function CaptionsPage() {
  return (
    <PageFrame title="视频提取字幕" page="captions" readingNotice>
      <SourceSection />
      <ResultSection />
    </PageFrame>
  );
}

function SourceSection() {
  const { pickVideo, extractEmbedded, recognizeSpeech } = useStudio();
  const { busy, phase } = useJob((j) => ({ busy: j.busy, phase: j.progress.phase }), shallowEqual);
  const { sourceVideoPath, tools, speechReady } = useWorkspace(
    (w) => ({ sourceVideoPath: w.sourceVideoPath, tools: w.tools, speechReady: w.speechReady }),
    shallowEqual,
  );
  const usable = toolsUsable(tools);
  const withVideo = !busy && sourceVideoPath !== null && usable;
  return (
    <Section title="从视频得到字幕" icon={<Captions />}>
      <p className="text-sm text-muted-foreground">
        文件里如果带了字幕轨，直接提取。没有字幕轨时，听视频里的声音识别成 SRT。识别在本机完成。
      </p>
      <FormField label="视频">
        <PathField
          value={sourceVideoPath}
          placeholder="选择要提取字幕的视频"
          actionLabel="选择"
          onAction={() => void pickVideo()}
          disabled={busy}
        />
      </FormField>
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          variant="outline"
          disabled={!withVideo}
          title={sourceVideoPath === null ? "先选择视频" : undefined}
          onClick={() => void extractEmbedded()}
        >
          <FlowIcon spinning={busy && phase === "extract-subs"} icon={<Captions />} />
          提取内嵌字幕
        </Button>
        <Button
          type="button"
          disabled={!withVideo}
          title={sourceVideoPath === null ? "先选择视频" : undefined}
          onClick={() => void recognizeSpeech("video")}
        >
          <FlowIcon spinning={busy && phase === "transcribe"} icon={<AudioWaveform />} />
          识别视频声音
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={busy || !usable}
          onClick={() => void recognizeSpeech("audio")}
        >
          <FolderOpen />
          从音频识别
        </Button>
      </div>
      <TrackSelect />
      {tools !== null && !tools.ready ? (
        <p className="text-xs text-amber-700 dark:text-amber-400">{TOOLS_MISSING_HINT}</p>
      ) : null}
      {speechReady ? null : (
        <p className="text-xs text-muted-foreground">{FIRST_RECOGNITION_HINT}</p>
      )}
    </Section>
  );
}

/** The text tracks of the video, when there is a choice between them. */
function TrackSelect() {
  const tracks = textTracks(useWorkspace((w) => w.embeddedTracks));
  if (tracks.length <= 1) return null;
  return (
    <FormField label="字幕轨">
      <EmbeddedTrackSelect tracks={tracks} />
    </FormField>
  );
}

function ResultSection() {
  const { pickSrt, clearSrt, tidySubtitles } = useStudio();
  const { busy, phase } = useJob((j) => ({ busy: j.busy, phase: j.progress.phase }), shallowEqual);
  const { srtPath, subtitle } = useSubtitle(
    (s) => ({ srtPath: s.srtPath, subtitle: s.subtitle }),
    shallowEqual,
  );
  const cues = subtitle?.cues ?? [];
  return (
    <Section title="字幕结果" icon={<Captions />}>
      <FormField label="SRT">
        <PathField
          value={srtPath}
          placeholder="提取或识别后显示在这里"
          actionLabel="选择"
          onAction={() => void pickSrt()}
          onClear={clearSrt}
          disabled={busy}
        />
      </FormField>
      {srtPath !== null ? (
        <p data-slot="srt-file" className="truncate text-sm" title={srtPath}>
          {subtitleFileLine(fileNameOf(srtPath), subtitle)}
        </p>
      ) : null}
      {cues.length > 0 ? (
        <div
          data-slot="cue-preview"
          className="max-h-64 overflow-y-auto rounded-lg border border-border"
        >
          {/* Every row shares the columns; the time column grows to keep each time on one line. */}
          <ol className="grid grid-cols-[minmax(7.5rem,max-content)_minmax(0,1fr)] divide-y divide-border">
            {cues.slice(0, LISTED_CUES).map((cue, i) => (
              <li key={i} className="col-span-2 grid grid-cols-subgrid gap-3 px-3 py-2">
                <span className="text-xs whitespace-nowrap text-muted-foreground tabular-nums">
                  {cue.time}
                </span>
                <span className="text-sm break-words whitespace-pre-wrap">{cue.text}</span>
              </li>
            ))}
          </ol>
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">还没有字幕。</p>
      )}
      <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
        <Button
          type="button"
          variant="outline"
          disabled={busy || cues.length === 0}
          title={cues.length === 0 ? "先提取、识别或选择字幕" : undefined}
          onClick={() => void tidySubtitles()}
        >
          <FlowIcon spinning={busy && phase === "tidy"} icon={<Sparkles />} />
          翻译整理字幕
        </Button>
        <BilingualTidyCheckbox />
      </div>
    </Section>
  );
}
