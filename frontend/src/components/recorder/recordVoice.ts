/**
 * One recording from the microphone: the capture graph, the blocks it
 * delivers, the limit and the WAV made from them at the end.
 *
 * The audio context asks for 48 kHz, a rate every device and the web view's
 * audio back end can deliver; the WAV is written at the rate the context
 * really runs at, so the file always says what its samples are.
 */
import { MICROPHONE_DENIED_TEXT } from "@/lib/platformTexts";

import { encodeWav } from "./wav";

export const CAPTURE_RATE = 48_000;
/** The shortest recording kept, and the smallest limit allowed. */
export const MIN_SECONDS = 1;
/** A recording whose loudest sample stays below this (about −50 dBFS) holds no voice. */
export const SILENCE_PEAK = 0.003;
/** Frames per block of the fallback capture node. */
const SCRIPT_PROCESSOR_FRAMES = 4096;
const WORKLET_URL = "/voice-capture-processor.js";

export const RECORDER_TEXTS = {
  noCapture: "当前窗口无法使用麦克风",
  badLimit: "录音时长设置无效",
  denied: MICROPHONE_DENIED_TEXT,
  noMicrophone: "没有找到麦克风。",
  busy: "麦克风正被其他程序占用。",
  cannotStart: "无法开始录音",
  tooShort: "录音至少需要 1 秒",
  silent: "没有录到声音。请检查麦克风是否静音、音量是否太小，然后重试。",
} as const;

export interface RecordOptions {
  maxSeconds: number;
  onLevel?: (level: number) => void;
  onElapsed?: (seconds: number) => void;
  /** Called once, on a later turn of the event loop, when the limit is reached. */
  onLimit?: () => void;
}

export interface RecordingHandle {
  /** Drops the recording and frees the microphone. */
  cancel(): void;
  /** Ends the recording and gives its WAV; fails for a recording that is too short or silent. */
  finish(): Promise<Blob>;
}

/** What a recording needs of the web view; tests hand in stand-ins. */
export interface CaptureEnvironment {
  mediaDevices: Pick<MediaDevices, "getUserMedia"> | undefined;
  /** An audio context at the given rate; at the device's own rate without one. */
  createContext: ((rate?: number) => AudioContext) | undefined;
  defer(fn: () => void): void;
}

function webViewEnvironment(): CaptureEnvironment {
  const Context =
    typeof window !== "undefined"
      ? (window.AudioContext ??
        (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext)
      : undefined;
  return {
    mediaDevices: typeof navigator !== "undefined" ? navigator.mediaDevices : undefined,
    createContext: Context
      ? (rate) => new Context(rate === undefined ? undefined : { sampleRate: rate })
      : undefined,
    defer: (fn) => setTimeout(fn, 0),
  };
}

function failure(text: string, cause?: unknown): Error {
  return cause === undefined ? new Error(text) : new Error(text, { cause });
}

/** The text for a refused microphone, by the kind of refusal. */
export function microphoneFailureText(error: unknown): string {
  const name = error instanceof Error || error instanceof DOMException ? error.name : "";
  switch (name) {
    case "NotAllowedError":
    case "SecurityError":
    case "PermissionDeniedError":
      return RECORDER_TEXTS.denied;
    case "NotFoundError":
    case "DevicesNotFoundError":
    case "OverconstrainedError":
      return RECORDER_TEXTS.noMicrophone;
    case "NotReadableError":
    case "TrackStartError":
      return RECORDER_TEXTS.busy;
    default:
      return RECORDER_TEXTS.cannotStart;
  }
}

/** The audio context at the capture rate; the device's own rate where that rate is refused. */
function openContext(create: (rate?: number) => AudioContext): AudioContext {
  try {
    return create(CAPTURE_RATE);
  } catch {
    return create();
  }
}

export async function recordVoice(
  options: RecordOptions,
  env: CaptureEnvironment = webViewEnvironment(),
): Promise<RecordingHandle> {
  const { mediaDevices, createContext } = env;
  if (!mediaDevices?.getUserMedia || !createContext) throw failure(RECORDER_TEXTS.noCapture);
  const { maxSeconds } = options;
  if (!(maxSeconds >= MIN_SECONDS)) throw failure(RECORDER_TEXTS.badLimit);

  let stream: MediaStream;
  try {
    stream = await mediaDevices.getUserMedia({
      audio: {
        channelCount: 1,
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
      },
      video: false,
    });
  } catch (error) {
    throw failure(microphoneFailureText(error), error);
  }

  const blocks: Float32Array[] = [];
  let frames = 0;
  let capacity = 0;
  let rate = 0;
  let stopped = false;
  let released = false;
  let context: AudioContext | null = null;
  let source: MediaStreamAudioSourceNode | null = null;
  let gain: GainNode | null = null;
  let capture: CaptureNode | null = null;

  function release(): void {
    if (released) return;
    released = true;
    for (const node of [source, gain]) {
      try {
        node?.disconnect();
      } catch {
        // already disconnected
      }
    }
    capture?.detach();
    for (const track of stream.getTracks()) track.stop();
    context?.close().catch(() => {});
  }

  function reachLimit(): void {
    if (stopped) return;
    stopped = true;
    // Never inside the audio callback: the save that follows starts on a later turn.
    env.defer(() => options.onLimit?.());
  }

  function onBlock(block: Float32Array): void {
    if (released || stopped) return;
    const remaining = capacity - frames;
    if (remaining <= 0) {
      reachLimit();
      return;
    }
    const kept = block.length > remaining ? block.subarray(0, remaining) : block;
    blocks.push(kept);
    frames += kept.length;
    let sum = 0;
    for (let i = 0; i < kept.length; i++) sum += kept[i] * kept[i];
    const level = Math.sqrt(sum / Math.max(1, kept.length));
    options.onLevel?.(Math.min(1, 4 * level));
    options.onElapsed?.(Math.min(maxSeconds, frames / rate));
    if (frames >= capacity) reachLimit();
  }

  try {
    context = openContext(createContext);
    rate = context.sampleRate;
    capacity = Math.floor(rate * maxSeconds);
    source = context.createMediaStreamSource(stream);
    gain = context.createGain();
    gain.gain.value = 0;
    await context.resume();
    capture = await workletCapture(context, onBlock).catch(() =>
      scriptProcessorCapture(context!, onBlock),
    );
    source.connect(capture.node);
    capture.node.connect(gain);
    gain.connect(context.destination);
  } catch (error) {
    release();
    throw error instanceof Error ? error : failure(RECORDER_TEXTS.cannotStart, error);
  }

  return {
    cancel: release,
    async finish() {
      const duration = rate > 0 ? frames / rate : 0;
      release();
      if (duration < MIN_SECONDS) throw failure(RECORDER_TEXTS.tooShort);
      const samples = joinBlocks(blocks, frames);
      if (peakOf(samples) < SILENCE_PEAK) throw failure(RECORDER_TEXTS.silent);
      return encodeWav(samples, rate);
    },
  };
}

/** The node that hands the captured blocks over, and how to stop it from handing more. */
interface CaptureNode {
  node: AudioNode;
  detach(): void;
}

async function workletCapture(
  context: AudioContext,
  onBlock: (block: Float32Array) => void,
): Promise<CaptureNode> {
  await context.audioWorklet.addModule(WORKLET_URL);
  const node = new AudioWorkletNode(context, "voice-capture", {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [1],
  });
  node.port.onmessage = (event: MessageEvent) => {
    if (event.data instanceof Float32Array) onBlock(event.data);
  };
  return { node, detach: () => (node.port.onmessage = null) };
}

function scriptProcessorCapture(
  context: AudioContext,
  onBlock: (block: Float32Array) => void,
): CaptureNode {
  const node = context.createScriptProcessor(SCRIPT_PROCESSOR_FRAMES, 1, 1);
  node.onaudioprocess = (event) => onBlock(new Float32Array(event.inputBuffer.getChannelData(0)));
  return { node, detach: () => (node.onaudioprocess = null) };
}

/** The blocks in order as one run of samples; joined only once, at the end. */
export function joinBlocks(blocks: readonly Float32Array[], frames: number): Float32Array {
  const out = new Float32Array(frames);
  let offset = 0;
  for (const block of blocks) {
    out.set(block, offset);
    offset += block.length;
  }
  return out;
}

export function peakOf(samples: Float32Array): number {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) {
    const a = Math.abs(samples[i]);
    if (a > peak) peak = a;
  }
  return peak;
}
