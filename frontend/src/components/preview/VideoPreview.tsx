/**
 * The studio's player: the current video in the window's own media element,
 * the subtitle and the logo drawn over it as the export burns them, the switch
 * between the original sound and the dub, and the controls under the picture.
 *
 * One instance per video path: a new path is a new instance that remembers
 * nothing of the previous one. It reports every play position to the
 * playback store and obeys every seek request that the cue list makes.
 */
import { Maximize, Minimize, Pause, Play } from "lucide-react";
import {
  useEffect,
  useEffectEvent,
  useRef,
  useState,
  type CSSProperties,
  type SyntheticEvent,
} from "react";

import { OptionButtons } from "@/components/form";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import { formatDuration } from "@/lib/format";
import { seekStep } from "@/lib/keys";
import { fileNameOf } from "@/lib/paths";
import { cn } from "@/lib/utils";
import { useWorkspace } from "@/state";
import { usePlaybackActions, usePlaybackSelector } from "@/state/playback";

import {
  dubNeedsMove,
  initialMode,
  isPlayPauseKey,
  knownDuration,
  mediaSources,
  restorePosition,
  seekNeeded,
  seekVideo,
  sliderValue,
  SLIDER_STEP_S,
  type DubKind,
  type ListeningMode,
} from "./playbackRules";
import { LogoOverlay, SubtitleOverlay } from "./PreviewOverlay";
import { usePictureBox } from "./usePictureBox";

export interface VideoPreviewProps {
  /** Asset URL of the current video. */
  src: string;
  /** Asset URL of the dub, or null without one. */
  dubSrc: string | null;
  /** Path of the dub, for display. */
  dubFile: string | null;
  dubKind: DubKind | null;
  /** Called when the current video cannot be played. */
  onError: () => void;
}

const MODE_OPTIONS: { value: ListeningMode; label: string }[] = [
  { value: "original", label: "原声" },
  { value: "dub", label: "配音" },
];

/** Moves of the shown time smaller than this are not drawn (the playback store keeps the same step). */
const SHOWN_TIME_STEP_S = 0.05;

interface Moment {
  time: number;
  playing: boolean;
}

const ignoreRefusal = () => {};

function startPlayback(media: HTMLMediaElement | null): void {
  media?.play().catch(ignoreRefusal);
}

export function VideoPreview({ src, dubSrc, dubFile, dubKind, onError }: VideoPreviewProps) {
  const { setTime } = usePlaybackActions();
  const seekRequest = usePlaybackSelector((p) => p.seekRequest);
  const studioWidth = useWorkspace((w) => w.video?.width ?? 0);
  const studioHeight = useWorkspace((w) => w.video?.height ?? 0);

  const hasDub = dubSrc !== null && dubKind !== null;
  const [modeFor, setModeFor] = useState(() => ({ mode: initialMode(hasDub), dubSrc }));
  let mode = modeFor.mode;
  if (modeFor.dubSrc !== dubSrc) {
    // A new or removed dub resets the mode, so a fresh dub is heard at once.
    mode = initialMode(hasDub);
    setModeFor({ mode, dubSrc });
  }
  const sources = mediaSources(mode, src, dubSrc, dubKind);

  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);

  const blockRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);
  /** Where the picture was when last seen, and whether it played. */
  const last = useRef<Moment>({ time: 0, playing: false });
  /** What a change of source restores once the new source has loaded. */
  const pending = useRef<Moment | null>(null);
  /** Seek requests made before this preview existed belong to another video. */
  const [firstSeekId] = useState(() => seekRequest?.id ?? 0);
  const box = usePictureBox(boxRef);

  /** Moves the audio dub to the picture when it drifted (or always when forced) and matches play and pause. */
  const resyncDub = (forced: boolean) => {
    const audio = audioRef.current;
    const video = videoRef.current;
    if (!audio || !video || !sources.audioDub) {
      audio?.pause();
      return;
    }
    if (dubNeedsMove(audio.currentTime, video.currentTime, forced)) {
      audio.currentTime = video.currentTime;
    }
    if (video.paused) audio.pause();
    else startPlayback(audio);
  };

  const showTime = (t: number) =>
    setCurrentTime((old) => (Math.abs(old - t) < SHOWN_TIME_STEP_S ? old : t));

  const positionUpdate = () => {
    const video = videoRef.current;
    // While a new source loads the element reports 0: that is no position of the video.
    if (!video || video.readyState === HTMLMediaElement.HAVE_NOTHING) return;
    const t = Number.isFinite(video.currentTime) ? video.currentTime : 0;
    last.current = { time: t, playing: !video.paused };
    showTime(t);
    setTime(t);
    const d = knownDuration(video.duration);
    if (d > 0) setDuration(d);
    if (sources.audioDub) resyncDub(false);
  };

  const onLoadedMetadata = () => {
    const video = videoRef.current;
    if (!video) return;
    const restore = pending.current ?? last.current;
    pending.current = null;
    const position = restorePosition(restore.time, video.duration);
    if (position !== null) video.currentTime = position;
    if (restore.playing) startPlayback(video);
    if (video.videoWidth > 0 && video.videoHeight > 0) {
      setNatural({ width: video.videoWidth, height: video.videoHeight });
    }
    positionUpdate();
  };

  const onPlay = () => {
    last.current = { ...last.current, playing: true };
    setPlaying(true);
    if (sources.audioDub) startPlayback(audioRef.current);
  };

  const onPause = () => {
    last.current = { ...last.current, playing: false };
    setPlaying(false);
    audioRef.current?.pause();
  };

  const onSeeked = () => {
    positionUpdate();
    resyncDub(true);
  };

  const onMediaError = (event: SyntheticEvent<HTMLVideoElement>) => {
    // A video dub that cannot play is no fault of the video.
    if (event.currentTarget.getAttribute("src") === src) onError();
  };

  const togglePlay = () => {
    const video = videoRef.current;
    if (!video) return;
    if (video.paused) startPlayback(video);
    else video.pause();
  };

  const chooseMode = (next: ListeningMode) => {
    if (next === mode || !hasDub) return;
    const video = videoRef.current;
    const moment: Moment = video
      ? { time: video.currentTime, playing: !video.paused }
      : { time: currentTime, playing: false };
    if (dubKind === "video") {
      pending.current = moment;
    } else {
      if (video) video.muted = next === "dub";
      const audio = audioRef.current;
      if (audio && next === "dub") {
        audio.currentTime = moment.time;
        if (moment.playing) startPlayback(audio);
      } else {
        audio?.pause();
      }
    }
    setModeFor({ mode: next, dubSrc });
  };

  const moveTo = (t: number) => {
    setCurrentTime(t);
    setTime(t);
    const video = videoRef.current;
    if (video) seekVideo(video, t);
    if (sources.audioDub && audioRef.current) audioRef.current.currentTime = t;
  };

  // Entering the audio dub (or a new dub while in it) puts the dub where the picture is.
  const enterAudioDub = useEffectEvent((active: boolean) => {
    const audio = audioRef.current;
    if (!audio) return;
    if (!active) {
      audio.pause();
      return;
    }
    const video = videoRef.current;
    const position = video && video.currentTime > 0 ? video.currentTime : last.current.time;
    audio.currentTime = position;
    if (video && !video.paused) startPlayback(audio);
  });
  useEffect(() => {
    enterAudioDub(sources.audioDub);
  }, [sources.audioDub, sources.audio]);

  const obeySeek = useEffectEvent((time: number) => {
    const video = videoRef.current;
    if (video && seekNeeded(video.currentTime, time)) seekVideo(video, Math.max(0, time));
  });
  useEffect(() => {
    if (seekRequest && seekRequest.id > firstSeekId) obeySeek(seekRequest.time);
  }, [seekRequest, firstSeekId]);

  // While playing, the position is followed every frame: the media element's
  // own time updates come only a few times a second, too late for a cue change.
  const onFrame = useEffectEvent(() => positionUpdate());
  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function tick() {
      onFrame();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    // Left and Right step the picture back and forth, as in a player.
    const step = seekStep(event);
    const video = videoRef.current;
    if (step !== null && video) {
      event.preventDefault();
      const length = knownDuration(video.duration);
      const target = Math.max(0, video.currentTime + step);
      moveTo(length > 0 ? Math.min(target, length) : target);
      return;
    }
    if (!isPlayPauseKey(event)) return;
    event.preventDefault();
    togglePlay();
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  useEffect(() => {
    const follow = () => setFullscreen(document.fullscreenElement === blockRef.current);
    document.addEventListener("fullscreenchange", follow);
    return () => document.removeEventListener("fullscreenchange", follow);
  }, []);

  const toggleFullscreen = () => {
    const block = blockRef.current;
    if (!block) return;
    if (document.fullscreenElement === block) {
      document.exitFullscreen().catch(ignoreRefusal);
      return;
    }
    setFullscreen(true);
    const request = block.requestFullscreen?.();
    if (!request) setFullscreen(false);
    else request.catch(() => setFullscreen(false));
  };

  const aspect = pictureAspect(natural, studioWidth, studioHeight);
  const pictureStyle: CSSProperties = {
    aspectRatio: `${aspect.width} / ${aspect.height}`,
    // A tall picture is kept on screen: its height is capped and its width follows.
    width: fullscreen
      ? `min(100%, calc((100vh - 5.5rem) * ${aspect.width / aspect.height}))`
      : `min(100%, calc(75vh * ${aspect.width / aspect.height}))`,
  };
  const playLabel = playing ? "暂停" : "播放";
  const fullscreenLabel = fullscreen ? "退出全屏" : "全屏预览";
  const knownLength = knownDuration(duration);

  return (
    <div
      ref={blockRef}
      data-slot="video-preview"
      data-fullscreen={fullscreen ? "true" : undefined}
      className={cn(
        "flex flex-col gap-2",
        fullscreen && "h-full justify-center bg-black p-4 text-white",
      )}
    >
      <div
        ref={boxRef}
        data-slot="picture-box"
        className={cn("relative mx-auto overflow-hidden bg-black", !fullscreen && "rounded-lg")}
        style={pictureStyle}
      >
        <video
          ref={videoRef}
          src={sources.video}
          muted={sources.muted}
          preload="metadata"
          playsInline
          className="absolute inset-0 block size-full"
          onClick={togglePlay}
          onLoadedMetadata={onLoadedMetadata}
          onTimeUpdate={positionUpdate}
          onSeeked={onSeeked}
          onPlay={onPlay}
          onPause={onPause}
          onEnded={onPause}
          onError={onMediaError}
        />
        <SubtitleOverlay box={box} />
        <LogoOverlay box={box} videoWidth={natural?.width ?? null} />
      </div>
      {sources.audio ? (
        <audio ref={audioRef} src={sources.audio} preload="auto" className="hidden" />
      ) : null}
      {hasDub ? (
        <div data-slot="listening-mode" className="flex flex-col gap-1">
          <OptionButtons value={mode} options={MODE_OPTIONS} onChange={chooseMode} />
          {dubFile ? (
            <div className="truncate text-xs text-muted-foreground" title={dubFile}>
              配音文件：{fileNameOf(dubFile)}
            </div>
          ) : null}
        </div>
      ) : null}
      <div data-slot="player-controls" className="flex items-center gap-2">
        <Button
          type="button"
          variant="ghost"
          size="icon-sm"
          aria-label={playLabel}
          title={playLabel}
          onClick={togglePlay}
        >
          {playing ? <Pause /> : <Play />}
        </Button>
        <span className="w-14 shrink-0 text-xs tabular-nums" data-slot="current-time">
          {formatDuration(currentTime)}
        </span>
        <Slider
          thumbLabel="播放进度"
          aria-label="播放进度"
          className="min-w-0 flex-1"
          min={0}
          // An empty range would put the thumb at NaN %, which is no position at all.
          max={knownLength > 0 ? knownLength : 1}
          step={SLIDER_STEP_S}
          value={[sliderValue(currentTime, knownLength)]}
          disabled={!(knownLength > 0)}
          onValueChange={(values) => {
            if (values.length > 0) moveTo(values[0]);
          }}
        />
        <span className="w-14 shrink-0 text-right text-xs tabular-nums" data-slot="duration">
          {formatDuration(knownLength)}
        </span>
        <Button
          type="button"
          variant={fullscreen ? "secondary" : "outline"}
          size="sm"
          aria-label={fullscreenLabel}
          onClick={toggleFullscreen}
        >
          {fullscreen ? <Minimize /> : <Maximize />}
          {fullscreenLabel}
        </Button>
      </div>
    </div>
  );
}

/** The picture's width and height: the video's own once loaded, else the studio's figures, else 16:9. */
function pictureAspect(
  natural: { width: number; height: number } | null,
  width: number,
  height: number,
): { width: number; height: number } {
  if (natural) return natural;
  return width > 0 && height > 0 ? { width, height } : { width: 16, height: 9 };
}
