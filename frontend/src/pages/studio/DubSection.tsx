/** "配音": the sound track of the export, and the dub made from the subtitle or picked from a file. */
import { AudioLines, FileOutput, FolderOpen, FolderSearch } from "lucide-react";

import { FormField, OptionButtons } from "@/components/form";
import { FlowIcon, Section } from "@/components/page";
import { Button } from "@/components/ui/button";
import { VoiceSelect } from "@/components/voice";
import { DUB_BACKGROUND_OPTIONS, DUB_MODE_OPTIONS, type DubBackground } from "@/lib/options";
import { fileNameOf } from "@/lib/paths";
import { useJob, useSettings, useStudio, useWorkspace } from "@/state";

import type { StudioControls } from "./studioRules";

export const VOICE_MISSING_TEXT = "请先在设置中安装 OmniVoice。";
export const SEPARATOR_MISSING_TEXT = "去掉原人声需要先在 设置 → 语音模型 安装「人声分离」。";

/** What each background choice does, under the choices. */
const BACKGROUND_HINTS: Record<DubBackground, string> = {
  replace: "只保留配音，原视频的声音全部去掉。",
  duck: "保留原视频的音乐和音效：每句配音时压低约 18 dB，句子之间恢复原音量。",
  separate: "用人声分离模型去掉原视频里的说话声，音乐和音效保持原音量。",
};

export interface DubSectionProps {
  controls: StudioControls;
}

export function DubSection({ controls }: DubSectionProps) {
  const { setDubMode } = useStudio();
  const busy = useJob((j) => j.busy);
  const dubMode = useSettings((s) => s.dubMode);
  return (
    <Section title="配音" icon={<AudioLines />}>
      <FormField label="音轨">
        <OptionButtons
          value={dubMode}
          options={DUB_MODE_OPTIONS}
          onChange={setDubMode}
          disabled={busy}
        />
      </FormField>
      {dubMode === "subtitle" ? <SubtitleDub controls={controls} /> : null}
    </Section>
  );
}

function SubtitleDub({ controls }: DubSectionProps) {
  const studio = useStudio();
  const busy = useJob((j) => j.busy);
  const dubPreviewPath = useWorkspace((w) => w.dubPreviewPath);
  const voiceKnownMissing = useWorkspace((w) => w.omnivoice !== null && !w.omnivoice.installed);
  return (
    <div className="flex flex-col gap-4">
      <VoiceSelect label="配音音色" disabled={busy} />
      <BackgroundChoice />
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          variant="outline"
          disabled={!controls.dub.enabled}
          onClick={() => void studio.dubCurrent()}
        >
          <FlowIcon spinning={controls.dub.spinning} icon={<AudioLines />} />
          生成配音
        </Button>
        <Button
          type="button"
          disabled={!controls.dubAndExport.enabled}
          onClick={() => void studio.dubAndExportCurrent()}
        >
          <FlowIcon spinning={controls.dubAndExport.spinning} icon={<FileOutput />} />
          生成配音导出视频
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={busy}
          onClick={() => void studio.pickDubFile()}
        >
          <FolderOpen />
          选择配音
        </Button>
      </div>
      {dubPreviewPath ? (
        <FileLine
          path={dubPreviewPath}
          buttonLabel="显示配音文件"
          onReveal={() => void studio.reveal(dubPreviewPath)}
        />
      ) : null}
      {voiceKnownMissing ? (
        <p className="text-sm text-amber-700 dark:text-amber-400">{VOICE_MISSING_TEXT}</p>
      ) : null}
    </div>
  );
}

/** 背景声: what stays under the dubbed voice, stored with the other dub settings. */
export function BackgroundChoice() {
  const { setDubBackground } = useStudio();
  const busy = useJob((j) => j.busy);
  const background = useSettings((s) => s.dubBackground);
  const separatorMissing = useWorkspace(
    (w) => w.omnivoice !== null && w.omnivoice.installed && !w.omnivoice.separator,
  );
  return (
    <FormField
      label="背景声"
      hint={
        <>
          {BACKGROUND_HINTS[background]}
          {background === "separate" && separatorMissing ? (
            <span className="block text-amber-700 dark:text-amber-400">
              {SEPARATOR_MISSING_TEXT}
            </span>
          ) : null}
        </>
      }
    >
      <OptionButtons
        value={background}
        options={DUB_BACKGROUND_OPTIONS}
        onChange={setDubBackground}
        disabled={busy}
      />
    </FormField>
  );
}

/** A file's name (its full path as tooltip) and the button that shows it in its folder. */
export function FileLine({
  path,
  buttonLabel,
  onReveal,
}: {
  path: string;
  buttonLabel: string;
  onReveal: () => void;
}) {
  return (
    <div className="flex min-w-0 items-center gap-2 text-sm">
      <span className="min-w-0 flex-1 truncate" title={path}>
        {fileNameOf(path)}
      </span>
      <Button type="button" variant="outline" size="sm" onClick={onReveal}>
        <FolderSearch />
        {buttonLabel}
      </Button>
    </div>
  );
}
