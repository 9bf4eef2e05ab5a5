/** The names the page gives the encodings subtitle files are read in. */

/** What each encoding writes, as its name's first part: "西欧（Windows-1252）". */
const LANGUAGES: Record<string, [string, string]> = {
  "UTF-8": ["Unicode", "UTF-8"],
  "UTF-16LE": ["Unicode", "UTF-16LE"],
  "UTF-16BE": ["Unicode", "UTF-16BE"],
  "UTF-32LE": ["Unicode", "UTF-32LE"],
  "UTF-32BE": ["Unicode", "UTF-32BE"],
  GB18030: ["简体中文", "GB18030"],
  GBK: ["简体中文", "GBK"],
  Big5: ["繁体中文", "Big5"],
  "Big5-HKSCS": ["繁体中文，香港", "Big5-HKSCS"],
  Shift_JIS: ["日文", "Shift_JIS"],
  "EUC-JP": ["日文", "EUC-JP"],
  "EUC-KR": ["韩文", "EUC-KR"],
  "windows-949": ["韩文", "CP949"],
  "windows-1252": ["西欧", "Windows-1252"],
  "ISO-8859-15": ["西欧", "ISO-8859-15"],
  "windows-1250": ["中欧", "Windows-1250"],
  "ISO-8859-2": ["中欧", "ISO-8859-2"],
  "windows-1251": ["西里尔文", "Windows-1251"],
  "KOI8-R": ["俄文", "KOI8-R"],
  "KOI8-U": ["乌克兰文", "KOI8-U"],
  "ISO-8859-5": ["西里尔文", "ISO-8859-5"],
  "ibm-866": ["西里尔文", "DOS 866"],
  "windows-1253": ["希腊文", "Windows-1253"],
  "ISO-8859-7": ["希腊文", "ISO-8859-7"],
  "windows-1254": ["土耳其文", "Windows-1254"],
  "windows-1257": ["波罗的海文", "Windows-1257"],
  "ISO-8859-13": ["波罗的海文", "ISO-8859-13"],
  "windows-1255": ["希伯来文", "Windows-1255"],
  "ISO-8859-8": ["希伯来文", "ISO-8859-8"],
  "windows-1256": ["阿拉伯文", "Windows-1256"],
  "ISO-8859-6": ["阿拉伯文", "ISO-8859-6"],
  "windows-1258": ["越南文", "Windows-1258"],
  "windows-874": ["泰文", "Windows-874"],
  "ISO-8859-3": ["南欧", "ISO-8859-3"],
  "ISO-8859-4": ["北欧", "ISO-8859-4"],
  "ISO-8859-10": ["北欧", "ISO-8859-10"],
  "ISO-8859-16": ["东南欧", "ISO-8859-16"],
  "ibm-852": ["中欧", "DOS 852"],
  "ibm-855": ["西里尔文", "DOS 855"],
  "x-mac-centraleurroman": ["中欧", "Mac"],
  "x-mac-cyrillic": ["西里尔文", "Mac"],
};

/** "西欧（Windows-1252）"; an encoding without a name of ours as the back end names it. */
export function encodingLabel(encoding: string): string {
  const known = LANGUAGES[encoding];
  return known ? `${known[0]}（${known[1]}）` : encoding;
}

/** An encoding other than those of Unicode: a file read in it may have been read wrongly. */
export function isLegacyEncoding(encoding: string | undefined | null): encoding is string {
  return typeof encoding === "string" && encoding !== "" && !encoding.startsWith("UTF-");
}

/** The load notice's words on a file read in a legacy encoding. */
export function readEncodingText(encoding: string): string {
  return `字幕按 ${encodingLabel(encoding)} 编码读取。`;
}

export const REOPEN_IN_ENCODING_TEXT = "以其他编码重新打开…";
