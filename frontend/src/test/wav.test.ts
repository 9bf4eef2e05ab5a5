import { describe, expect, it, vi } from "vitest";

import { blobToBase64, encodeWav, toPcm16, wavBytes } from "@/components/recorder/wav";

const ascii = (bytes: Uint8Array, from: number, to: number) =>
  String.fromCharCode(...bytes.subarray(from, to));

describe("WAV encoding", () => {
  it.each([
    [1, 32767],
    [-1, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [2, 32767],
    [-7, -32768],
    [0, 0],
    [Number.NaN, 0],
    [1e-6, 0],
    [-1e-6, 0],
  ])("sample %d becomes %d", (x, pcm) => {
    expect(toPcm16(x)).toBe(pcm);
  });

  it("writes the 44-byte header and the samples little-endian", () => {
    const bytes = wavBytes(new Float32Array([1, -1, 0.5]), 48_000);
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(44 + 6);
    expect(ascii(bytes, 0, 4)).toBe("RIFF");
    expect(view.getUint32(4, true)).toBe(36 + 6);
    expect(ascii(bytes, 8, 16)).toBe("WAVEfmt ");
    expect(view.getUint32(16, true)).toBe(16);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint16(22, true)).toBe(1);
    expect(view.getUint32(24, true)).toBe(48_000);
    expect(view.getUint32(28, true)).toBe(96_000);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint16(34, true)).toBe(16);
    expect(ascii(bytes, 36, 40)).toBe("data");
    expect(view.getUint32(40, true)).toBe(6);
    expect(Array.from(bytes.subarray(44))).toEqual([0xff, 0x7f, 0x00, 0x80, 0xff, 0x3f]);
  });

  it("is an audio/wav blob whose Base64 text is the file", async () => {
    const blob = encodeWav(new Float32Array([0.25, -0.25]), 16_000);
    expect(blob.type).toBe("audio/wav");
    const text = await blobToBase64(blob);
    expect(Buffer.from(text, "base64")).toEqual(
      Buffer.from(wavBytes(new Float32Array([0.25, -0.25]), 16_000)),
    );
  });

  it("fails with 无法读取录音 when the data cannot be read", async () => {
    const failing = vi.spyOn(FileReader.prototype, "readAsDataURL").mockImplementation(function (
      this: FileReader,
    ) {
      setTimeout(() => this.onerror?.(new ProgressEvent("error") as ProgressEvent<FileReader>));
    });
    await expect(blobToBase64(new Blob(["x"]))).rejects.toThrow("无法读取录音");
    failing.mockRestore();
  });
});
