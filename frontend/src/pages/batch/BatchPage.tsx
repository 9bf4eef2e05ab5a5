/**
 * 批量处理: links, playlists, files and folders added to a queue that the
 * back end takes one video at a time through the steps ticked here, with
 * the studio's settings for each step; the queue with each video's step,
 * percent, outputs and failure, and the batch's controls.
 */
import {
  AudioLines,
  Captions,
  CirclePlay,
  FileOutput,
  FolderOpen,
  FolderPlus,
  FolderSearch,
  ListPlus,
  ListVideo,
  Pause,
  Play,
  RotateCcw,
  Settings2,
  Square,
  Trash2,
  TriangleAlert,
} from "lucide-react";
import { useState } from "react";

import { CheckboxRow, FormField, OptionButtons, PathField, TextArea } from "@/components/form";
import { FlowIcon, PageFrame, Section } from "@/components/page";
import { NOTICE_TONE_CLASSES } from "@/components/page/noticeTones";
import { Button } from "@/components/ui/button";
import { NativeSelect } from "@/components/ui/native-select";
import {
  QuestionAnswers,
  QuestionCancel,
  QuestionDescription,
  QuestionDialog,
  QuestionTitle,
} from "@/components/ui/question-dialog";
import { VoiceSelect } from "@/components/voice";
import {
  EXISTING_OPTIONS,
  STATUS_LABELS,
  batchTotals,
  itemName,
  outputList,
  progressText,
  summaryText,
  type BatchItem,
  type BatchStatus,
  type ExistingChoice,
} from "@/lib/batch";
import { FONTS, SUBTITLE_MODE_OPTIONS } from "@/lib/options";
import { fileNameOf } from "@/lib/paths";
import { cn } from "@/lib/utils";
import { shallowEqual, useBatch, useJob, useSettings, useStudio } from "@/state";

import { BackgroundChoice } from "../studio/DubSection";
import { CAPTION_LANGUAGES, stepsSummary, styleSummary } from "./batchRules";

export function BatchPage() {
  return (
    <PageFrame title="批量处理" page="batch">
      <AddSection />
      <StepsSection />
      <QueueSection />
      <ExistingQuestion />
    </PageFrame>
  );
}

function AddSection() {
  const { batch } = useStudio();
  const { lines, refused, adding } = useBatch(
    (b) => ({ lines: b.lines, refused: b.refused, adding: b.adding }),
    shallowEqual,
  );
  return (
    <Section title="添加视频" icon={<ListPlus />}>
      <FormField
        label="链接"
        hint="每行一个：视频链接、播放列表链接，或本机视频、文件夹的完整路径。播放列表会展开成其中的每个视频。"
      >
        <TextArea
          rows={4}
          className="min-h-24"
          value={lines}
          placeholder="https://www.youtube.com/watch?v=…"
          onChange={(event) => batch.setLines(event.target.value)}
          disabled={adding}
        />
      </FormField>
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          disabled={adding || lines.trim() === ""}
          onClick={() => void batch.addLines()}
        >
          <FlowIcon spinning={adding} icon={<ListPlus />} />
          添加
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={adding}
          onClick={() => void batch.addFiles()}
        >
          <FolderOpen />
          添加本地视频…
        </Button>
        <Button
          type="button"
          variant="outline"
          disabled={adding}
          onClick={() => void batch.addFolder()}
        >
          <FolderPlus />
          添加文件夹…
        </Button>
      </div>
      {refused.length > 0 ? (
        <div
          data-slot="batch-refused"
          className={cn(
            "flex flex-col gap-1 rounded-lg border px-3 py-2 text-sm",
            NOTICE_TONE_CLASSES.warning,
          )}
        >
          <p className="flex items-center gap-2 font-medium">
            <TriangleAlert className="size-4 shrink-0" aria-hidden="true" />有 {refused.length}{" "}
            项没有加入
          </p>
          <ul className="flex flex-col gap-0.5">
            {refused.map((r, i) => (
              <li key={i} className="min-w-0 break-words">
                <span className="font-mono text-xs">{r.source}</span>：{r.reason}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </Section>
  );
}

const SUBTITLE_OPTIONS = [
  { value: "captions-or-speech" as const, label: "网站字幕优先" },
  { value: "speech" as const, label: "只用语音识别" },
];

/**
 * The steps of the videos added from now on. Folded to one line once the
 * queue holds videos, so the queue shows; 更改 unfolds it.
 */
function StepsSection() {
  const { batch } = useStudio();
  const choices = useSettings((s) => s.batch);
  const [open, setOpen] = useState(() => batch.store.get().state.items.length === 0);
  const summary = useSettings((s) =>
    stepsSummary(s.batch, {
      captionLanguage: s.captionLanguage,
      tidyBilingual: s.tidyBilingual,
      dubBackground: s.dubBackground,
      subtitleMode: s.subtitleMode,
    }),
  );
  const outputDir = useSettings((s) => s.outputDir);
  return (
    <Section
      title="处理步骤"
      icon={<Settings2 />}
      aside={
        <div className="flex items-center gap-2">
          <span className="text-xs text-muted-foreground">用于之后添加的视频</span>
          <Button
            type="button"
            size="sm"
            variant="ghost"
            aria-expanded={open}
            onClick={() => setOpen((shown) => !shown)}
          >
            {open ? "收起" : "更改"}
          </Button>
        </div>
      }
    >
      {open ? (
        <StepChoices />
      ) : (
        <p data-slot="batch-steps-summary" className="text-sm">
          {summary}
          <span className="block truncate text-xs text-muted-foreground" title={outputDir}>
            输出到 {outputDir || "（未选择输出目录）"}
            {choices.subfolders ? "，每个视频一个子文件夹" : ""}
          </span>
        </p>
      )}
    </Section>
  );
}

function StepChoices() {
  const studio = useStudio();
  const { batch } = studio;
  const busy = useJob((j) => j.busy);
  const choices = useSettings((s) => s.batch);
  const { outputDir, captionLanguage, tidyBilingual, subtitleMode } = useSettings(
    (s) => ({
      outputDir: s.outputDir,
      captionLanguage: s.captionLanguage,
      tidyBilingual: s.tidyBilingual,
      subtitleMode: s.subtitleMode,
    }),
    shallowEqual,
  );
  const style = useSettings((s) =>
    styleSummary({
      fontSize: s.fontSize,
      font: FONTS.find((f) => f.id === s.subtitleFont)?.label ?? s.subtitleFont,
      logo: s.logoEnabled ? (s.svgPath ? fileNameOf(s.svgPath) : "内置 Logo") : null,
    }),
  );
  const languages = CAPTION_LANGUAGES.some((l) => l.value === captionLanguage)
    ? CAPTION_LANGUAGES
    : [...CAPTION_LANGUAGES, { value: captionLanguage, label: captionLanguage }];
  return (
    <>
      <FormField
        label="字幕"
        hint={
          choices.subtitles === "speech"
            ? "听视频里的声音识别成字幕，在本机完成。"
            : "先用网站提供的字幕；没有时提取视频自带的字幕轨；都没有时识别语音。"
        }
      >
        <div className="flex flex-wrap items-center gap-2">
          <OptionButtons
            value={choices.subtitles}
            options={SUBTITLE_OPTIONS}
            onChange={(subtitles) => batch.setChoices({ subtitles })}
          />
          {choices.subtitles === "captions-or-speech" ? (
            <NativeSelect
              aria-label="字幕语言"
              className="w-44"
              value={captionLanguage}
              onChange={(event) => batch.setCaptionLanguage(event.target.value)}
            >
              {languages.map((l) => (
                <option key={l.value} value={l.value}>
                  {l.label}
                </option>
              ))}
            </NativeSelect>
          ) : null}
        </div>
      </FormField>
      <div className="flex flex-col gap-2">
        <CheckboxRow
          label="翻译整理为中文"
          checked={choices.translate}
          onCheckedChange={(translate) => batch.setChoices({ translate })}
        />
        {choices.translate ? (
          <div className="ml-6">
            <CheckboxRow
              label="同时生成双语字幕（中文 + 原文）"
              checked={tidyBilingual}
              onCheckedChange={studio.setTidyBilingual}
            />
          </div>
        ) : null}
      </div>
      <div className="flex flex-col gap-2">
        <CheckboxRow
          label={
            <span className="inline-flex items-center gap-1.5">
              <AudioLines className="size-3.5" aria-hidden="true" />
              配音
            </span>
          }
          checked={choices.dub}
          onCheckedChange={(dub) => batch.setChoices({ dub })}
        />
        {choices.dub ? (
          <div className="ml-6 flex flex-col gap-4">
            <VoiceSelect label="配音音色" />
            <BackgroundChoice />
          </div>
        ) : null}
      </div>
      <div className="flex flex-col gap-2">
        <CheckboxRow
          label={
            <span className="inline-flex items-center gap-1.5">
              <FileOutput className="size-3.5" aria-hidden="true" />
              导出视频
            </span>
          }
          checked={choices.export}
          onCheckedChange={(exported) => batch.setChoices({ export: exported })}
        />
        {choices.export ? (
          <div className="ml-6 flex flex-col gap-3">
            <FormField label="字幕方式">
              <OptionButtons
                value={subtitleMode}
                options={SUBTITLE_MODE_OPTIONS}
                onChange={studio.setSubtitleMode}
                disabled={busy}
              />
            </FormField>
            <div className="flex flex-wrap items-center gap-2 text-sm text-muted-foreground">
              <span data-slot="batch-style">{style}</span>
              <Button
                type="button"
                variant="ghost"
                size="sm"
                onClick={() => studio.setPage("studio")}
              >
                在视频配音页调整
              </Button>
            </div>
          </div>
        ) : null}
      </div>
      <CheckboxRow
        label="字幕完成后暂停，等我校对"
        title="每个视频做完字幕（和翻译）后停下，标为待校对；其他视频照常进行。"
        checked={choices.review}
        onCheckedChange={(review) => batch.setChoices({ review })}
      />
      <FormField label="输出目录">
        <PathField
          value={outputDir}
          placeholder="选择输出目录"
          actionLabel="选择"
          onAction={() => void studio.pickOutputDir()}
          disabled={busy}
        />
      </FormField>
      <CheckboxRow
        label="每个视频放进单独的子文件夹"
        checked={choices.subfolders}
        onCheckedChange={(subfolders) => batch.setChoices({ subfolders })}
      />
    </>
  );
}

function QueueSection() {
  const { batch } = useStudio();
  const state = useBatch((b) => b.state);
  const totals = batchTotals(state.items);
  const anyWaiting = state.items.some((i) => i.status === "waiting");
  return (
    <Section
      title="队列"
      icon={<ListVideo />}
      aside={
        <div className="flex flex-wrap items-center gap-1.5">
          {state.running ? (
            <>
              {state.paused ? (
                <Button type="button" size="sm" onClick={() => void batch.resume()}>
                  <Play />
                  继续
                </Button>
              ) : (
                <Button
                  type="button"
                  size="sm"
                  variant="outline"
                  onClick={() => void batch.pause()}
                >
                  <Pause />
                  暂停
                </Button>
              )}
              <Button type="button" size="sm" variant="outline" onClick={() => void batch.cancel()}>
                <Square className="fill-current" />
                取消
              </Button>
            </>
          ) : (
            <Button
              type="button"
              size="sm"
              disabled={!anyWaiting}
              onClick={() => (state.paused ? void batch.resume() : batch.askStart())}
            >
              <CirclePlay />
              {state.paused ? "继续" : "开始"}
            </Button>
          )}
        </div>
      }
    >
      {state.items.length === 0 ? (
        <p className="text-sm text-muted-foreground">队列是空的。在上面添加链接、视频或文件夹。</p>
      ) : (
        <>
          <BatchTotalsLine running={state.running} paused={state.paused} />
          {state.storeError ? (
            <p className="text-sm text-amber-700 dark:text-amber-400">{state.storeError}</p>
          ) : null}
          {state.finished ? (
            <div
              data-slot="batch-summary"
              role="status"
              className={cn("rounded-lg border px-3 py-2 text-sm", NOTICE_TONE_CLASSES.success)}
            >
              批量处理完成：{summaryText(totals)}
            </div>
          ) : null}
          <ol
            data-slot="batch-queue"
            className="flex flex-col divide-y divide-border rounded-lg border border-border"
          >
            {state.items.map((item) => (
              <QueueRow key={item.id} item={item} />
            ))}
          </ol>
        </>
      )}
    </Section>
  );
}

function BatchTotalsLine({ running, paused }: { running: boolean; paused: boolean }) {
  const items = useBatch((b) => b.state.items);
  const t = batchTotals(items);
  const parts = [`共 ${t.count} 个`, `完成 ${t.done}`];
  if (t.failed > 0) parts.push(`失败 ${t.failed}`);
  if (t.skipped > 0) parts.push(`跳过 ${t.skipped}`);
  if (t.review > 0) parts.push(`待校对 ${t.review}`);
  const state = running ? (paused ? "已暂停" : "进行中") : paused ? "已暂停" : null;
  return (
    <div className="flex items-center gap-3 text-sm">
      <span data-slot="batch-totals" className="min-w-0 flex-1 truncate text-muted-foreground">
        {state ? `${state} · ` : ""}
        {parts.join(" · ")}
      </span>
      <ProgressBar percent={t.percent} label="批量处理总进度" className="w-40" />
      <span className="w-10 shrink-0 text-right text-xs tabular-nums">
        {Math.round(t.percent)}%
      </span>
    </div>
  );
}

function ProgressBar({
  percent,
  label,
  className,
}: {
  percent: number;
  label: string;
  className?: string;
}) {
  const fill = Math.min(100, Math.max(0, percent));
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(fill)}
      className={cn("relative h-1.5 overflow-hidden rounded-full bg-muted", className)}
    >
      <div
        className="absolute inset-y-0 left-0 rounded-full bg-primary transition-[width] duration-300 ease-out"
        style={{ width: `${fill}%` }}
      />
    </div>
  );
}

const STATUS_CLASSES: Record<BatchStatus, string> = {
  waiting: "bg-muted text-muted-foreground",
  running: "bg-primary/15 text-primary",
  review: "bg-amber-500/15 text-amber-700 dark:text-amber-400",
  done: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-400",
  failed: "bg-destructive/15 text-destructive",
  skipped: "bg-muted text-muted-foreground",
};

function QueueRow({ item }: { item: BatchItem }) {
  const { batch, reveal } = useStudio();
  const [showOutputs, setShowOutputs] = useState(false);
  const outputs = outputList(item.outputs);
  const step = progressText(item);
  return (
    <li
      data-slot="batch-item"
      data-status={item.status}
      className="flex flex-col gap-1.5 px-3 py-2.5"
    >
      <div className="flex min-w-0 items-center gap-2">
        <span
          data-slot="batch-status"
          className={cn(
            "shrink-0 rounded px-1.5 py-0.5 text-xs font-medium",
            STATUS_CLASSES[item.status],
          )}
        >
          {STATUS_LABELS[item.status]}
        </span>
        <span className="min-w-0 flex-1 truncate text-sm font-medium" title={item.source}>
          {itemName(item)}
        </span>
        {step ? (
          <span
            data-slot="batch-step"
            className="shrink-0 text-xs text-muted-foreground tabular-nums"
          >
            {step}
          </span>
        ) : null}
      </div>
      {item.status === "running" ? <ProgressBar percent={item.percent} label="视频进度" /> : null}
      {item.title !== "" && item.kind === "link" ? (
        <p className="truncate text-xs text-muted-foreground" title={item.source}>
          {item.source}
        </p>
      ) : null}
      {item.error ? (
        <p
          data-slot="batch-error"
          className="text-xs break-words whitespace-pre-wrap text-destructive"
        >
          {item.error}
        </p>
      ) : null}
      <div className="flex flex-wrap items-center gap-1.5">
        {item.status === "review" ? (
          <>
            <Button
              type="button"
              size="sm"
              variant="outline"
              onClick={() => void batch.openReview(item.id)}
            >
              <Captions />
              打开校对
            </Button>
            <Button type="button" size="sm" onClick={() => void batch.continueReview(item.id)}>
              <Play />
              继续
            </Button>
          </>
        ) : null}
        {item.status === "failed" ? (
          <Button
            type="button"
            size="sm"
            variant="outline"
            onClick={() => void batch.retry(item.id)}
          >
            <RotateCcw />
            重试
          </Button>
        ) : null}
        {outputs.length > 0 ? (
          <Button
            type="button"
            size="sm"
            variant="ghost"
            aria-expanded={showOutputs}
            onClick={() => setShowOutputs((shown) => !shown)}
          >
            {showOutputs ? "收起文件" : `文件（${outputs.length}）`}
          </Button>
        ) : null}
        {item.status !== "running" ? (
          <Button
            type="button"
            size="sm"
            variant="ghost"
            className="ml-auto text-muted-foreground"
            onClick={() => void batch.remove(item.id)}
          >
            <Trash2 />
            移除
          </Button>
        ) : null}
      </div>
      {showOutputs || item.status === "done" ? (
        <ul data-slot="batch-outputs" className="flex flex-col gap-1">
          {outputs.map((o) => (
            <li key={o.path} className="flex min-w-0 items-center gap-2 text-xs">
              <span className="w-16 shrink-0 text-muted-foreground">{o.label}</span>
              <span className="min-w-0 flex-1 truncate" title={o.path}>
                {fileNameOf(o.path)}
              </span>
              <Button type="button" size="xs" variant="ghost" onClick={() => void reveal(o.path)}>
                <FolderSearch />
                在文件夹中显示
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
    </li>
  );
}

/** 开始 asks once what becomes of a file that stands at an output's name. */
function ExistingQuestion() {
  const { batch } = useStudio();
  const asking = useBatch((b) => b.askingExisting);
  const [choice, setChoice] = useState<ExistingChoice>("number");
  return (
    <QuestionDialog open={asking} onDismiss={batch.dismissStart} slot="batch-existing">
      <QuestionTitle icon={TriangleAlert}>开始批量处理</QuestionTitle>
      <QuestionDescription>
        输出文件夹里已经有同名文件时怎么办？这个选择用于整批视频，不会逐个再问。
      </QuestionDescription>
      <OptionButtons value={choice} options={EXISTING_OPTIONS} onChange={setChoice} />
      <QuestionAnswers>
        <QuestionCancel asChild>
          <Button type="button" variant="outline">
            取消
          </Button>
        </QuestionCancel>
        <Button type="button" onClick={() => void batch.start(choice)}>
          <CirclePlay />
          开始
        </Button>
      </QuestionAnswers>
    </QuestionDialog>
  );
}
