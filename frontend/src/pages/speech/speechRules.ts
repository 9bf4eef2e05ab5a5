/** What the speech page shows and allows, as plain rules. */
import { splitSpeechText } from "@/lib/speech";

/** Characters that are not white space, counted as code points. */
export function speechCharCount(text: string): number {
  let count = 0;
  for (const ch of text) if (!/\s/u.test(ch)) count++;
  return count;
}

/** The heading's count ("12 字 · 2 段"), or null for a text without characters. */
export function speechTextSummary(text: string): string | null {
  const chars = speechCharCount(text);
  if (chars === 0) return null;
  return `${chars} 字 · ${splitSpeechText(text).length} 段`;
}

export interface SpeakInputs {
  busy: boolean;
  voiceInstalled: boolean;
  saveDir: string;
  pieces: number;
  /** Cloning is chosen but the chosen voice has no recording. */
  cloneVoiceMissing: boolean;
}

/** Why "生成 MP3" cannot run now, in the words of the flow's own checks; null when it can. */
export function speakBlockedReason(inputs: SpeakInputs, busyText: string): string | null {
  if (inputs.busy) return busyText;
  if (inputs.pieces === 0) return "请先输入要朗读的文字";
  if (!inputs.voiceInstalled) return "请先在设置中安装 OmniVoice";
  if (inputs.cloneVoiceMissing) return "请先在设置里添加并选择用户音色";
  if (inputs.saveDir === "") return "请先选择保存文件夹，或在设置里指定输出目录";
  return null;
}
