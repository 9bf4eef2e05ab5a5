/**
 * "声音波形": the strip under the preview that shows the sound around the
 * play position, with each cue as a band over it. Dragging a band's left or
 * right edge moves the cue's start or end, dragging its middle moves the
 * whole cue, and a click seeks. The view follows playback, zooms from 5 s to
 * 5 min (the buttons, or Ctrl and the wheel) and moves with the wheel.
 *
 * A drag changes nothing but the strip until the button is let go: then the
 * cue takes its new times as one change, which the list and the file follow.
 */
import { ZoomIn, ZoomOut } from "lucide-react";
import {
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from "react";

import { Button } from "@/components/ui/button";
import { formatDuration } from "@/lib/format";
import { toMs } from "@/lib/timing";
import type { SubtitleCue } from "@/lib/types";
import { cn } from "@/lib/utils";
import {
  bandNumberFits,
  CLICK_SLOP_PX,
  clampView,
  cuesInView,
  DEFAULT_SPAN,
  draggedTimes,
  followView,
  peakColumns,
  spanLabel,
  timeAt,
  xOf,
  ZOOM_SPANS,
  zoomedSpan,
  type BandHold,
} from "@/lib/waveform";
import { useJob, useStudio, useSubtitle } from "@/state";
import { usePlaybackActions, usePlaybackSelector } from "@/state/playback";

import { usePeaks, type ShownPeaks } from "./usePeaks";

export const READING_SOUND_TEXT = "正在读取声音…";
export const NO_SOUND_TEXT = "这个视频没有声音";
const STRIP_HEIGHT = 72;

/** A press on the strip: on a band (its edge or middle) or on the sound itself. */
interface Press {
  pointerId: number;
  x: number;
  band: { index: number; hold: BandHold; startMs: number; endMs: number } | null;
  /** How far the pointer moved, in px, once it moved past the slop. */
  dx: number;
  moved: boolean;
}

const NO_CUES: readonly SubtitleCue[] = [];

/** The width of an element, kept up to date; known before the first frame shows it. */
function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box) return;
    setWidth(box.clientWidth);
    const observer = new ResizeObserver(() => setWidth(box.clientWidth));
    observer.observe(box);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/**
 * The peaks as one SVG path of vertical strokes, each column where its time
 * stands in the view now (an answer for an older view is drawn in place).
 */
function peaksPath(shown: ShownPeaks | null, viewStart: number, span: number, width: number) {
  if (!shown || width <= 0) return { d: "", stroke: 1, read: 0 };
  const { answer, from, columns } = shown;
  const perColumn = shown.span / columns;
  const stroke = Math.max(0.5, (perColumn / span) * width);
  const middle = STRIP_HEIGHT / 2;
  const scale = (STRIP_HEIGHT / 2 - 2) / 128;
  let d = "";
  let read = 0;
  for (let c = 0; c < columns; c++) {
    const low = answer.peaks[2 * c];
    const high = answer.peaks[2 * c + 1];
    if (low === null || high === null || low === undefined || high === undefined) continue;
    const x = xOf(from + (c + 0.5) * perColumn, width, viewStart, span);
    if (x < -stroke || x > width + stroke) continue;
    read += 1;
    // Silence still shows as a hair line.
    const top = middle - Math.max(high, 1) * scale;
    const bottom = middle - Math.min(low, -1) * scale;
    d += `M${x.toFixed(1)} ${top.toFixed(1)}V${bottom.toFixed(1)}`;
  }
  return { d, stroke, read };
}

export function WaveformStrip({ path }: { path: string }) {
  const { setCueTime, moveCue } = useStudio();
  const cues = useSubtitle((s) =>
    s.status === "loaded" ? (s.subtitle?.cues ?? NO_CUES) : NO_CUES,
  );
  const busy = useJob((j) => j.busy);
  const time = usePlaybackSelector((p) => p.time);
  const { requestSeek } = usePlaybackActions();
  const boxRef = useRef<HTMLDivElement>(null);
  const width = useWidth(boxRef);
  const [span, setSpan] = useState(DEFAULT_SPAN);
  const [viewStart, setViewStart] = useState(0);
  const [press, setPress] = useState<Press | null>(null);
  const shown = usePeaks(path, { from: viewStart, span, columns: peakColumns(width) });
  const duration = shown?.answer.duration ?? null;

  // The view follows the play position as it moves (not while a band is held);
  // moved by the wheel, it stays until the position moves again.
  const [followed, setFollowed] = useState(time);
  if (followed !== time) {
    setFollowed(time);
    if (!press) {
      const next = followView(viewStart, span, time, duration);
      if (next !== viewStart) setViewStart(next);
    }
  }

  const path_ = useMemo(
    () => peaksPath(shown, viewStart, span, width),
    [shown, viewStart, span, width],
  );
  // Found again when the cues or the view change, not at each move of a held band.
  const shownCues = useMemo(() => cuesInView(cues, viewStart, span), [cues, viewStart, span]);
  const held = press?.band && press.moved ? press.band : null;

  const zoom = (direction: -1 | 1) => {
    const next = zoomedSpan(span, direction);
    // The play position keeps its place in the view, as far as the sound allows.
    const at = time >= viewStart && time <= viewStart + span ? (time - viewStart) / span : 0.1;
    setSpan(next);
    setViewStart(clampView(time - at * next, next, duration));
  };

  // The wheel moves the view, with Ctrl it zooms; the page itself must not scroll.
  const onWheel = useEffectEvent((event: WheelEvent) => {
    event.preventDefault();
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    if (delta === 0) return;
    if (event.ctrlKey) zoom(delta > 0 ? 1 : -1);
    else setViewStart(clampView(viewStart + Math.sign(delta) * span * 0.1, span, duration));
  });
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const listener = (event: WheelEvent) => onWheel(event);
    box.addEventListener("wheel", listener, { passive: false });
    return () => box.removeEventListener("wheel", listener);
  }, []);

  const pressAt = (event: ReactPointerEvent, band: Press["band"]) => {
    if (event.button !== 0 || press) return;
    event.stopPropagation();
    event.preventDefault();
    boxRef.current?.setPointerCapture?.(event.pointerId);
    setPress({ pointerId: event.pointerId, x: event.clientX, band, dx: 0, moved: false });
  };
  const holdBand = (event: ReactPointerEvent, index: number, hold: BandHold) => {
    const cue = cues[index];
    // While a job holds the cues a band is only a place to seek to.
    const band =
      busy || !cue ? null : { index, hold, startMs: toMs(cue.start), endMs: toMs(cue.end) };
    pressAt(event, band);
  };
  const onPointerMove = (event: ReactPointerEvent) => {
    if (!press || event.pointerId !== press.pointerId) return;
    const dx = event.clientX - press.x;
    if (!press.moved && Math.abs(dx) < CLICK_SLOP_PX) return;
    setPress({ ...press, dx, moved: true });
  };
  const onPointerUp = (event: ReactPointerEvent) => {
    if (!press || event.pointerId !== press.pointerId) return;
    setPress(null);
    const box = boxRef.current;
    if (!press.moved) {
      const left = box?.getBoundingClientRect().left ?? 0;
      requestSeek(timeAt(event.clientX - left, width, viewStart, span));
      return;
    }
    if (!press.band) return;
    const { index, hold, startMs, endMs } = press.band;
    const next = draggedTimes(
      hold,
      startMs,
      endMs,
      ((event.clientX - press.x) / width) * span * 1000,
    );
    if (hold === "start") setCueTime(index, "start", next.startMs);
    else if (hold === "end") setCueTime(index, "end", next.endMs);
    else moveCue(index, next.startMs, next.endMs);
  };

  const state = shown?.answer.state ?? "reading";
  const status =
    state === "silent"
      ? NO_SOUND_TEXT
      : state === "failed"
        ? (shown?.answer.error ?? "")
        : path_.read === 0
          ? READING_SOUND_TEXT
          : null;
  const playheadX = xOf(time, width, viewStart, span);

  return (
    <section aria-label="声音波形" data-slot="waveform" className="flex flex-col gap-1">
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span className="font-medium text-foreground">声音波形</span>
        <span className="tabular-nums" data-slot="waveform-range">
          {formatDuration(viewStart)} – {formatDuration(viewStart + span)}
        </span>
        <span className="ml-auto tabular-nums" data-slot="waveform-span">
          {spanLabel(span)}
        </span>
        <Button
          type="button"
          variant="ghost"
          size="icon-xs"
          aria-label="放大"
          title="放大（Ctrl+滚轮）"
          disabled={span === ZOOM_SPANS[0]}
          onClick={() => zoom(-1)}
        >
          <ZoomIn />
        </Button>
        <Button
          type="button"
          variant="ghost"
          size="icon-xs"
          aria-label="缩小"
          title="缩小（Ctrl+滚轮）"
          disabled={span === ZOOM_SPANS[ZOOM_SPANS.length - 1]}
          onClick={() => zoom(1)}
        >
          <ZoomOut />
        </Button>
      </div>
      <div
        ref={boxRef}
        data-slot="waveform-strip"
        className="relative cursor-pointer touch-none overflow-hidden rounded-md border border-border bg-muted/40 select-none"
        style={{ height: STRIP_HEIGHT }}
        onPointerDown={(event) => pressAt(event, null)}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => setPress(null)}
      >
        <svg
          aria-hidden="true"
          className="absolute inset-0 text-sky-600/80 dark:text-sky-400/80"
          width={width}
          height={STRIP_HEIGHT}
        >
          <path d={path_.d} stroke="currentColor" strokeWidth={path_.stroke} fill="none" />
        </svg>
        {shownCues.map((index) => {
          const cue = cues[index];
          const times =
            held?.index === index
              ? draggedTimes(
                  held.hold,
                  held.startMs,
                  held.endMs,
                  ((press?.dx ?? 0) / width) * span * 1000,
                )
              : { startMs: toMs(cue.start), endMs: toMs(cue.end) };
          const left = xOf(times.startMs / 1000, width, viewStart, span);
          const right = xOf(times.endMs / 1000, width, viewStart, span);
          const active = time >= cue.start && time < cue.end;
          const bandWidth = Math.max(1, right - left);
          const label = `第 ${index + 1} 条字幕`;
          return (
            <div
              key={index}
              role="group"
              aria-label={`${label}的时间段`}
              data-slot="cue-band"
              data-cue-band={index}
              data-held={held?.index === index ? "true" : undefined}
              className={cn(
                "absolute inset-y-1 cursor-grab rounded-sm border border-amber-500/70 bg-amber-400/15 dark:border-amber-400/60 dark:bg-amber-300/10",
                active && "bg-amber-400/30 dark:bg-amber-300/20",
                held?.index === index && "cursor-grabbing border-amber-600 dark:border-amber-300",
                busy && "cursor-pointer",
              )}
              style={{ left, width: bandWidth }}
              onPointerDown={(event) => holdBand(event, index, "move")}
            >
              {bandNumberFits(bandWidth, index + 1) ? (
                <span className="pointer-events-none absolute top-0.5 left-1.5 text-[10px] leading-none text-amber-800 tabular-nums dark:text-amber-200">
                  {index + 1}
                </span>
              ) : null}
              <div
                aria-label={`${label}的开始`}
                data-edge="start"
                className="absolute inset-y-0 -left-1 w-2 cursor-ew-resize"
                onPointerDown={(event) => holdBand(event, index, "start")}
              />
              <div
                aria-label={`${label}的结束`}
                data-edge="end"
                className="absolute inset-y-0 -right-1 w-2 cursor-ew-resize"
                onPointerDown={(event) => holdBand(event, index, "end")}
              />
            </div>
          );
        })}
        {playheadX >= 0 && playheadX <= width ? (
          <div
            aria-hidden="true"
            data-slot="waveform-playhead"
            className="pointer-events-none absolute inset-y-0 w-px bg-red-500"
            style={{ left: playheadX }}
          />
        ) : null}
        {status !== null ? (
          <p
            role="status"
            data-slot="waveform-status"
            className={cn(
              "pointer-events-none absolute inset-0 flex items-center justify-center px-3 text-center text-xs text-muted-foreground",
              state === "failed" && "text-destructive",
            )}
          >
            {status}
          </p>
        ) : null}
      </div>
    </section>
  );
}
