/**
 * The recorder in the voice settings: records the reference sentence for the
 * voice being edited, saves it through the back end and plays it back.
 */
import { CircleAlert, LoaderCircle, Mic, Square, Volume2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { Button } from "@/components/ui/button";
import { assetUrl, bridge, errorText } from "@/lib/bridge";
import { voiceReferenceSentence } from "@/lib/voices";
import { selectVoiceRefPath, useJob, useStudio, useVoices } from "@/state";

import { blobToBase64 } from "./wav";
import { recordVoice, type RecordingHandle } from "./recordVoice";

/** The recorder records at most this long. */
export const RECORDER_MAX_SECONDS = 10;
export const PLAYBACK_FAILED_TEXT = "无法播放这段录音";

/**
 * Level and elapsed time arrive with every audio block (hundreds a second):
 * they are drawn at most once per frame.
 */
function useFrameValue(initial: number): [number, (value: number) => void] {
  const [value, setValue] = useState(initial);
  const latest = useRef(initial);
  const frame = useRef<number | null>(null);
  const set = useCallback((next: number) => {
    latest.current = next;
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setValue(latest.current);
    });
  }, []);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  // A reset (to 0) is drawn at once, so a new recording never starts from the old figures.
  const update = useCallback(
    (next: number) => {
      if (next !== 0) {
        set(next);
        return;
      }
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      latest.current = next;
      setValue(next);
    },
    [set],
  );
  return [value, update];
}

export function VoiceRecorder() {
  const { acceptVoiceRef, setVoiceRefText } = useStudio();
  const busy = useJob((j) => j.busy);
  const voiceRefPath = useVoices(selectVoiceRefPath);
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const [playingPath, setPlayingPath] = useState<string | null>(null);
  const [elapsed, setElapsed] = useFrameValue(0);
  const [level, setLevel] = useFrameValue(0);
  const [error, setError] = useState<string | null>(null);

  const mounted = useRef(false);
  const handle = useRef<RecordingHandle | null>(null);
  const opening = useRef(false);
  const player = useRef<HTMLAudioElement | null>(null);

  const stopPlayback = useCallback(() => {
    const audio = player.current;
    player.current = null;
    if (audio) {
      audio.onended = null;
      audio.onerror = null;
      audio.pause();
      audio.removeAttribute("src");
    }
    if (mounted.current) setPlayingPath(null);
  }, []);

  const stopAndSave = useCallback(async () => {
    const live = handle.current;
    // The limit and a click can both ask: only the first one saves.
    if (!live) return;
    handle.current = null;
    setRecording(false);
    setLevel(0);
    setSaving(true);
    setError(null);
    try {
      const wav = await live.finish();
      const path = await bridge.saveVoiceSample(await blobToBase64(wav));
      if (mounted.current) {
        acceptVoiceRef(path);
        setVoiceRefText(voiceReferenceSentence);
      }
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setSaving(false);
    }
  }, [acceptVoiceRef, setVoiceRefText, setLevel]);

  async function start() {
    if (recording || saving || busy || opening.current) return;
    stopPlayback();
    setError(null);
    setElapsed(0);
    setLevel(0);
    opening.current = true;
    try {
      const started = await recordVoice({
        maxSeconds: RECORDER_MAX_SECONDS,
        onElapsed: setElapsed,
        onLevel: setLevel,
        onLimit: () => void stopAndSave(),
      });
      // Removed while the microphone was opening: nothing may keep it.
      if (!mounted.current) {
        started.cancel();
        return;
      }
      handle.current = started;
      setRecording(true);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      opening.current = false;
    }
  }

  function play() {
    if (!voiceRefPath || recording || saving) return;
    stopPlayback();
    const url = assetUrl(voiceRefPath);
    if (!url) {
      setError(PLAYBACK_FAILED_TEXT);
      return;
    }
    const audio = new Audio(url);
    player.current = audio;
    setPlayingPath(voiceRefPath);
    const fail = () => {
      if (player.current !== audio) return;
      stopPlayback();
      setError(PLAYBACK_FAILED_TEXT);
    };
    audio.onended = () => {
      if (player.current === audio) stopPlayback();
    };
    audio.onerror = fail;
    audio.play().catch(fail);
  }

  // Another recording for the edited voice ends the playback of the old one.
  useEffect(() => {
    if (playingPath !== null && playingPath !== voiceRefPath) stopPlayback();
  }, [voiceRefPath, playingPath, stopPlayback]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      handle.current?.cancel();
      handle.current = null;
      stopPlayback();
    };
  }, [stopPlayback]);

  const playing = voiceRefPath !== null && playingPath === voiceRefPath;
  const percent = Math.min(100, Math.round(level * 100));

  return (
    <div data-slot="voice-recorder" className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        {recording ? (
          <Button type="button" size="sm" variant="destructive" onClick={() => void stopAndSave()}>
            <Square />
            停止
          </Button>
        ) : (
          <Button
            type="button"
            size="sm"
            disabled={busy || saving}
            title={busy ? "任务进行中，结束后才能录音" : undefined}
            onClick={() => void start()}
          >
            {saving ? <LoaderCircle className="animate-spin" aria-hidden="true" /> : <Mic />}
            {saving ? "正在保存…" : "开始录音"}
          </Button>
        )}
        {voiceRefPath !== null && !recording ? (
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={busy || saving || playing}
            onClick={play}
          >
            <Volume2 />
            {playing ? "播放中" : "试听"}
          </Button>
        ) : null}
        {recording ? (
          <span data-slot="recorder-elapsed" className="text-sm text-muted-foreground tabular-nums">
            {elapsed.toFixed(1)} / {RECORDER_MAX_SECONDS} 秒
          </span>
        ) : null}
      </div>
      {recording ? (
        <div
          data-slot="recorder-level"
          role="meter"
          aria-label="音量"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          className="h-1 w-full overflow-hidden rounded-full bg-secondary"
        >
          <div className="h-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
        </div>
      ) : null}
      {error !== null ? (
        <p role="alert" className="flex items-start gap-1.5 text-xs text-destructive">
          <CircleAlert className="mt-px size-3.5 shrink-0" aria-hidden="true" />
          <span className="min-w-0 break-words">{error}</span>
        </p>
      ) : null}
    </div>
  );
}
