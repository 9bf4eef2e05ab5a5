/** What the speech page shows and allows, as plain rules. */
import { nextCodePoint, splitSpeechText } from "@/lib/speech";

/** The code units /\s/ matches: white space and line ends, all in the basic plane. */
function isWhiteSpace(unit: number): boolean {
  if (unit < 0x80) return unit === 0x20 || (unit >= 0x09 && unit <= 0x0d);
  return (
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
}

/** Characters that are not white space, counted as code points (in one pass over a text of any length). */
export function speechCharCount(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i = nextCodePoint(text, i)) {
    if (!isWhiteSpace(text.charCodeAt(i))) count++;
  }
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
