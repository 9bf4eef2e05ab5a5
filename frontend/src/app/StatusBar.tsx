import { CircleHelp, Pause, Play, Square } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Tip } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

import { useShellFlows, useShellJob } from "./shellState";
import { percentText, progressFill, statusText, type JobView } from "./statusRules";

export interface StatusBarViewProps extends JobView {
  onTogglePause(): void;
  onCancel(): void;
}

/** The 36 px strip at the foot of the window: the job's state, its progress and its controls. */
export function StatusBarView({
  busy,
  jobPaused,
  progress,
  asking,
  onTogglePause,
  onCancel,
}: StatusBarViewProps) {
  const text = statusText({ busy, jobPaused, progress, asking });
  const fill = progressFill(progress.percent);
  const pauseLabel = jobPaused ? "继续" : "暂停";
  return (
    <footer
      role="status"
      className="flex h-9 shrink-0 items-center gap-3 border-t border-border bg-background px-3 text-xs text-muted-foreground"
    >
      {busy && asking && (
        <CircleHelp
          className="size-3.5 shrink-0 text-amber-600 dark:text-amber-400"
          aria-hidden="true"
        />
      )}
      <Tip text={text} side="top">
        <span data-testid="status-text" className="w-80 min-w-0 shrink truncate">
          {text}
        </span>
      </Tip>
      {busy && !asking && (
        <>
          <div
            role="progressbar"
            aria-label="任务进度"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={fill === null ? undefined : Math.round(fill)}
            className="relative h-1.5 w-96 min-w-16 shrink overflow-hidden rounded-full bg-muted"
          >
            <div
              className={cn(
                "absolute inset-y-0 left-0 rounded-full bg-primary",
                fill === null
                  ? "w-[40%] animate-pulse"
                  : "transition-[width] duration-300 ease-out",
              )}
              style={fill === null ? undefined : { width: `${fill}%` }}
            />
          </div>
          <span className="w-9 shrink-0 tabular-nums">{percentText(progress.percent)}</span>
          <div className="flex shrink-0 items-center gap-1">
            <Tip text={pauseLabel} side="top">
              <Button
                variant="ghost"
                size="icon-xs"
                aria-label={pauseLabel}
                onClick={onTogglePause}
              >
                {jobPaused ? <Play /> : <Pause />}
              </Button>
            </Tip>
            <Tip text="停止" side="top">
              <Button variant="ghost" size="icon-xs" aria-label="停止" onClick={onCancel}>
                <Square className="fill-current" />
              </Button>
            </Tip>
          </div>
        </>
      )}
    </footer>
  );
}

export function StatusBar() {
  const { batch: ofBatch, ...job } = useShellJob();
  const { togglePause, cancel, batch } = useShellFlows();
  // While the batch runs, the bar's controls are the batch's.
  const toggle = ofBatch ? (job.jobPaused ? batch.resume : batch.pause) : togglePause;
  return (
    <StatusBarView
      {...job}
      onTogglePause={() => void toggle()}
      onCancel={() => void (ofBatch ? batch.cancel() : cancel())}
    />
  );
}
