// Audio worklet for the voice recorder: hands every captured block of the
// first input channel to the main thread and produces no output (silence).
class VoiceCaptureProcessor extends AudioWorkletProcessor {
  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (channel && channel.length > 0) {
      const samples = new Float32Array(channel);
      this.port.postMessage(samples, [samples.buffer]);
    }
    return true;
  }
}

registerProcessor("voice-capture", VoiceCaptureProcessor);
