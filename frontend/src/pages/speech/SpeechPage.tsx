/** 文本转语音: typed text read aloud with the local voices into one MP3. */
import { AudioWaveform, FolderOpen } from "lucide-react";
import { useDeferredValue, useEffect, useMemo, useRef } from "react";

import { FormField, PathField, TextArea } from "@/components/form";
import { FlowIcon, PageFrame, Section } from "@/components/page";
import { Button } from "@/components/ui/button";
import { SpeechLanguageSelect, VoiceSelect } from "@/components/voice";
import { assetUrl } from "@/lib/bridge";
import { fileNameOf } from "@/lib/paths";
import {
  selectActiveCloneVoice,
  selectSpeechSaveDir,
  shallowEqual,
  useJob,
  useSettings,
  useStudio,
  useVoices,
  useWorkspace,
} from "@/state";

import { speakBlockedReason, speechSummary, speechTextFigures } from "./speechRules";

const BUSY_HINT = "正在处理任务，完成后再试";

export function SpeechPage() {
  return (
    <PageFrame title="文本转语音" page="speech">
      <TextSection />
      <ResultSection />
    </PageFrame>
  );
}

/** True while this page's own MP3 is being made. */
const speaking = (j: { busy: boolean; dubOutput: string | null; progress: { phase: string } }) =>
  j.busy && j.dubOutput === "speech" && j.progress.phase === "omnivoice";

function TextSection() {
  const { setSpeechText, pickSpeechOutputDir, clearSpeechOutputDir, speakCurrent, openSettings } =
    useStudio();
  const { busy, running } = useJob((j) => ({ busy: j.busy, running: speaking(j) }), shallowEqual);
  const { speechText, installed } = useWorkspace(
    (w) => ({ speechText: w.speechText, installed: w.omnivoice?.installed === true }),
    shallowEqual,
  );
  const { saveDir, ownFolder } = useSettings(
    (s) => ({ saveDir: selectSpeechSaveDir(s), ownFolder: s.speechOutputDir !== null }),
    shallowEqual,
  );
  const cloneVoiceMissing = useVoices(
    (v) => v.dubVoice === "clone" && selectActiveCloneVoice(v) === null,
  );
  // Counted and split once per change of the text, and behind the typing: a
  // keystroke in a long text shows at once, the count follows when the page
  // is idle. 生成 MP3 checks the text itself again when clicked.
  const countedText = useDeferredValue(speechText);
  const figures = useMemo(() => speechTextFigures(countedText), [countedText]);
  const summary = speechSummary(figures);
  const blocked = speakBlockedReason(
    { busy, voiceInstalled: installed, saveDir, pieces: figures.pieces, cloneVoiceMissing },
    BUSY_HINT,
  );
  return (
    <Section
      title="朗读文字"
      icon={<AudioWaveform />}
      aside={
        summary !== null ? (
          <span data-slot="speech-count" className="text-xs text-muted-foreground tabular-nums">
            {summary}
          </span>
        ) : null
      }
    >
      <TextArea
        aria-label="朗读文字"
        className="min-h-64"
        value={speechText}
        placeholder="把要朗读的文字粘贴到这里"
        spellCheck
        disabled={busy}
        onChange={(e) => setSpeechText(e.target.value)}
      />
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
        <SpeechLanguageSelect disabled={busy} />
        <VoiceSelect disabled={busy} label="音色" />
      </div>
      <FormField label="保存到">
        <PathField
          value={saveDir === "" ? null : saveDir}
          placeholder="先在设置里指定输出目录，或在此选择文件夹"
          actionLabel="浏览"
          onAction={() => void pickSpeechOutputDir()}
          onClear={ownFolder ? clearSpeechOutputDir : undefined}
          disabled={busy}
        />
      </FormField>
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          disabled={blocked !== null}
          title={blocked ?? undefined}
          onClick={() => void speakCurrent()}
        >
          <FlowIcon spinning={running} icon={<AudioWaveform />} />
          生成 MP3
        </Button>
        {!installed ? (
          <Button
            type="button"
            variant="outline"
            disabled={busy}
            onClick={() => openSettings("voice")}
          >
            前往设置安装
          </Button>
        ) : null}
        {cloneVoiceMissing ? (
          <Button
            type="button"
            variant="outline"
            disabled={busy}
            onClick={() => openSettings("voice")}
          >
            前往设置准备声音
          </Button>
        ) : null}
        {saveDir === "" ? (
          <Button
            type="button"
            variant="outline"
            disabled={busy}
            onClick={() => void pickSpeechOutputDir()}
          >
            选择文件夹
          </Button>
        ) : null}
      </div>
    </Section>
  );
}

function ResultSection() {
  const { reveal } = useStudio();
  const { speechResult, speechRevision } = useWorkspace(
    (w) => ({ speechResult: w.speechResult, speechRevision: w.speechRevision }),
    shallowEqual,
  );
  const running = useJob(speaking);
  if (speechResult === null) return null;
  return (
    <section
      aria-label="生成结果"
      className="flex flex-col gap-3 rounded-xl border border-border bg-card p-4"
    >
      <div className="flex items-center gap-3">
        <h2 className="min-w-0 flex-1 truncate text-sm font-semibold" title={speechResult}>
          {fileNameOf(speechResult)}
        </h2>
        <Button type="button" size="sm" variant="outline" onClick={() => void reveal(speechResult)}>
          <FolderOpen />
          在文件夹中显示
        </Button>
      </div>
      {/* A new player for every new file, also one made again under the same name. */}
      <SpeechPlayer
        key={`${speechRevision}|${speechResult}`}
        path={speechResult}
        paused={running}
      />
    </section>
  );
}

function SpeechPlayer({ path, paused }: { path: string; paused: boolean }) {
  const audio = useRef<HTMLAudioElement>(null);
  // A new MP3 being made stops the old one from playing.
  useEffect(() => {
    if (paused) audio.current?.pause();
  }, [paused]);
  return (
    <audio
      ref={audio}
      controls
      preload="metadata"
      className="w-full"
      src={assetUrl(path) ?? undefined}
    />
  );
}
