/** The voice sample as a file: 16-bit mono PCM WAV, and its Base64 text for the back end. */

const HEADER_BYTES = 44;

/** One sample as a signed 16-bit value: clamped to [-1, 1], negative × 32768, else × 32767, cut toward zero. */
export function toPcm16(x: number): number {
  if (Number.isNaN(x)) return 0;
  const clamped = Math.max(-1, Math.min(1, x));
  // "| 0" also turns a negative zero into 0.
  return Math.trunc(clamped < 0 ? clamped * 32768 : clamped * 32767) | 0;
}

/** The bytes of a WAV file of mono samples at `rate` (all numbers little-endian). */
export function wavBytes(samples: Float32Array, rate: number): Uint8Array<ArrayBuffer> {
  const dataBytes = samples.length * 2;
  const bytes = new Uint8Array(HEADER_BYTES + dataBytes);
  const view = new DataView(bytes.buffer);
  const text = (offset: number, value: string) => {
    for (let i = 0; i < value.length; i++) view.setUint8(offset + i, value.charCodeAt(i));
  };
  text(0, "RIFF");
  view.setUint32(4, 36 + dataBytes, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // one channel
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, dataBytes, true);
  for (let i = 0; i < samples.length; i++) {
    view.setInt16(HEADER_BYTES + i * 2, toPcm16(samples[i]), true);
  }
  return bytes;
}

export function encodeWav(samples: Float32Array, rate: number): Blob {
  return new Blob([wavBytes(samples, rate)], { type: "audio/wav" });
}

export const UNREADABLE_RECORDING_TEXT = "无法读取录音";

/** The Base64 text of a blob: what follows the first "," of its data URL. */
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = reader.result;
      if (typeof url !== "string") {
        reject(new Error(UNREADABLE_RECORDING_TEXT));
        return;
      }
      const comma = url.indexOf(",");
      resolve(comma < 0 ? url : url.slice(comma + 1));
    };
    reader.onerror = () => reject(new Error(UNREADABLE_RECORDING_TEXT));
    try {
      reader.readAsDataURL(blob);
    } catch {
      reject(new Error(UNREADABLE_RECORDING_TEXT));
    }
  });
}
