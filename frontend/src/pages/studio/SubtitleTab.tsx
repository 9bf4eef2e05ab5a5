/** The "字幕" tab: where the subtitle comes from, and how it is burned in. */
import { AudioLines, Captions, Sparkles } from "lucide-react";

import {
  ColorPicker,
  FormField,
  OptionButtons,
  PathField,
  SliderRow,
  SwitchRow,
} from "@/components/form";
import { BilingualTidyCheckbox, EmbeddedTrackSelect, FlowIcon } from "@/components/page";
import { Button } from "@/components/ui/button";
import { NativeSelect } from "@/components/ui/native-select";
import { ALIGN_OPTIONS, FONTS, OUTLINE_COLOR_PRESETS, SUBTITLE_COLOR_PRESETS } from "@/lib/options";
import { shallowEqual, useJob, useSettings, useStudio, useSubtitle, useWorkspace } from "@/state";

import { hasSubtitles, type StudioControls } from "./studioRules";

export const SPEECH_HINT =
  "「识别字幕」听当前视频的声音并生成 SRT；「从音频识别」可以选择单独的音频。第一次会下载约 466 MB 的识别模型，之后在本机运行，不消耗 AI tokens。外语字幕生成后，再点「翻译整理字幕」译成中文。";

const FONT_OPTIONS = FONTS.map((f) => ({ value: f.id, label: f.label }));

export interface SubtitleTabProps {
  controls: StudioControls;
}

export function SubtitleTab({ controls }: SubtitleTabProps) {
  const studio = useStudio();
  const busy = useJob((j) => j.busy);
  const { srtPath, hasCues } = useSubtitle(
    (s) => ({ srtPath: s.srtPath, hasCues: (s.subtitle?.cues.length ?? 0) > 0 }),
    shallowEqual,
  );
  const speechReady = useWorkspace((w) => w.speechReady);

  return (
    <div className="flex flex-col gap-4">
      <FormField label="SRT 字幕">
        <PathField
          value={srtPath}
          placeholder="选择 .srt，从 YouTube 获取，或从视频提取"
          actionLabel="选择"
          onAction={() => void studio.pickSrt()}
          onClear={studio.clearSrt}
          disabled={busy}
        />
      </FormField>
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          variant="outline"
          disabled={!controls.fetchCaptions.enabled}
          onClick={() => void studio.fetchCaptions()}
        >
          <FlowIcon spinning={controls.fetchCaptions.spinning} icon={<Captions />} />
          获取字幕
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={!controls.extractEmbedded.enabled}
          onClick={() => void studio.extractEmbedded()}
        >
          <FlowIcon spinning={controls.extractEmbedded.spinning} icon={<Captions />} />
          从视频提取
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={!controls.recognizeVideo.enabled}
          onClick={() => void studio.recognizeSpeech("video")}
        >
          <FlowIcon spinning={controls.recognizeVideo.spinning} icon={<AudioLines />} />
          识别字幕
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={!controls.recognizeAudio.enabled}
          onClick={() => void studio.recognizeSpeech("audio")}
        >
          从音频识别
        </Button>
      </div>
      <EmbeddedTracks />
      <CaptionLanguageSelect controls={controls} />
      <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
        <Button
          type="button"
          variant="outline"
          disabled={!controls.tidy.enabled}
          onClick={() => void studio.tidySubtitles()}
        >
          <FlowIcon spinning={controls.tidy.spinning} icon={<Sparkles />} />
          翻译整理字幕
        </Button>
        <BilingualTidyCheckbox />
      </div>
      {speechReady ? null : <p className="text-xs text-muted-foreground">{SPEECH_HINT}</p>}
      {hasSubtitles(srtPath, hasCues) ? <SubtitleStyle busy={busy} /> : null}
    </div>
  );
}

/** The text tracks inside the video, when there is a choice between them. */
function EmbeddedTracks() {
  const tracks = useWorkspace((w) => w.embeddedTracks).filter((t) => t.text);
  if (tracks.length <= 1) return null;
  return <EmbeddedTrackSelect tracks={tracks} />;
}

/** The caption languages of the link, when the site offers more than one. */
function CaptionLanguageSelect({ controls }: SubtitleTabProps) {
  const { setCaptionLanguage, saveCaptions } = useStudio();
  const tracks = useWorkspace((w) => w.captionTracks);
  const language = useWorkspace((w) => w.captionLanguage);
  const busy = useJob((j) => j.busy);
  if (tracks.length <= 1) return null;
  return (
    <div className="flex flex-wrap items-center gap-2">
      <NativeSelect
        aria-label="字幕语言"
        className="min-w-48 flex-1"
        value={language}
        disabled={busy}
        onChange={(event) => {
          const value = event.target.value;
          setCaptionLanguage(value);
          void saveCaptions(value);
        }}
      >
        {language === "" ? <option value="" disabled hidden /> : null}
        {tracks.map((track) => (
          <option key={`${track.language}|${track.automatic}`} value={track.language}>
            {track.automatic ? `${track.name} · 自动` : track.name}
          </option>
        ))}
      </NativeSelect>
      <Button
        type="button"
        variant="outline"
        disabled={!controls.saveCaptions.enabled}
        onClick={() => void saveCaptions()}
      >
        保存所选语言
      </Button>
    </div>
  );
}

/** How the subtitle is burned in; shown while there is a subtitle. */
function SubtitleStyle({ busy }: { busy: boolean }) {
  const studio = useStudio();
  const s = useSettings(
    (v) => ({
      subtitleFont: v.subtitleFont,
      subtitleAlign: v.subtitleAlign,
      subtitleColor: v.subtitleColor,
      subtitleOutline: v.subtitleOutline,
      subtitleOutlineColor: v.subtitleOutlineColor,
      fontSize: v.fontSize,
      subtitleMargin: v.subtitleMargin,
      subtitleMarginLeft: v.subtitleMarginLeft,
      subtitleMarginRight: v.subtitleMarginRight,
    }),
    shallowEqual,
  );
  return (
    <div data-slot="subtitle-style" className="flex flex-col gap-4">
      <FormField label="字体">
        <OptionButtons
          value={s.subtitleFont}
          options={FONT_OPTIONS}
          onChange={studio.setSubtitleFont}
          disabled={busy}
        />
      </FormField>
      <FormField label="对齐">
        <OptionButtons
          value={s.subtitleAlign}
          options={ALIGN_OPTIONS}
          onChange={studio.setSubtitleAlign}
          disabled={busy}
        />
      </FormField>
      <FormField label="颜色">
        <ColorPicker
          value={s.subtitleColor}
          presets={SUBTITLE_COLOR_PRESETS}
          onChange={studio.setSubtitleColor}
          disabled={busy}
        />
      </FormField>
      <SwitchRow
        label="描边"
        checked={s.subtitleOutline}
        onCheckedChange={studio.setSubtitleOutline}
        disabled={busy}
      />
      {s.subtitleOutline ? (
        <FormField label="描边颜色">
          <ColorPicker
            value={s.subtitleOutlineColor}
            presets={OUTLINE_COLOR_PRESETS}
            onChange={studio.setSubtitleOutlineColor}
            disabled={busy}
          />
        </FormField>
      ) : null}
      <div className="grid gap-4 sm:grid-cols-2">
        <SliderRow
          label="字号"
          value={s.fontSize}
          min={14}
          max={48}
          onValueChange={studio.setFontSize}
          disabled={busy}
        />
        <SliderRow
          label="距底部"
          value={s.subtitleMargin}
          min={0}
          max={160}
          suffix=" px"
          onValueChange={studio.setSubtitleMargin}
          disabled={busy}
        />
        <SliderRow
          label="左边距"
          value={s.subtitleMarginLeft}
          min={0}
          max={160}
          suffix=" px"
          onValueChange={studio.setSubtitleMarginLeft}
          disabled={busy}
        />
        <SliderRow
          label="右边距"
          value={s.subtitleMarginRight}
          min={0}
          max={160}
          suffix=" px"
          onValueChange={studio.setSubtitleMarginRight}
          disabled={busy}
        />
      </div>
    </div>
  );
}
