// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { describe, expect, it, vi } from "vitest";

const source = readFileSync(
  fileURLToPath(new URL("../../public/voice-capture-processor.js", import.meta.url)),
  "utf8",
);

interface Processor {
  port: { postMessage: ReturnType<typeof vi.fn> };
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean;
}

/** Loads the worklet into a fresh context that stands in for the audio worklet scope. */
function loadWorklet() {
  const registered = new Map<string, new () => Processor>();
  class AudioWorkletProcessor {
    port = { postMessage: vi.fn() };
  }
  const context = vm.createContext({
    AudioWorkletProcessor,
    Float32Array,
    registerProcessor: (name: string, ctor: new () => Processor) => registered.set(name, ctor),
  });
  vm.runInContext(source, context);
  return registered;
}

function makeProcessor(): Processor {
  const ctor = loadWorklet().get("voice-capture");
  if (!ctor) throw new Error("voice-capture was not registered");
  return new ctor();
}

describe("voice capture worklet", () => {
  it("registers VoiceCaptureProcessor as voice-capture", () => {
    const registered = loadWorklet();
    expect([...registered.keys()]).toEqual(["voice-capture"]);
    expect(registered.get("voice-capture")!.name).toBe("VoiceCaptureProcessor");
  });

  it("posts one transferred copy of a 128-sample block and keeps running", () => {
    const processor = makeProcessor();
    const channel = new Float32Array(128).fill(0.25);
    const output = new Float32Array(128);
    const keep = processor.process([[channel, new Float32Array(128).fill(1)]], [[output]]);

    expect(keep).toBe(true);
    expect(processor.port.postMessage).toHaveBeenCalledTimes(1);
    const [message, transfer] = processor.port.postMessage.mock.calls[0];
    expect(message).toBeInstanceOf(Float32Array);
    expect(message).toHaveLength(128);
    expect(Array.from(message as Float32Array).every((v) => v === 0.25)).toBe(true);
    expect(transfer).toEqual([message.buffer]);
    expect(message.buffer).not.toBe(channel.buffer);
    // The outputs stay silent.
    expect(output.every((v) => v === 0)).toBe(true);
  });

  it("posts one message per block, in block order", () => {
    const processor = makeProcessor();
    for (const value of [0.1, -0.5, 0.9]) {
      processor.process([[new Float32Array(4).fill(value)]], [[]]);
    }
    const firsts = processor.port.postMessage.mock.calls.map(([m]) => (m as Float32Array)[0]);
    expect(firsts).toEqual([Math.fround(0.1), -0.5, Math.fround(0.9)]);
  });

  it.each([
    ["no input", []],
    ["an input without channels", [[]]],
    ["an empty first channel", [[new Float32Array(0), new Float32Array(128)]]],
  ] as [string, Float32Array[][]][])("posts nothing for %s and keeps running", (_, inputs) => {
    const processor = makeProcessor();
    expect(processor.process(inputs, [])).toBe(true);
    expect(processor.port.postMessage).not.toHaveBeenCalled();
  });
});
