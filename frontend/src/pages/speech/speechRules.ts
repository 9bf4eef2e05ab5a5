/** What the speech page shows and allows, as plain rules. */
import { splitSpeechText } from "@/lib/speech";

/** Characters that are not white space, counted as code points. */
export function speechCharCount(text: string): number {
  let count = 0;
  // One pass of the engine's own regular expression, then its string iterator.
  for (const _ of text.replace(/\s+/g, "")) count++;
  return count;
}

export interface SpeechTextFigures {
  /** Characters other than white space. */
  chars: number;
  /** Segments the text is read in. */
  pieces: number;
}

/** What the page shows and checks of a text: one count and one split. */
export function speechTextFigures(text: string): SpeechTextFigures {
  const chars = speechCharCount(text);
  return { chars, pieces: chars === 0 ? 0 : splitSpeechText(text).length };
}

/** The heading's count ("12 字 · 2 段"), or null for a text without characters. */
export function speechSummary({ chars, pieces }: SpeechTextFigures): string | null {
  return chars === 0 ? null : `${chars} 字 · ${pieces} 段`;
}

export const speechTextSummary = (text: string) => speechSummary(speechTextFigures(text));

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
