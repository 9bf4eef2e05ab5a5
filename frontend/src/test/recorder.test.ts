import { afterEach, describe, expect, it, vi } from "vitest";

import {
  recordVoice,
  RECORDER_TEXTS,
  type CaptureEnvironment,
  type RecordOptions,
} from "@/components/recorder/recordVoice";
import { toPcm16 } from "@/components/recorder/wav";

/** A stand-in for the web view's audio: a context whose capture node the test feeds. */
class FakeMicrophone {
  readonly tracks = [{ stop: vi.fn() }];
  readonly stream = { getTracks: () => this.tracks } as unknown as MediaStream;
  readonly getUserMedia = vi.fn(async (_constraints: MediaStreamConstraints) => this.stream);
  readonly asked: (number | undefined)[] = [];
  readonly close = vi.fn(async () => {});
  readonly deferred: (() => void)[] = [];
  processor: { onaudioprocess: ((e: unknown) => void) | null } | null = null;
  gainValue: number | null = null;
  connections: string[] = [];

  constructor(
    readonly rate = 48_000,
    private readonly graph: { failScriptProcessor?: unknown } = {},
  ) {}

  env(overrides: Partial<CaptureEnvironment> = {}): CaptureEnvironment {
    return {
      mediaDevices: { getUserMedia: this.getUserMedia },
      createContext: (rate) => {
        this.asked.push(rate);
        return this.context();
      },
      defer: (fn) => this.deferred.push(fn),
      ...overrides,
    };
  }

  private context(): AudioContext {
    const node = (name: string) => ({
      connect: (to: { name?: string }) => this.connections.push(`${name}->${to.name ?? "?"}`),
      disconnect: vi.fn(),
      name,
    });
    const gain = { ...node("gain"), gain: { value: 1 } };
    return {
      sampleRate: this.rate,
      destination: { name: "out" },
      createMediaStreamSource: () => node("mic"),
      createGain: () => {
        Object.defineProperty(gain.gain, "value", {
          set: (v: number) => (this.gainValue = v),
          get: () => this.gainValue,
        });
        return gain;
      },
      resume: async () => {},
      close: this.close,
      // No worklet here: the script processor takes its place.
      audioWorklet: { addModule: async () => Promise.reject(new Error("no worklet")) },
      createScriptProcessor: (frames: number, inputs: number, outputs: number) => {
        if (this.graph.failScriptProcessor !== undefined) throw this.graph.failScriptProcessor;
        expect([frames, inputs, outputs]).toEqual([4096, 1, 1]);
        this.processor = { ...node("capture"), onaudioprocess: null };
        return this.processor;
      },
    } as unknown as AudioContext;
  }

  /** Delivers one block of the microphone. */
  feed(samples: Float32Array): void {
    this.processor?.onaudioprocess?.({ inputBuffer: { getChannelData: () => samples } });
  }

  /** Delivers `seconds` of a steady value in blocks of 4096 frames. */
  feedSeconds(seconds: number, value = 0.1): void {
    let left = Math.round(seconds * this.rate);
    while (left > 0) {
      const n = Math.min(4096, left);
      this.feed(new Float32Array(n).fill(value));
      left -= n;
    }
  }
}

async function start(mic: FakeMicrophone, options: Partial<RecordOptions> = {}) {
  return recordVoice({ maxSeconds: 10, ...options }, mic.env());
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

describe("recordVoice", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("asks for one channel with echo cancellation, noise suppression and gain control, and plays nothing back", async () => {
    const mic = new FakeMicrophone();
    await start(mic);
    expect(mic.getUserMedia).toHaveBeenCalledWith({
      audio: {
        channelCount: 1,
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
      },
      video: false,
    });
    expect(mic.connections).toEqual(["mic->capture", "capture->gain", "gain->out"]);
    expect(mic.gainValue).toBe(0);
  });

  it.each([
    ["no capture at all", { mediaDevices: undefined }, 10, RECORDER_TEXTS.noCapture],
    ["no audio context", { createContext: undefined }, 10, RECORDER_TEXTS.noCapture],
    ["a limit below one second", {}, 0.5, RECORDER_TEXTS.badLimit],
    ["a limit that is no number", {}, Number.NaN, RECORDER_TEXTS.badLimit],
  ] as const)("refuses %s", async (_, overrides, maxSeconds, text) => {
    const mic = new FakeMicrophone();
    await expect(recordVoice({ maxSeconds }, mic.env(overrides))).rejects.toThrow(text);
    expect(mic.getUserMedia).not.toHaveBeenCalled();
  });

  it.each([
    ["NotAllowedError", RECORDER_TEXTS.denied],
    ["SecurityError", RECORDER_TEXTS.denied],
    ["NotFoundError", "没有找到麦克风。"],
    ["NotReadableError", "麦克风正被其他程序占用。"],
    ["AbortError", "无法开始录音"],
  ])("names a refused microphone (%s) and keeps the cause", async (name, text) => {
    const mic = new FakeMicrophone();
    const cause = new DOMException("refused", name);
    mic.getUserMedia.mockRejectedValueOnce(cause);
    const error = await start(mic).catch((e: unknown) => e as Error);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe(text);
    expect((error as Error).cause).toBe(cause);
  });

  it("asks for a 48 kHz context and writes the WAV at the rate the context really runs at", async () => {
    const mic = new FakeMicrophone(44_100);
    const handle = await start(mic);
    mic.feedSeconds(1.5);
    const bytes = await bytesOf(await handle.finish());
    const view = new DataView(bytes.buffer);
    expect(mic.asked).toEqual([48_000]);
    expect(view.getUint32(24, true)).toBe(44_100);
    expect(view.getUint32(40, true)).toBe(Math.round(1.5 * 44_100) * 2);
  });

  it("falls back to the device's own rate when 48 kHz is refused", async () => {
    const mic = new FakeMicrophone(44_100);
    const env = mic.env();
    const create = env.createContext!;
    env.createContext = (rate) => {
      if (rate !== undefined) throw new DOMException("unsupported", "NotSupportedError");
      return create(rate);
    };
    const handle = await recordVoice({ maxSeconds: 10 }, env);
    mic.feedSeconds(1);
    expect(new DataView((await bytesOf(await handle.finish())).buffer).getUint32(24, true)).toBe(
      44_100,
    );
  });

  it("stops at the limit without a click: 480,000 frames at 48 kHz, a 960,044-byte WAV, the crossing block cut", async () => {
    const mic = new FakeMicrophone();
    const onLimit = vi.fn();
    const onElapsed = vi.fn();
    const handle = await start(mic, { onLimit, onElapsed });
    mic.feedSeconds(9.99);
    expect(onLimit).not.toHaveBeenCalled();
    mic.feed(new Float32Array(4096).fill(0.2)); // crosses the limit
    mic.feed(new Float32Array(4096).fill(0.9)); // dropped
    // Deferred to a later turn, and only once.
    expect(onLimit).not.toHaveBeenCalled();
    expect(mic.deferred).toHaveLength(1);
    mic.deferred[0]();
    expect(onLimit).toHaveBeenCalledTimes(1);
    expect(onElapsed).toHaveBeenLastCalledWith(10);

    const bytes = await bytesOf(await handle.finish());
    expect(bytes.length).toBe(960_044);
    const view = new DataView(bytes.buffer);
    expect(view.getUint32(40, true)).toBe(960_000);
    const last = view.getInt16(bytes.length - 2, true);
    expect(last).toBe(toPcm16(0.2));
  });

  it.each([
    ["a silent microphone", 0, 0],
    ["full-scale samples", 1, 1],
    ["a quiet tone (4 × RMS)", 0.1, 0.4],
  ])("reports the level of %s", async (_, value, level) => {
    const mic = new FakeMicrophone();
    const onLevel = vi.fn();
    await start(mic, { onLevel });
    mic.feed(new Float32Array(1024).fill(value));
    expect(onLevel.mock.calls[0][0]).toBeCloseTo(level, 6);
  });

  it("refuses a recording under one second and frees the microphone", async () => {
    const mic = new FakeMicrophone();
    const handle = await start(mic);
    mic.feedSeconds(0.5);
    await expect(handle.finish()).rejects.toThrow("录音至少需要 1 秒");
    expect(mic.tracks[0].stop).toHaveBeenCalledTimes(1);
    expect(mic.close).toHaveBeenCalledTimes(1);
  });

  it("refuses a silent recording instead of saving a broken sample", async () => {
    const mic = new FakeMicrophone();
    const handle = await start(mic);
    mic.feedSeconds(3, 0.0005);
    await expect(handle.finish()).rejects.toThrow(RECORDER_TEXTS.silent);
  });

  it("cancels once: later blocks and a second cancel change nothing", async () => {
    const mic = new FakeMicrophone();
    const onElapsed = vi.fn();
    const handle = await start(mic, { onElapsed });
    mic.feedSeconds(2);
    const calls = onElapsed.mock.calls.length;
    handle.cancel();
    handle.cancel();
    mic.feedSeconds(1);
    expect(onElapsed.mock.calls.length).toBe(calls);
    expect(mic.tracks[0].stop).toHaveBeenCalledTimes(1);
    expect(mic.close).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["an error", new Error("graph failed"), "graph failed"],
    ["something else", "oops", "无法开始录音"],
  ])("releases the microphone when the capture graph fails with %s", async (_, thrown, text) => {
    const mic = new FakeMicrophone(48_000, { failScriptProcessor: thrown });
    await expect(start(mic)).rejects.toThrow(text);
    expect(mic.tracks[0].stop).toHaveBeenCalledTimes(1);
    expect(mic.close).toHaveBeenCalledTimes(1);
  });

  it("prefers the audio worklet and takes its Float32Array messages", async () => {
    const ports: { onmessage: ((e: MessageEvent) => void) | null }[] = [];
    vi.stubGlobal(
      "AudioWorkletNode",
      class {
        port = { onmessage: null };
        name = "capture";
        constructor(_context: unknown, name: string) {
          expect(name).toBe("voice-capture");
          ports.push(this.port);
        }
        connect() {}
        disconnect() {}
      },
    );
    const mic = new FakeMicrophone();
    const env = mic.env();
    const create = env.createContext!;
    const addModule = vi.fn(async () => {});
    env.createContext = (rate) => {
      const context = create(rate);
      Object.assign(context, { audioWorklet: { addModule } });
      return context;
    };
    const onElapsed = vi.fn();
    const handle = await recordVoice({ maxSeconds: 10, onElapsed }, env);
    expect(addModule).toHaveBeenCalledWith("/voice-capture-processor.js");
    expect(mic.processor).toBeNull();
    for (let i = 0; i < 375; i++) {
      ports[0].onmessage?.({ data: new Float32Array(128).fill(0.3) } as MessageEvent);
    }
    ports[0].onmessage?.({ data: "not audio" } as MessageEvent);
    expect(onElapsed).toHaveBeenLastCalledWith(1);
    expect((await handle.finish()).size).toBe(44 + 48_000 * 2);
    expect(ports[0].onmessage).toBeNull();
  });
});
