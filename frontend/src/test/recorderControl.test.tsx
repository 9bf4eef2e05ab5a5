import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { RecordOptions, RecordingHandle } from "@/components/recorder/recordVoice";
import { SettingsPage } from "@/pages/settings";
import { voiceReferenceSentence } from "@/lib/voices";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

const recording = vi.hoisted(() => ({
  options: null as RecordOptions | null,
  handle: null as (RecordingHandle & { cancel: ReturnType<typeof vi.fn> }) | null,
  finish: null as null | { resolve(b: Blob): void; reject(e: unknown): void },
  opening: null as null | { resolve(): void; reject(e: unknown): void },
}));

vi.mock("@/components/recorder/recordVoice", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/components/recorder/recordVoice")>();
  return {
    ...original,
    recordVoice: vi.fn(
      (options: RecordOptions) =>
        new Promise<RecordingHandle>((resolve, reject) => {
          recording.options = options;
          const handle = {
            cancel: vi.fn(),
            finish: vi.fn(
              () =>
                new Promise<Blob>((res, rej) => {
                  recording.finish = { resolve: res, reject: rej };
                }),
            ),
          };
          recording.handle = handle;
          recording.opening = { resolve: () => resolve(handle), reject };
        }),
    ),
  };
});

class FakeAudio {
  static last: FakeAudio | null = null;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  paused = true;
  constructor(readonly src: string) {
    FakeAudio.last = this;
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute() {}
}

let host: MockHost;
let h: StudioHarness;

beforeEach(async () => {
  window.localStorage.clear();
  host = installMockHost();
  vi.stubGlobal("Audio", FakeAudio);
  h = renderStudio(window.localStorage, <SettingsPage />);
  act(() => {
    h.studio.openSettings("voice");
    h.studio.addUserVoice();
    h.studio.addUserVoice();
  });
  await settle();
});
afterEach(() => {
  host.uninstall();
  vi.unstubAllGlobals();
});

const button = (name: string) => screen.getByRole("button", { name });

async function startRecording() {
  fireEvent.click(button("开始录音"));
  await settle();
  recording.opening!.resolve();
  await settle();
}

async function frame() {
  await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
}

describe("the recorder control", { timeout: 30_000 }, () => {
  it("records up to 10 s, shows time and level, and saves the sample for the edited voice", async () => {
    await startRecording();
    expect(recording.options?.maxSeconds).toBe(10);
    expect(button("停止")).toBeEnabled();
    expect(screen.getByText("0.0 / 10 秒")).toBeInTheDocument();
    act(() => {
      recording.options!.onElapsed?.(2.34);
      recording.options!.onLevel?.(0.456);
    });
    await frame();
    expect(screen.getByText("2.3 / 10 秒")).toBeInTheDocument();
    expect(screen.getByRole("meter", { name: "音量" })).toHaveAttribute("aria-valuenow", "46");

    fireEvent.click(button("停止"));
    await settle();
    expect(button("正在保存…")).toBeDisabled();
    recording.finish!.resolve(new Blob(["RIFF"], { type: "audio/wav" }));
    // The WAV is read as a data URL on a later turn.
    await vi.waitFor(() => host.pendingCall("save_voice_sample"), { timeout: 10_000 });
    expect(host.pendingCall("save_voice_sample").args).toEqual({ wavBase64: btoa("RIFF") });
    host.resolve("save_voice_sample", "/data/omnivoice/samples/voice-sample-1.wav");
    await settle();

    const [first, second] = h.current.userVoices;
    expect(first).toMatchObject({ path: "", refText: "" });
    expect(second).toMatchObject({
      path: "/data/omnivoice/samples/voice-sample-1.wav",
      refText: voiceReferenceSentence,
    });
    expect([h.current.selectedUserVoiceId, h.current.dubVoice]).toEqual([second.id, "clone"]);
    expect(button("开始录音")).toBeEnabled();
    expect(button("试听")).toBeEnabled();
  });

  it("shows why a short recording was not saved and leaves the voice as it was", async () => {
    await startRecording();
    fireEvent.click(button("停止"));
    await settle();
    recording.finish!.reject(new Error("录音至少需要 1 秒"));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("录音至少需要 1 秒");
    expect(host.callsOf("save_voice_sample")).toHaveLength(0);
    expect(h.current.userVoices.every((v) => v.path === "")).toBe(true);
  });

  it("saves once at the limit, however often it is asked", async () => {
    await startRecording();
    act(() => recording.options!.onLimit!());
    fireEvent.click(screen.queryByRole("button", { name: "停止" }) ?? button("正在保存…"));
    await settle();
    expect(recording.handle!.finish).toHaveBeenCalledTimes(1);
  });

  it("lets go of the microphone when the section is left during a recording, or while it opens", async () => {
    await startRecording();
    act(() => h.studio.openSettings("general"));
    expect(recording.handle!.cancel).toHaveBeenCalledTimes(1);

    act(() => h.studio.openSettings("voice"));
    await settle();
    fireEvent.click(button("开始录音"));
    await settle();
    act(() => h.studio.openSettings("general"));
    recording.opening!.resolve();
    await settle();
    expect(recording.handle!.cancel).toHaveBeenCalledTimes(1);
  });

  it("keeps a save that ends after the section was left away from the voice list", async () => {
    await startRecording();
    fireEvent.click(button("停止"));
    await settle();
    act(() => h.studio.openSettings("general"));
    recording.finish!.resolve(new Blob(["RIFF"]));
    await vi.waitFor(() => host.pendingCall("save_voice_sample"), { timeout: 10_000 });
    host.resolve("save_voice_sample", "/data/voice-sample-2.wav");
    await settle();
    expect(h.current.userVoices.every((v) => v.path === "")).toBe(true);
  });

  it("plays the recording back, and stops when the voice gets another one", async () => {
    act(() => h.studio.acceptVoiceRef("/data/a.wav"));
    fireEvent.click(button("试听"));
    await settle();
    const audio = FakeAudio.last!;
    expect(audio.src).toContain("/data/a.wav");
    expect(button("播放中")).toBeDisabled();
    act(() => h.studio.acceptVoiceRef("/data/b.wav"));
    await settle();
    expect(audio.paused).toBe(true);
    expect(button("试听")).toBeEnabled();

    fireEvent.click(button("试听"));
    await settle();
    act(() => FakeAudio.last!.onerror!());
    expect(screen.getByRole("alert")).toHaveTextContent("无法播放这段录音");
  });
});
